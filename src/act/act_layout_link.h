#pragma once
// What the act model asks of the layouts that its keys own: attaching a layout to its layer,
// copying it for a cloned key, and refreshing a 2D layout after the textures were loaded.
class CActLayer;
class CActLayerLayout;

// Tells the layout which layer shows it (the layouts do not keep their layer yet: no-op).
void AttachLayoutToLayer(CActLayerLayout* layout, CActLayer* layer);
// A new layout of the same class with the same stored record; null when it cannot be made.
CActLayerLayout* CloneLayout(CActLayerLayout* layout);
// Lets a 2D layout take the sizes of its freshly loaded texture (the layouts have no such
// step yet: no-op).
void UpdateLayoutAfterLoad(CActLayerLayout* layout);
