#pragma once
// The binder of a serialisable class, reachable by class. Each subsystem declares and
// defines the specialisations of its own classes and enters them in the registry at start.
#include "property/binder.h"
#include "property/curve_values.h"

namespace NamespaceProperty {

template <class T>
class CurveElement;

template <class X>
CBinder<X>& BinderOf();

template <> CBinder<CurveElement<float>>& BinderOf<CurveElement<float>>();
template <> CBinder<CurveElement<D3DXVECTOR3>>& BinderOf<CurveElement<D3DXVECTOR3>>();
template <> CBinder<CurveElement<D3DXQUATERNION>>& BinderOf<CurveElement<D3DXQUATERNION>>();

// The curve binders live in a file of their own; the registry calls this so that every
// program that reaches the registry also has them.
void LinkCurveBinders();

}  // namespace NamespaceProperty
