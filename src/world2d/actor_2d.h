#pragma once
// One moving, animated object of the 2D world: a position with a velocity, a facing, a
// drawing transform, bounds, collision settings, script callbacks and one animation
// controller that plays its motion and owns its collision boxes. Actors live in the handle
// table of their world's actor manager, which constructs them in place.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>

#include "core/object_manager.h"
#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"
#include "world2d/sweep_memo.h"

class Actor2D;
class Actor2DManager;
class AnimationControllerBase;
class Camera2D;

// The manager's priority order: ascending by the key SetPriority gave, equal keys in the
// order they were given.
struct Actor2DPriorityOrder {
  bool operator()(const Actor2D* a, const Actor2D* b) const;
};
using Actor2DPrioritySet = std::multiset<Actor2D*, Actor2DPriorityOrder>;

class Actor2D : public CObjectBase {
 public:
  Actor2D() = default;
  virtual ~Actor2D();
  Actor2D(const Actor2D&) = delete;
  Actor2D& operator=(const Actor2D&) = delete;

  void Init(float x, float y, float direction, Sqrat::Object initFunction, Sqrat::Object initArgument);
  void Release();
  void Warp(float x, float y, float z);
  void SetPriority(int32_t p);
  void MoveBy(Camera2D& camera, float dx, float dy);
  void Step(Camera2D& camera);
  bool UpdateWorldMatrix();
  void TestOnScreen(Camera2D& camera, float margin, Sqrat::Function& function);

  // Collision (actor_2d_collision.cpp).
  void UpdateCollision();
  void RemoveCollisionObjects();
  void ContactTestActor();
  void SweepTestCollision(float& dx, float& dy);
  void SweepTestCollisionOnGround(float& dx, float& dy);
  // One sweep of the body box from `from` to the origin `to` with the actor's filter.
  SweepOutcome SweepBody(const btTransform& from, const btVector3& to, bool frontOnly);

  // Script face (actor_2d_binding.cpp).
  void SetUpdateFunction(Sqrat::Object f);
  void SetEndTakeCallbackFunction(Sqrat::Object f);
  void SetEndMotionCallbackFunction(Sqrat::Object f);
  void SetCollisionCallbackFunction(Sqrat::Object f);
  void SetOnScreenCallbackFunction(Sqrat::Object f, float margin);
  void SetMotion(int32_t motion, int32_t take);
  void SetTake(int32_t take);
  void SetCollisionRotation(float x, float y, float z);
  void SetCollisionScaling(float x, float y, float z);
  float GetPointX(int32_t n);
  float GetPointY(int32_t n);
  // The controller's values seen through the actor (script properties).
  float GetPoint0X();
  float GetPoint0Y();
  float GetPoint1X();
  float GetPoint1Y();
  float GetPoint2X();
  float GetPoint2Y();
  int32_t GetMotion();
  int32_t GetKeyTake();
  int32_t GetKeyFrame();
  int32_t GetAnimationSpeed();
  void SetAnimationSpeed(int32_t v);
  float GetAlpha();
  void SetAlpha(float v);
  float GetRed();
  void SetRed(float v);
  float GetGreen();
  void SetGreen(float v);
  float GetBlue();
  void SetBlue(float v);
  int32_t GetFilter();
  void SetFilter(int32_t v);

  bool released = false;
  bool isVisible = true;
  std::shared_ptr<Actor2D> selfToken;
  bool isActive = true;
  Sqrat::Object scriptInstance;
  Sqrat::Function updateFunction;
  Sqrat::Function endTakeFunction;
  Sqrat::Function endMotionFunction;
  Sqrat::Function collisionFunction;
  std::function<void(Camera2D&)> onScreenCallback;
  Actor2DManager* manager = nullptr;
  AnimationControllerBase* controller = nullptr;
  float ox = 0, oy = 0;
  float sx = 1, sy = 1;
  float rx = 0, ry = 0, rz = 0;
  int32_t id = 0;
  bool running = true;
  int32_t priority = 0;
  // The key of the actor's place in the priority set: only SetPriority changes it, so a
  // script writing `priority` directly cannot disturb the set's order.
  int32_t priorityKey = 0;
  Actor2DPrioritySet::iterator priorityPosition;
  bool inPrioritySet = false;
  // Where the manager lists the actor, so that freeing it takes no search.
  std::list<Actor2D*>::iterator managerPosition;
  int32_t updateGroup = -1;
  float x = 0, y = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  float vx = 0, vy = 0;
  float direction = 1;
  float groundNormal[4] = {0, -1, 0, 0};
  float stepHeight = 0;
  int32_t collisionGroup = 0;
  int32_t collisionMask = 0;
  int32_t callbackGroup = 0;
  int32_t callbackMask = 0;
  int32_t hitLeft = 0, hitTop = 0, hitRight = 0, hitBottom = 0;
  uint32_t registeredHitCount = 0;
  int32_t registeredGroup = 0;  // the callback group the registered boxes were added with
  SweepMemo sweepMemo;

 private:
  // UpdateWorldMatrix's translate × scale × turn before the move to the position, and the
  // values (ox, oy, sx, sy, rz, direction, by their bits) it was made from.
  platform::D3DXMATRIX turn_;
  float turnKey_[6] = {};
  bool turnValid_ = false;
};

inline bool Actor2DPriorityOrder::operator()(const Actor2D* a, const Actor2D* b) const {
  return a->priorityKey < b->priorityKey;
}

// Makes an engine-held script instance point at nothing, so that a script still holding it
// after its object is gone gets a script error instead of reaching freed memory.
void DetachScriptInstance(Sqrat::Object& instance);

// Registers the script class "Actor2D" (no constructor) in the root table.
void BindActor2D();
