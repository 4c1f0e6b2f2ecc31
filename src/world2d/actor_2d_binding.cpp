// The script class "Actor2D": the actor's methods and properties, the controller's, and the
// static functions that add named read-only properties of take values, frame flags and frame
// values to the class.
#include <string>

#include "binding/sqrat_class.h"
#include "world2d/actor_2d.h"
#include "world2d/animation_controller.h"
#include "world2d/camera_2d.h"

namespace {

// Selects which controller lookup a property added at run time makes. The switch in the thunk has
// a case for each value and no default, so a kind added here without a case there would read as 0.
enum class ValueKind : int32_t { kTake, kFlag, kFrame };

// Handed to the closure by address and size and read back by value in the thunk, so it must stay a
// plain block of bytes: a member that owns memory would not survive the trip.
struct ValueProperty {
  ValueKind kind;
  int32_t index;
};

// The getter of a property added at run time: the free variable names what it reads.
SQInteger ValuePropertyThunk(HSQUIRRELVM vm) {
  const ValueProperty property = Sqrat::detail::FreeVariable<ValueProperty>(vm);
  // The instance may have no actor behind it. That case ends in a script error, before anything is
  // read through the pointer.
  Actor2D* actor = Sqrat::detail::ReadThis<Actor2D>(vm);
  if (!actor) return Sqrat::RefuseEmptyInstance(vm, Sqrat::ClassType<Actor2D>::Data());
  // Stays 0 for an actor without a controller, the same answer the fixed getters below give.
  int32_t value = 0;
  if (AnimationControllerBase* c = actor->controller) {
    switch (property.kind) {
      case ValueKind::kTake: value = c->GetTakeValue(property.index); break;
      case ValueKind::kFlag: value = c->GetFrameFlag(property.index); break;
      case ValueKind::kFrame: value = c->GetFrameValue(property.index); break;
    }
  }
  // Returning 1 tells Squirrel that the value on top of the stack is the result, so it has to be
  // pushed on every path that gets here.
  sq_pushinteger(vm, value);
  return 1;
}

void AddValueProperty(const char* name, ValueKind kind, int32_t index, int32_t limit) {
  // The index is checked here because the thunk passes it to the controller as it is. Valid
  // indices run from 0 to limit - 1: with a limit of 24, 23 is bound and 24 is not. A refused call
  // returns quietly and adds no property.
  if (!name || index < 0 || index >= limit) return;
  const ValueProperty property{kind, index};
  // The getter goes into the class's table, not into one instance: after BindFrameFlag("f", 1),
  // reading f on an actor gives GetFrameFlag(1) of that actor's own controller.
  Sqrat::detail::BindClosure(Sqrat::DefaultVM, Sqrat::ClassType<Actor2D>::Data().getTable, name, &property,
                             sizeof property, &ValuePropertyThunk);
}

void BindTakeValue(const char* name, int32_t index) { AddValueProperty(name, ValueKind::kTake, index, 2); }
void BindFrameFlag(const char* name, int32_t index) { AddValueProperty(name, ValueKind::kFlag, index, 2); }
void BindFrameValue(const char* name, int32_t index) { AddValueProperty(name, ValueKind::kFrame, index, 24); }

}  // namespace

// A property getter takes no arguments, so each point index needs its own pair of getters over
// GetPointX and GetPointY.
float Actor2D::GetPoint0X() { return GetPointX(0); }
float Actor2D::GetPoint0Y() { return GetPointY(0); }
float Actor2D::GetPoint1X() { return GetPointX(1); }
float Actor2D::GetPoint1Y() { return GetPointY(1); }
float Actor2D::GetPoint2X() { return GetPointX(2); }
float Actor2D::GetPoint2Y() { return GetPointY(2); }
// Without a controller, the accessors from here to the filter read 0 and drop what is written:
// alpha set to 0.5 still reads 0. Scripts can use these properties without asking whether the
// actor has a controller.
int32_t Actor2D::GetMotion() { return controller ? controller->motion : 0; }
int32_t Actor2D::GetKeyTake() { return controller ? controller->take : 0; }
int32_t Actor2D::GetKeyFrame() { return controller ? controller->key : 0; }
int32_t Actor2D::GetAnimationSpeed() { return controller ? controller->GetAnimationSpeed() : 0; }
void Actor2D::SetAnimationSpeed(int32_t v) {
  if (controller) controller->SetAnimationSpeed(v);
}
float Actor2D::GetAlpha() { return controller ? controller->alpha : 0; }
// The value is stored as given, with no clamping: 1.5 reads back as 1.5 while the controller
// leaves it alone.
void Actor2D::SetAlpha(float v) {
  if (controller) controller->alpha = v;
}
float Actor2D::GetRed() { return controller ? controller->red : 0; }
void Actor2D::SetRed(float v) {
  if (controller) controller->red = v;
}
float Actor2D::GetGreen() { return controller ? controller->green : 0; }
void Actor2D::SetGreen(float v) {
  if (controller) controller->green = v;
}
float Actor2D::GetBlue() { return controller ? controller->blue : 0; }
void Actor2D::SetBlue(float v) {
  if (controller) controller->blue = v;
}
int32_t Actor2D::GetFilter() { return controller ? controller->filter : 0; }
void Actor2D::SetFilter(int32_t v) {
  if (controller) controller->filter = v;
}

void Actor2D::SetUpdateFunction(Sqrat::Object f) { updateFunction.Assign(scriptInstance, f); }

// The function is kept on the actor first; only the hook needs the controller. CreateActor makes
// the controller before it passes the script's init function to Init.
void Actor2D::SetEndTakeCallbackFunction(Sqrat::Object f) {
  endTakeFunction.Assign(scriptInstance, f);
  if (!controller) return;
  // A null function removes the hook. Otherwise the hook captures the actor and reads
  // endTakeFunction when it runs, so it must not be called after the actor is gone.
  if (endTakeFunction.IsNull()) controller->onEndTake = nullptr;
  else controller->onEndTake = [this] { endTakeFunction.Execute(); };
}

// Works as the end-of-take setter does, with a function and a hook of its own, so either can be
// cleared without touching the other.
void Actor2D::SetEndMotionCallbackFunction(Sqrat::Object f) {
  endMotionFunction.Assign(scriptInstance, f);
  if (!controller) return;
  if (endMotionFunction.IsNull()) controller->onEndMotion = nullptr;
  else controller->onEndMotion = [this] { endMotionFunction.Execute(); };
}

void Actor2D::SetCollisionCallbackFunction(Sqrat::Object f) { collisionFunction.Assign(scriptInstance, f); }

void Actor2D::SetOnScreenCallbackFunction(Sqrat::Object f, float margin) {
  Sqrat::Function function;
  function.Assign(scriptInstance, f);
  // An empty onScreenCallback is what Actor2DManager::Update tests for, so null turns the check
  // off altogether.
  if (function.IsNull()) {
    onScreenCallback = nullptr;
    return;
  }
  // The margin and the function travel inside the closure, so setting a new callback replaces both
  // together. Update calls it with the frame's camera for actors that are inactive and not
  // released, which lets a sleeping actor react to the view.
  onScreenCallback = [this, margin, function](Camera2D& camera) mutable { TestOnScreen(camera, margin, function); };
}

void Actor2D::SetMotion(int32_t motion, int32_t take) {
  if (controller) controller->SetMotion(motion, take);
}

void Actor2D::SetTake(int32_t take) {
  if (controller) controller->SetTake(take);
}

void Actor2D::SetCollisionRotation(float rotX, float rotY, float rotZ) {
  if (controller) controller->SetCollisionRotation(rotX, rotY, rotZ);
}

void Actor2D::SetCollisionScaling(float scaleX, float scaleY, float scaleZ) {
  if (controller) controller->SetCollisionScaling(scaleX, scaleY, scaleZ);
}

void BindActor2D() {
  // Instances wrap actors that the world owns: scripts can neither make nor copy one (a
  // clone gives an instance with no actor behind it).
  Sqrat::Class<Actor2D, Sqrat::NoConstructor<Actor2D>> cls(Sqrat::DefaultVM);
  // Prop with one method is read-only, with two it can be written. Var exposes the field itself,
  // so a write runs none of the actor's code: a new x or y reaches the collision boxes when
  // UpdateCollision next reads it.
  cls.StaticFunc("BindTakeValue", &BindTakeValue)
      .StaticFunc("BindFrameFlag", &BindFrameFlag)
      .StaticFunc("BindFrameValue", &BindFrameValue)
      .Func("Release", &Actor2D::Release)
      .Func("SetUpdateFunction", &Actor2D::SetUpdateFunction)
      .Func("SetEndTakeCallbackFunction", &Actor2D::SetEndTakeCallbackFunction)
      .Func("SetEndMotionCallbackFunction", &Actor2D::SetEndMotionCallbackFunction)
      .Func("SetCollisionCallbackFunction", &Actor2D::SetCollisionCallbackFunction)
      .Func("SetOnScreenCallbackFunction", &Actor2D::SetOnScreenCallbackFunction)
      .Func("SetMotion", &Actor2D::SetMotion)
      .Func("SetTake", &Actor2D::SetTake)
      .Func("Warp", &Actor2D::Warp)
      .Func("SetCollisionRotation", &Actor2D::SetCollisionRotation)
      .Func("SetCollisionScaling", &Actor2D::SetCollisionScaling)
      .Func("SetPriority", &Actor2D::SetPriority)
      .Prop("point0_x", &Actor2D::GetPoint0X)
      .Prop("point0_y", &Actor2D::GetPoint0Y)
      .Prop("point1_x", &Actor2D::GetPoint1X)
      .Prop("point1_y", &Actor2D::GetPoint1Y)
      .Prop("point2_x", &Actor2D::GetPoint2X)
      .Prop("point2_y", &Actor2D::GetPoint2Y)
      .Prop("motion", &Actor2D::GetMotion)
      .Prop("keyTake", &Actor2D::GetKeyTake)
      .Prop("keyFrame", &Actor2D::GetKeyFrame)
      .Prop("animationSpeed", &Actor2D::GetAnimationSpeed, &Actor2D::SetAnimationSpeed)
      .Prop("alpha", &Actor2D::GetAlpha, &Actor2D::SetAlpha)
      .Prop("red", &Actor2D::GetRed, &Actor2D::SetRed)
      .Prop("green", &Actor2D::GetGreen, &Actor2D::SetGreen)
      .Prop("blue", &Actor2D::GetBlue, &Actor2D::SetBlue)
      .Prop("filter", &Actor2D::GetFilter, &Actor2D::SetFilter)
      .Var("ox", &Actor2D::ox)
      .Var("oy", &Actor2D::oy)
      .Var("sx", &Actor2D::sx)
      .Var("sy", &Actor2D::sy)
      .Var("rx", &Actor2D::rx)
      .Var("ry", &Actor2D::ry)
      .Var("rz", &Actor2D::rz)
      .Var("id", &Actor2D::id)
      .Var("priority", &Actor2D::priority)
      .Var("updateGroup", &Actor2D::updateGroup)
      .Var("isActive", &Actor2D::isActive)
      .Var("isVisible", &Actor2D::isVisible)
      .Var("x", &Actor2D::x)
      .Var("y", &Actor2D::y)
      .Var("direction", &Actor2D::direction)
      .Var("vx", &Actor2D::vx)
      .Var("vy", &Actor2D::vy)
      .Var("hitLeft", &Actor2D::hitLeft)
      .Var("hitRight", &Actor2D::hitRight)
      .Var("hitTop", &Actor2D::hitTop)
      .Var("hitBottom", &Actor2D::hitBottom)
      .Var("left", &Actor2D::left)
      .Var("top", &Actor2D::top)
      .Var("right", &Actor2D::right)
      .Var("bottom", &Actor2D::bottom)
      .Var("collisionGroup", &Actor2D::collisionGroup)
      .Var("collisionMask", &Actor2D::collisionMask)
      .Var("callbackGroup", &Actor2D::callbackGroup)
      .Var("callbackMask", &Actor2D::callbackMask)
      .Var("stepHeight", &Actor2D::stepHeight);
  // A released actor's instance is emptied: any use of it is a script error.
  cls.ErrorOnEmptyInstances("Actor2D");
  // Scripts find the class by this name in the root table. It is bound last, when the members and
  // the rule for empty instances are in place.
  Sqrat::RootTable(Sqrat::DefaultVM).Bind("Actor2D", cls);
}
