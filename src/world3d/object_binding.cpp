// The script face of the world's objects: "Object", whose instances the world makes.
#include "binding/sqrat_class.h"
#include "world3d/object.h"
#include "world3d/trail.h"
#include "world3d/world.h"

using platform::D3DXVECTOR3;

namespace {

// CreateTrail(segments): a trail longer than Trail::kMaxSegments is refused with a script
// error, keeping the object's trail as it was.
SQInteger CreateTrailNative(HSQUIRRELVM vm) {
  // Must come before the arguments are read, because an instance whose object is gone has nothing
  // to give a trail to.
  Object* object = Sqrat::detail::ReadThis<Object>(vm);
  if (!object) return Sqrat::detail::RefuseEmpty<Object>(vm);
  SQInteger segments = 0;
  // Slot 1 of the stack is the instance, so the segment count is in slot 2.
  if (sq_gettop(vm) < 3 || SQ_FAILED(sq_getinteger(vm, 2, &segments)))
    return sq_throwerror(vm, "CreateTrail: the segment count is not a number");
  static_assert(Trail::kMaxSegments == 4096, "the message names the limit");
  // Compared before the cast to 32 bits: where SQInteger is 64 bits wide, 4294967297 would
  // otherwise be cut down to 1 and pass.
  if (segments > Trail::kMaxSegments) return sq_throwerror(vm, "CreateTrail: more than 4096 segments");
  object->CreateTrail(int32_t(segments));
  return 0;
}

}  // namespace

// Has to run before the first Object::Init, which wraps the object as an instance of this class.
void BindObject() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  using O = Object;
  // Scripts cannot construct an Object themselves; they receive instances made by Init.
  Sqrat::Class<Object, Sqrat::NoConstructor<Object>> object(vm);
  // Var exposes a field directly, while Prop goes through accessors because the components sit
  // inside vectors. vPos, vVel and vYpr return copies: changing x on the result leaves the object
  // alone until the vector is assigned back. type and mass matter only while the init function
  // runs, since Init picks the handler and builds the body right after it.
  object.Func("Release", &O::Release)
      .Func("Warp", &O::Warp)
      .Func("SetReleaseFunction", &O::SetReleaseFunction)
      .Func("SetCollisionScaling", &O::SetCollisionScaling)
      .SquirrelFunc("CreateTrail", &CreateTrailNative)
      .Var("name", &O::name)
      .Var("id", &O::id)
      .Var("type", &O::type)
      .Var("time", &O::time)
      .Var("lifeTime", &O::lifeTime)
      .Var("mass", &O::mass)
      .Prop("x", &O::GetAxis<&O::position, &D3DXVECTOR3::x>, &O::SetAxis<&O::position, &D3DXVECTOR3::x>)
      .Prop("y", &O::GetAxis<&O::position, &D3DXVECTOR3::y>, &O::SetAxis<&O::position, &D3DXVECTOR3::y>)
      .Prop("z", &O::GetAxis<&O::position, &D3DXVECTOR3::z>, &O::SetAxis<&O::position, &D3DXVECTOR3::z>)
      .Prop("vx", &O::GetAxis<&O::velocity, &D3DXVECTOR3::x>, &O::SetAxis<&O::velocity, &D3DXVECTOR3::x>)
      .Prop("vy", &O::GetAxis<&O::velocity, &D3DXVECTOR3::y>, &O::SetAxis<&O::velocity, &D3DXVECTOR3::y>)
      .Prop("vz", &O::GetAxis<&O::velocity, &D3DXVECTOR3::z>, &O::SetAxis<&O::velocity, &D3DXVECTOR3::z>)
      .Prop("sx", &O::GetAxis<&O::scale, &D3DXVECTOR3::x>, &O::SetAxis<&O::scale, &D3DXVECTOR3::x>)
      .Prop("sy", &O::GetAxis<&O::scale, &D3DXVECTOR3::y>, &O::SetAxis<&O::scale, &D3DXVECTOR3::y>)
      .Prop("sz", &O::GetAxis<&O::scale, &D3DXVECTOR3::z>, &O::SetAxis<&O::scale, &D3DXVECTOR3::z>)
      .Prop("yaw", &O::GetAxis<&O::rotation, &D3DXVECTOR3::x>, &O::SetAxis<&O::rotation, &D3DXVECTOR3::x>)
      .Prop("pitch", &O::GetAxis<&O::rotation, &D3DXVECTOR3::y>, &O::SetAxis<&O::rotation, &D3DXVECTOR3::y>)
      .Prop("roll", &O::GetAxis<&O::rotation, &D3DXVECTOR3::z>, &O::SetAxis<&O::rotation, &D3DXVECTOR3::z>)
      .Var("alpha", &O::alpha)
      .Var("red", &O::red)
      .Var("green", &O::green)
      .Var("blue", &O::blue)
      .Prop("vPos", &O::GetVector<&O::position>, &O::SetVector<&O::position>)
      .Prop("vVel", &O::GetVector<&O::velocity>, &O::SetVector<&O::velocity>)
      .Prop("vYpr", &O::GetVector<&O::rotation>, &O::SetVector<&O::rotation>)
      .Var("enableBillboard", &O::enableBillboard)
      .Var("isVisible", &O::isVisible);
  object.ErrorOnEmptyInstances("Object");
  Sqrat::RootTable(vm).Bind("Object", object);
}
