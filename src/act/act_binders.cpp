// The binders of the act model and its resource records.
#include "act/act_binders.h"

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/act_script.h"
#include "act/act_time_line.h"
#include "act/resource_info.h"

namespace NamespaceProperty {

// Each binder is made on first use and enters itself in the registry then.
#define KN_DEFINE_BINDER(X, key)                           \
  template <>                                              \
  CBinder<X>& BinderOf<X>() {                              \
    static CBinder<X> binder(key, &X::DeclareProperties);  \
    return binder;                                         \
  }

// Each line ties a class to the key its binder is built with. A class added here also needs its
// specialization declared in act_binders.h and a call in RegisterActBinders; without that call it
// enters the registry only when some other code first asks for its binder.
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

#undef KN_DEFINE_BINDER

}  // namespace NamespaceProperty

void RegisterActBinders() {
  using namespace NamespaceProperty;
  // The returned references are unused: the call itself constructs the static binder. A second run
  // finds each one already constructed and registers nothing again.
  BinderOf<CAct>();
  BinderOf<CActRenderTarget>();
  BinderOf<CActResource2D>();
  BinderOf<CActTimeLine>();
  BinderOf<CActKey>();
  BinderOf<CActResourceChip>();
  BinderOf<CActScript>();
  BinderOf<TextureResourceInfo>();
  BinderOf<CActLayer>();
  BinderOf<MeshResourceInfo>();
}
