#pragma once
// What the act model asks of the layouts that its keys own: attaching a layout to its layer,
// copying it for a cloned key, and refreshing a 2D layout after the textures were loaded.
class CActLayer;
class CActLayerLayout;

// Tells the layout which layer shows it.
void AttachLayoutToLayer(CActLayerLayout* layout, CActLayer* layer);
// A copy of the layout for a cloned key; null when it cannot be made.
CActLayerLayout* CloneLayout(CActLayerLayout* layout);
// Lets a 2D layout take the sizes of its freshly loaded texture.
void UpdateLayoutAfterLoad(CActLayerLayout* layout);
