#pragma once
// The sixteen global binders of the serialisable classes, reachable by class.
#include "property/binder.h"
#include "property/curve_values.h"

class CAct;
class CActRenderTarget;
class CActResource2D;
class CActTimeLine;
class CActKey;
class CActResourceChip;
class CActScript;
class TextureResourceInfo;
class CActLayer;
class MeshResourceInfo;
class C2DLayout;
class CStringLayout;
class C2DMapLayout;

namespace NamespaceProperty {

template <class T>
class CurveElement;

template <class X>
CBinder<X>& BinderOf();

template <> CBinder<CAct>& BinderOf<CAct>();
template <> CBinder<CActRenderTarget>& BinderOf<CActRenderTarget>();
template <> CBinder<CActResource2D>& BinderOf<CActResource2D>();
template <> CBinder<CActTimeLine>& BinderOf<CActTimeLine>();
template <> CBinder<CActKey>& BinderOf<CActKey>();
template <> CBinder<CActResourceChip>& BinderOf<CActResourceChip>();
template <> CBinder<CActScript>& BinderOf<CActScript>();
template <> CBinder<TextureResourceInfo>& BinderOf<TextureResourceInfo>();
template <> CBinder<CActLayer>& BinderOf<CActLayer>();
template <> CBinder<MeshResourceInfo>& BinderOf<MeshResourceInfo>();
template <> CBinder<C2DLayout>& BinderOf<C2DLayout>();
template <> CBinder<CStringLayout>& BinderOf<CStringLayout>();
template <> CBinder<C2DMapLayout>& BinderOf<C2DMapLayout>();
template <> CBinder<CurveElement<float>>& BinderOf<CurveElement<float>>();
template <> CBinder<CurveElement<D3DXVECTOR3>>& BinderOf<CurveElement<D3DXVECTOR3>>();
template <> CBinder<CurveElement<D3DXQUATERNION>>& BinderOf<CurveElement<D3DXQUATERNION>>();

// Each group of binders lives in a file of its own; the registry calls these so that every
// program that reaches the registry also links every binder.
void LinkActBinders();
void LinkLayoutBinders();
void LinkCurveBinders();

}  // namespace NamespaceProperty
