#include "act/layout_binding.h"

#include "layout2d/act_layer_layout.h"
#include "layout2d/string_layout.h"

int32_t BindLayoutInstance(CActLayerLayout* layout, CActLayer*) { return layout ? layout->BindInstance() : -1; }

int32_t UpdateLayout(CActLayerLayout* layout) { return layout ? layout->Update() : -1; }

int32_t DrawLayout(CActLayerLayout* layout, float x, float y) { return layout ? layout->DrawLayout(x, y) : -1; }

// A text's extent: the widest pen position and the height of its lines so far.
bool StringLayoutExtent(CActLayerLayout* layout, float& width, float& height) {
  width = height = 0;
  auto* text = dynamic_cast<CStringLayout*>(layout);
  if (!text) return false;
  width = static_cast<float>(text->GetTextAreaWidth());
  height = static_cast<float>(text->GetTextAreaHeight());
  return true;
}
