// The binders of the layer layouts; each is made on first use and enters itself in the
// registry then.
#include "layout2d/layout_binders.h"

#include "layout2d/2d_layout.h"
#include "layout2d/2d_map_layout.h"
#include "layout2d/string_layout.h"

namespace NamespaceProperty {

template <> CBinder<C2DLayout>& BinderOf<C2DLayout>() {
  static CBinder<C2DLayout> binder(".?AVC2DLayout@@", &C2DLayout::DeclareProperties);
  return binder;
}
template <> CBinder<CStringLayout>& BinderOf<CStringLayout>() {
  static CBinder<CStringLayout> binder(".?AVCStringLayout@@", &CStringLayout::DeclareProperties);
  return binder;
}
template <> CBinder<C2DMapLayout>& BinderOf<C2DMapLayout>() {
  static CBinder<C2DMapLayout> binder(".?AVC2DMapLayout@@", &C2DMapLayout::DeclareProperties);
  return binder;
}

}  // namespace NamespaceProperty

void RegisterLayoutBinders() {
  using namespace NamespaceProperty;
  BinderOf<C2DLayout>();
  BinderOf<CStringLayout>();
  BinderOf<C2DMapLayout>();
}
