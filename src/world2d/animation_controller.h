#pragma once
// The animation controller of an actor: plays one motion of the world's 2D animation data
// (which take, which key, how fast), draws the current key with the actor's world matrix and
// owns the actor's collision boxes, which follow the current key. Controllers come from
// per-class pools and go back through Release.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <LinearMath/btTransform.h>
#include <boost/container/small_vector.hpp>

#include "layout2d/trail_sprite.h"
#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"
#include "world2d/animation_data_2d.h"

class Actor2D;
class ActorHitObject;
class btCollisionWorld;
struct MotionDataEntry;

// One list of an actor's collision boxes: it grows to the largest count a key asked for and
// never shrinks; `used` boxes take part. The first few are held in the list itself, so that
// the walks of every frame find them beside the controller instead of elsewhere on the heap.
struct ActorHitList {
  boost::container::small_vector<ActorHitObject*, 4> objects;
  size_t used = 0;
};

class AnimationControllerBase {
 public:
  explicit AnimationControllerBase(Actor2D* owner) : actor(owner) {}
  AnimationControllerBase(const AnimationControllerBase&) = delete;
  AnimationControllerBase& operator=(const AnimationControllerBase&) = delete;

  virtual void SetMotion(int32_t motion, int32_t take) = 0;
  virtual void SetTake(int32_t take) = 0;
  virtual void SetKeyFrame(int32_t key) = 0;
  virtual void SetAnimationSpeed(int32_t speed) = 0;
  virtual int32_t GetAnimationSpeed() = 0;
  virtual void SetColor(float alpha, float red, float green, float blue);
  virtual void CreateCollisionShapes() = 0;
  // Returns the boxes of the three lists to their pools (they must be out of the world).
  virtual void ReleaseCollisionShapes();
  virtual void UpdateCollisionTransforms();
  // Adds (removes) the used world boxes to (from) the collision world.
  virtual void AddCollisionObjects(btCollisionWorld* world, int32_t group, int32_t mask);
  virtual void RemoveCollisionObjects(btCollisionWorld* world, size_t count);
  virtual void SetCollisionTransform(const btVector3&, const btMatrix3x3&) {}
  virtual void SetCollisionScaling(float, float, float) {}
  virtual void SetCollisionRotation(float, float, float) {}
  virtual int32_t GetTakeValue(int32_t i) = 0;
  virtual int32_t GetFrameFlag(int32_t i) = 0;
  virtual int32_t GetFrameValue(int32_t i) = 0;
  virtual int32_t GetPointX(int32_t i) = 0;
  virtual int32_t GetPointY(int32_t i) = 0;
  virtual void SetWorldMatrix(const platform::D3DXMATRIX& m) = 0;
  virtual ~AnimationControllerBase();
  // Destroys the controller and returns its memory to the pool it came from.
  virtual void Release() = 0;
  virtual void Update() = 0;
  virtual void Draw(const platform::D3DXMATRIX& cameraMatrix) = 0;

  Actor2D* actor;
  int32_t motion = 0;
  int32_t take = 0;
  int32_t key = 0;
  float red = 1, green = 1, blue = 1, alpha = 1;
  int32_t filter = 1;
  bool takeStarted = false;
  std::function<void()> onEndTake;
  std::function<void()> onEndMotion;
  // Told when the boxes were built for a new key: the actor's collision update, which places
  // them (SetCollisionTransform and UpdateCollisionTransforms) and updates their bounds.
  std::function<void()> onShapesChanged;
  ActorHitList bodyBoxes, contactBoxes, worldBoxes;
};

class AnimationController2D : public AnimationControllerBase {
 public:
  AnimationController2D(Actor2D* owner, AnimationData2D* data);
  ~AnimationController2D() override = default;

  void SetMotion(int32_t motion, int32_t take) override;
  void SetTake(int32_t take) override;
  void SetKeyFrame(int32_t key) override;
  void SetAnimationSpeed(int32_t value) override { speed = value; }
  int32_t GetAnimationSpeed() override { return speed; }
  void CreateCollisionShapes() override;
  void SetCollisionTransform(const btVector3& origin, const btMatrix3x3& basis) override;
  void SetCollisionScaling(float x, float y, float z) override;
  void SetCollisionRotation(float x, float y, float z) override;
  int32_t GetTakeValue(int32_t i) override;
  int32_t GetFrameFlag(int32_t i) override;
  int32_t GetFrameValue(int32_t i) override;
  int32_t GetPointX(int32_t i) override;
  int32_t GetPointY(int32_t i) override;
  void SetWorldMatrix(const platform::D3DXMATRIX& m) override { worldMatrix = m; }
  void Release() override;
  void Update() override;
  void Draw(const platform::D3DXMATRIX& cameraMatrix) override;

  AnimationData2D* animationData;
  platform::D3DXMATRIX worldMatrix;
  btTransform collisionBase = btTransform::getIdentity();
  btTransform collisionFrame = btTransform::getIdentity();
  btMatrix3x3 collisionRotation = btMatrix3x3::getIdentity();
  btVector3 collisionScale{1, 1, 1};
  AnimationTake2D* currentTake = nullptr;
  AnimationKey2D* currentKey = nullptr;
  int32_t elapsed = 0;
  int32_t speed = 100;

 protected:
  // Draws the current key with M = worldMatrix × view.
  void DrawKey(const platform::D3DXMATRIX& view);
  // What the take's end does: loop, the end-of-take function, the next take or the end of
  // the motion.
  void EndTake();
  // Builds the boxes of the current key and places them.
  void TakeKeyBoxes();
  // Rebuilds one list from the key's boxes with the given parent transform.
  void BuildList(ActorHitList& list, const std::vector<HitBox2D>& boxes, const btTransform* parent);
};

// Plays the same data in screen coordinates and has no collision boxes.
class AnimationController2DOnScreen : public AnimationController2D {
 public:
  using AnimationController2D::AnimationController2D;
  void CreateCollisionShapes() override {}
  void Release() override;
  void Draw(const platform::D3DXMATRIX& cameraMatrix) override;
};

// Draws a ribbon along the path the actor takes, textured from the current key; it has no
// collision boxes.
class AnimationControllerTrail : public AnimationController2D {
 public:
  AnimationControllerTrail(Actor2D* owner, AnimationData2D* data, int32_t trailLength);
  void SetKeyFrame(int32_t key) override;
  void CreateCollisionShapes() override {}
  void ReleaseCollisionShapes() override {}
  void UpdateCollisionTransforms() override {}
  // The translation of m becomes the trail's newest point.
  void SetWorldMatrix(const platform::D3DXMATRIX& m) override;
  void Release() override;
  void Draw(const platform::D3DXMATRIX& cameraMatrix) override;

  CTrailSprite trail;
  int32_t trailLength;
};

// The trail length an actor's init argument gives: an integer, a float truncated, or the
// integer in the slot "length" of a table or instance; anything else gives 0.
int32_t TrailLengthOf(const Sqrat::Object& initArgument);

// Makes the controller of an actor of the given type (0 2D, 1 mesh over motions, 2 trail,
// 3 on-screen) from its pool and stores it in the actor.
AnimationControllerBase* CreateAnimationController(Actor2D* actor, int32_t type, AnimationData2D* data,
                                                   const Sqrat::Object& initArgument = Sqrat::Object(),
                                                   std::shared_ptr<const MotionDataEntry> motions = nullptr);
