#pragma once
// The binders of the layer layouts, entered in the property registry by
// RegisterLayoutBinders at start.
#include "property/binders.h"

class C2DLayout;
class CStringLayout;
class C2DMapLayout;

namespace NamespaceProperty {

template <> CBinder<C2DLayout>& BinderOf<C2DLayout>();
template <> CBinder<CStringLayout>& BinderOf<CStringLayout>();
template <> CBinder<C2DMapLayout>& BinderOf<C2DMapLayout>();

}  // namespace NamespaceProperty

// Makes the layout binders, which enter themselves in the registry. Safe to call more than once.
void RegisterLayoutBinders();
