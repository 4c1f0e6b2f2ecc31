/*
 * Passes the act model's requests on to the layouts, where a null layout means nothing to do.
 */
#include "act/act_layout_link.h"

#include "layout2d/act_layer_layout.h"

void AttachLayoutToLayer(CActLayerLayout* layout, CActLayer* layer) {
  if (layout) layout->SetLayer(layer);
}

CActLayerLayout* CloneLayout(CActLayerLayout* layout) { return layout ? layout->Clone() : nullptr; }

void UpdateLayoutAfterLoad(CActLayerLayout* layout) {
  if (layout) layout->Update();
}
