// The binders of the layer layouts.
#include "layout2d/2d_layout.h"
#include "layout2d/2d_map_layout.h"
#include "layout2d/string_layout.h"
#include "property/binders.h"

namespace NamespaceProperty {

namespace {
CBinder<C2DLayout> binderC2DLayout(".?AVC2DLayout@@", &C2DLayout::DeclareProperties);
CBinder<CStringLayout> binderCStringLayout(".?AVCStringLayout@@", &CStringLayout::DeclareProperties);
CBinder<C2DMapLayout> binderC2DMapLayout(".?AVC2DMapLayout@@", &C2DMapLayout::DeclareProperties);
}  // namespace

// Each specialisation hands out the one namespace-scope binder of its class, so its callers share
// that object.
template <> CBinder<C2DLayout>& BinderOf<C2DLayout>() { return binderC2DLayout; }
template <> CBinder<CStringLayout>& BinderOf<CStringLayout>() { return binderCStringLayout; }
template <> CBinder<C2DMapLayout>& BinderOf<C2DMapLayout>() { return binderC2DMapLayout; }

// The empty body is enough: a call from another file makes the linker keep this object file, and
// with it the three binders constructed at start-up.
void LinkLayoutBinders() {}

}  // namespace NamespaceProperty
