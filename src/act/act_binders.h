#pragma once
// The binders of the act model and its resource records, entered in the property registry
// by RegisterActBinders at start.
#include "property/binders.h"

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

namespace NamespaceProperty {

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

}  // namespace NamespaceProperty

// Makes the binders of the act classes, which enter themselves in the registry, so that
// records tagged with their class hashes can be created. Safe to call more than once.
void RegisterActBinders();
