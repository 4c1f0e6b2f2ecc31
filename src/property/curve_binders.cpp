// The binders of the three curve element classes; they declare no properties.
#include "property/binders.h"
#include "property/curve_element.h"

namespace NamespaceProperty {

namespace {
// With a null declare the property table stays empty, yet the constructor still registers the
// class, so CreateFromTag can make one.
CBinder<CurveElement<float>> binderFloat(".?AV?$CurveElement@M@@", nullptr);
CBinder<CurveElement<D3DXVECTOR3>> binderVector3(".?AV?$CurveElement@UD3DXVECTOR3@@@@", nullptr);
CBinder<CurveElement<D3DXQUATERNION>> binderQuaternion(".?AV?$CurveElement@UD3DXQUATERNION@@@@", nullptr);
}  // namespace

template <> CBinder<CurveElement<float>>& BinderOf<CurveElement<float>>() { return binderFloat; }
template <> CBinder<CurveElement<D3DXVECTOR3>>& BinderOf<CurveElement<D3DXVECTOR3>>() { return binderVector3; }
template <> CBinder<CurveElement<D3DXQUATERNION>>& BinderOf<CurveElement<D3DXQUATERNION>>() {
  return binderQuaternion;
}

// GetBinderRegistry calls this on every access, so a body that used the registry would recurse
// without end.
void LinkCurveBinders() {}

}  // namespace NamespaceProperty
