// The binders of the act model and its resource records.
#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/act_script.h"
#include "act/act_time_line.h"
#include "act/resource_info.h"
#include "property/binders.h"

namespace NamespaceProperty {

// Each use defines one global binder whose constructor enters it in the registry under key and
// runs X::DeclareProperties on its table, then specialises BinderOf to return that object. X is
// pasted into the name binder##X, so it must be a plain identifier, not a qualified or template
// name.
#define KN_DEFINE_BINDER(X, key)                                      \
  namespace {                                                         \
  CBinder<X> binder##X(key, &X::DeclareProperties);                   \
  }                                                                   \
  template <>                                                         \
  CBinder<X>& BinderOf<X>() {                                         \
    return binder##X;                                                 \
  }

// The hash of this string is the tag stored in records, so changing a key makes FindBinderByHash
// miss the records already written with it.
KN_DEFINE_BINDER(CAct, ".?AVCAct@@")
KN_DEFINE_BINDER(CActRenderTarget, ".?AVCActRenderTarget@@")
KN_DEFINE_BINDER(CActResource2D, ".?AVCActResource2D@@")
KN_DEFINE_BINDER(CActTimeLine, ".?AVCActTimeLine@@")
KN_DEFINE_BINDER(CActKey, ".?AVCActKey@@")
KN_DEFINE_BINDER(CActResourceChip, ".?AVCActResourceChip@@")
KN_DEFINE_BINDER(CActScript, ".?AVCActScript@@")
KN_DEFINE_BINDER(TextureResourceInfo, ".?AVTextureResourceInfo@@")
KN_DEFINE_BINDER(CActLayer, ".?AVCActLayer@@")
KN_DEFINE_BINDER(MeshResourceInfo, ".?AVMeshResourceInfo@@")

void LinkActBinders() {}

}  // namespace NamespaceProperty
