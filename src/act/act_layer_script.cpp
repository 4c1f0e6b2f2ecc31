// The script face of act layers ("CActLayer"), their binding into an act's tables and their
// blit queue.
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/blend_mode.h"
#include "act/layout_binding.h"
#include "layout2d/2d_layout.h"
#include "layout2d/string_layout.h"
#include "platform/system.h"
#include "platform/win_types.h"
#include "binding/sqrat_class.h"

using platform::E_FAIL;

namespace {


// The layer class's member lookup: children by name, then the members of the current key's
// layout (functions bound to the layout), then the class's own getters.
SQInteger GetMember(HSQUIRRELVM vm) {
  // 1: the instance, 2: the member name, 3: the get table.
  SQUserPointer up = nullptr;
  // A member name that is not a string leaves this null, and the lookup goes straight to the class
  // getters.
  const SQChar* name = nullptr;
  if (sq_gettype(vm, 2) == OT_STRING) sq_getstring(vm, 2, &name);
  sq_getinstanceup(vm, 1, &up, nullptr);
  auto* layer = static_cast<CActLayer*>(up);
  // The pointer is null for an instance whose layer has died (see ForgetScriptInstances), so it
  // must be tested before use.
  if (layer && name) {
    for (CActLayer* child : layer->children) {
      // A child that is not bound yet is passed over. A bound child hides a layout member or a
      // class getter of the same name.
      if (child->stName == name && !child->scriptInstance.IsNull()) {
        sq_pushobject(vm, child->scriptInstance.GetObject());
        return 1;
      }
    }
    // With currentKey at -1 this gives null, and the layout step is left out.
    CActKey* key = CActLayer::GetKeyAt(layer, layer->currentKey);
    if (key && key->layout) {
      if (auto script = layer->GetScriptTable()) {
        Sqrat::Object layout = script->GetSlot("layout");
        if (!layout.IsNull()) {
          const SQInteger top = sq_gettop(vm);
          sq_pushobject(vm, layout.GetObject());
          // sq_get takes its key from the top of the stack, so the name is pushed again above the
          // layout.
          sq_push(vm, 2);
          if (SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) != OT_NULL) {
            const SQObjectType type = sq_gettype(vm, -1);
            if (type == OT_CLOSURE || type == OT_NATIVECLOSURE) {
              // A function found in the layout would run with the layer as its this. Binding the
              // layout as its environment makes it act on the layout.
              sq_pushobject(vm, layout.GetObject());
              if (SQ_FAILED(sq_bindenv(vm, -2))) {
                sq_settop(vm, top);
                return Sqrat::sqVarGet(vm);
              }
            }
            return 1;
          }
          // sqVarGet expects the stack as the VM handed it over, so what the failed lookup left is
          // dropped first.
          sq_settop(vm, top);
        }
      }
    }
  }
  return Sqrat::sqVarGet(vm);
}

// Declares a plain member slot (null) on the class object.
void DeclareNullMember(HSQUIRRELVM vm, const HSQOBJECT& cls, const char* name) {
  // A Squirrel instance has just the members its class declares, so a slot that is to be filled
  // per instance must exist on the class before the first instance is made.
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, cls);
  sq_pushstring(vm, name, -1);
  sq_pushnull(vm);
  sq_newslot(vm, -3, SQFalse);
  sq_settop(vm, top);
}

}  // namespace

bool CActLayer::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return false;
  Sqrat::ClassTypeScope<CActLayer> scope(vm);
  Sqrat::FlexibleClass<CActLayer> cls(vm);
  cls.ErrorOnEmptyInstances("CActLayer");
  cls.Func("AssociateResource", &CActLayer::AssociateResourceInstance)
      .Func("GetChildCount", &CActLayer::GetChildCount)
      .Func("GetChild", &CActLayer::GetChildAt)
      .Func("BitBlt", &CActLayer::BitBlt)
      .Func("BitBltPS", &CActLayer::BitBltPS)
      .Func("StretchBlt", &CActLayer::StretchBlt)
      .Func("SetBlend", &CActLayer::SetBlend)
      .Func("SetBltOrder", &CActLayer::SetBltOrder);
  // x, y, z and xPrev, yPrev, zPrev are second names for dst and prev: setting x to 5 changes
  // dst_x. The PtrVar entries reach through the AliasPtr pointers to values that a layout keeps,
  // so they have a target only once a layout has bound itself.
  cls.Var("resourceID", &CActLayer::resourceID)
      .Var("layerID", &CActLayer::layerID)
      .Var("parentID", &CActLayer::parentID)
      .Var("stName", &CActLayer::stName)
      .Var("visible", &CActLayer::visible)
      .Var("debugOnly", &CActLayer::debugOnly)
      .Var("dst_x", &CActLayer::dst_x)
      .Var("dst_y", &CActLayer::dst_y)
      .Var("dst_z", &CActLayer::dst_z)
      .Var("x", &CActLayer::dst_x)
      .Var("y", &CActLayer::dst_y)
      .Var("z", &CActLayer::dst_z)
      .Var("prev_x", &CActLayer::prev_x)
      .Var("prev_y", &CActLayer::prev_y)
      .Var("prev_z", &CActLayer::prev_z)
      .Var("xPrev", &CActLayer::prev_x)
      .Var("yPrev", &CActLayer::prev_y)
      .Var("zPrev", &CActLayer::prev_z)
      .Var("ox", &CActLayer::ox)
      .Var("oy", &CActLayer::oy)
      .Var("oz", &CActLayer::oz)
      .PtrVar("roll_x", &AliasPtr::roll_x)
      .PtrVar("roll_y", &AliasPtr::roll_y)
      .PtrVar("roll_z", &AliasPtr::roll_z)
      .PtrVar("cor_x", &AliasPtr::cor_x)
      .PtrVar("cor_y", &AliasPtr::cor_y)
      .PtrVar("cor_z", &AliasPtr::cor_z)
      .PtrVar("scale_x", &AliasPtr::scale_x)
      .PtrVar("scale_y", &AliasPtr::scale_y)
      .PtrVar("scale_z", &AliasPtr::scale_z)
      .PtrVar("cos_x", &AliasPtr::cos_x)
      .PtrVar("cos_y", &AliasPtr::cos_y)
      .PtrVar("cos_z", &AliasPtr::cos_z)
      .PtrVar("alpha", &AliasPtr::alpha)
      .PtrVar("blend", &AliasPtr::blend)
      .PtrVar("colorR", &AliasPtr::colorR)
      .PtrVar("colorG", &AliasPtr::colorG)
      .PtrVar("colorB", &AliasPtr::colorB)
      .Prop("width", &CActLayer::GetWidth)
      .Prop("height", &CActLayer::GetHeight);
  const HSQOBJECT& classObject = cls.GetObject();
  DeclareNullMember(vm, classObject, "script");
  DeclareNullMember(vm, classObject, "layout");
  DeclareNullMember(vm, classObject, "resource");
  {
    // Puts GetMember in place of the class's _get. The get table goes along as the closure's one
    // free variable, which Squirrel pushes after the arguments; with the instance and the name as
    // 1 and 2 it arrives at index 3, ready for the fallback to sqVarGet.
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, classObject);
    sq_pushstring(vm, "_get", -1);
    sq_pushobject(vm, Sqrat::ClassType<CActLayer>::Data().getTable);
    sq_newclosure(vm, &GetMember, 1);
    sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
  }
  Sqrat::RootTable(vm).Bind("CActLayer", cls);
  return true;
}

int32_t CActLayer::BindInstance(const Sqrat::Object& table, bool flag) {
  HSQUIRRELVM vm = table.GetVM();
  if (table.IsNull() || !vm) return E_FAIL;
  const SQInteger top = sq_gettop(vm);
  ox = dst_x, oy = dst_y, oz = dst_z;
  if (Sqrat::RootTable(vm).GetSlot("CActLayer").IsNull() && !RegisterScriptClass(vm)) return E_FAIL;
  Sqrat::ClassTypeScope<CActLayer> scope(vm);

  // The list entry lets the destructor empty this instance, should a script keep it longer than
  // the layer lives.
  Sqrat::Object instance = NewTrackedInstance(vm, this, scriptInstances);
  Sqrat::TableBase(table.GetObject(), vm).Bind(stName.c_str(), instance);
  scriptInstance = instance;

  Sqrat::Table scriptTable(vm);
  instance.RawSetValue("script", scriptTable);
  scriptTable.Bind("thisAct", table);
  // Children are bound into this layer's script table before its script is compiled there, so they
  // are in place by then. Each child repeats the step for its own children.
  for (CActLayer* child : children) {
    child->BindInstance(scriptTable, flag);
    // A child's layout is bound here; for the layer at the top of the recursion the caller does
    // it, as BeginStage and AddLayer show.
    if (!child->keys.empty() && child->keys[0]->layout) BindLayoutInstance(child->keys[0]->layout, child);
  }
  scriptTable.Bind("layer", NewTrackedInstance(vm, this, scriptInstances));
  script.Compile(scriptTable);
  if (resource) {
    // The resource is reachable from outside as a member of the instance, and from inside the
    // script through its table.
    resource->BindInstance(instance, "resource");
    resource->SetInstance(scriptTable, "resource");
  }
  sq_settop(vm, top);
  return 0;
}

std::shared_ptr<Sqrat::Table> CActLayer::GetScriptTable() const {
  if (scriptInstance.IsNull()) return nullptr;
  HSQUIRRELVM vm = scriptInstance.GetVM();
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, scriptInstance.GetObject());
  sq_pushstring(vm, "script", -1);
  std::shared_ptr<Sqrat::Table> result;
  // A raw read takes the slot itself and leaves out GetMember, which calls this method.
  if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
    HSQOBJECT o;
    sq_getstackobj(vm, -1, &o);
    result = std::make_shared<Sqrat::Table>(o, vm);
  }
  sq_settop(vm, top);
  return result;
}

namespace {
// The size of the first key's visual on one axis.
float FirstVisualSize(CActLayer& layer, bool width) {
  if (layer.keys.empty() || !layer.keys[0]->layout) return 0;
  CActLayerLayout* layout = layer.keys[0]->layout;
  // The exact type counts: a 2D layout showing a class derived from CActResource2D, such as
  // CActRenderTarget, gets size 0.
  if (typeid(*layout) == typeid(C2DLayout)) {
    CActResource* r = layer.resource.get();
    if (r && typeid(*r) == typeid(CActResource2D)) {
      auto* bitmap = static_cast<CActResource2D*>(r);
      return width ? bitmap->src_width : bitmap->src_height;
    }
    return 0;
  }
  float w = 0, h = 0;
  if (StringLayoutExtent(layout, w, h)) return width ? w : h;
  return 0;
}
}  // namespace

float CActLayer::GetWidth() { return FirstVisualSize(*this, true); }
float CActLayer::GetHeight() { return FirstVisualSize(*this, false); }

int32_t CActLayer::AssociateResourceInstance(Sqrat::Object instance) {
  return AssociateResource(ActResourceOf(instance));
}

int32_t CActLayer::BitBlt(int32_t dstX, int32_t dstY, int32_t width, int32_t height, Sqrat::Object resourceArg,
                          int32_t srcX, int32_t srcY, int32_t blend, float alphaArg) {
  BlitCommand c;
  // A command that cannot be made is dropped, and the result is still 0. The others wait in
  // blitBack until the player's next Update swaps the queues.
  if (MakeBitBlt(c, *this, dstX, dstY, width, height, resourceArg, srcX, srcY, blend, alphaArg))
    blitBack.push_back(std::move(c));
  return 0;
}

int32_t CActLayer::BitBltPS(int32_t dstX, int32_t dstY, int32_t width, int32_t height, Sqrat::Object resourceArg,
                            int32_t srcX, int32_t srcY, int32_t pixelShader) {
  BlitCommand c;
  if (MakeBitBltPS(c, *this, dstX, dstY, width, height, resourceArg, srcX, srcY, pixelShader))
    blitBack.push_back(std::move(c));
  return 0;
}

int32_t CActLayer::StretchBlt(int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                              Sqrat::Object resourceArg, int32_t srcX, int32_t srcY, int32_t srcWidth,
                              int32_t srcHeight) {
  BlitCommand c;
  if (MakeStretchBlt(c, *this, dstX, dstY, dstWidth, dstHeight, resourceArg, srcX, srcY, srcWidth, srcHeight))
    blitBack.push_back(std::move(c));
  return 0;
}

int32_t CActLayer::SetBltOrder(int32_t order) {
  const int32_t previous = bltOrder;
  bltOrder = order;
  return previous;
}

int32_t CActLayer::PrepareBlits() {
  if (!visible) return 0;
  const uint32_t started = platform::TimeGetTime();
  PrepareBlitRecords(blitFront, blitRecords);
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFFF to 1 it is 2.
  if (platform::TimeGetTime() - started > 1) std::fputs("CSpriteEx is too slow.\n", stderr);
  return 0;
}

int32_t CActLayer::DrawBlits(float x, float y) {
  if (!visible) return 0;
  auto drawRun = [x, y](BlitRecord* first, size_t count) { DrawBlitRun(first, count, x, y); };
  ForEachBlitRun(blitRecords, true, drawRun);
  ForEachBlitRun(blitRecords, false, drawRun);
  return 0;
}

void CActLayer::ForgetScriptInstances() {
  scriptInstances.EmptyAll();
  scriptInstance = Sqrat::Object();
}

Sqrat::Object CActLayer::GetChildAt(int32_t i) {
  // A layer that has no instance yet has no VM of its own, so the default one serves.
  HSQUIRRELVM vm = !scriptInstance.IsNull() && scriptInstance.GetVM() ? scriptInstance.GetVM() : Sqrat::DefaultVM;
  if (!vm) return Sqrat::Object();
  Sqrat::ClassTypeScope<CActLayer> scope(vm);
  CActLayer* child = GetChild(i);
  if (!child) return Sqrat::Object(static_cast<CActLayer*>(nullptr), vm);
  // The new instance starts without the script table that BindInstance gives the bound one. It
  // joins the child's list, so the child's destructor empties it too.
  return NewTrackedInstance(vm, child, child->scriptInstances);
}
