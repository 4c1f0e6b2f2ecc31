#include "act/layout_binding.h"

#include <cstdint>

#include "layout2d/string_layout.h"

// The layouts have no script face, update or text measuring of their own yet: binding and
// updating succeed without doing anything, and a text layout reports no extent.
int32_t BindLayoutInstance(CActLayerLayout*, CActLayer*) { return 0; }

int32_t UpdateLayout(CActLayerLayout*) { return 0; }

bool StringLayoutExtent(CActLayerLayout* layout, float& width, float& height) {
  width = height = 0;
  return dynamic_cast<CStringLayout*>(layout) != nullptr;
}
