#pragma once
// The kinematic walker of the 3D world's characters: a ghost object with a convex shape moved
// through the dynamics world by sweeps, one step per simulation step. It steps up onto ledges
// lower than its step height, slides along walls, falls under its own gravity, snaps down
// onto the ground while walking, and (for wall walkers) bends its up vector towards the
// surfaces it touches.
#include <btBulletDynamicsCommon.h>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btCharacterControllerInterface.h>

#include "world3d/collision_node.h"

// Owner of a collision object's body tag, or null when it carries none.
inline void* TagOwner(const btCollisionObject* object) {
  const auto* tag = object ? static_cast<const BodyTag*>(object->getUserPointer()) : nullptr;
  return tag ? tag->owner : nullptr;
}

// The closest convex hit that is not one of the sweeping character's own bodies (same tag
// owner) and whose surface faces `up` at least by the minimum slope dot; it remembers the last
// normal it saw and whether it saw a surface facing up but too steep.
struct btKinematicClosestNotMeConvexResultCallback : btCollisionWorld::ClosestConvexResultCallback {
  btKinematicClosestNotMeConvexResultCallback(btCollisionObject* me, const btVector3& up, btScalar minSlopeDot);
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override;

  btCollisionObject* me;
  btVector3 up;
  btScalar minSlopeDot;
  btVector3 lastNormal{0, 0, 1};
  bool tooSteep = false;
};

// The placement sweep of a character being let go: only walls steeper than 60 degrees stop it.
struct BTClosestNotMeConvexResultCallbackWall : btCollisionWorld::ClosestConvexResultCallback {
  explicit BTClosestNotMeConvexResultCallbackWall(btCollisionObject* me);
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override;

  btCollisionObject* me;
};

class btKinematicCharacterControllerEx : public btCharacterControllerInterface {
 public:
  btKinematicCharacterControllerEx(btPairCachingGhostObject* ghost, btConvexShape* shape, btScalar stepHeight,
                                   const btVector3& upAxis = btVector3(0, 0, 1));
  ~btKinematicCharacterControllerEx() override = default;

  // One simulation step: out of penetration, then the walk.
  void updateAction(btCollisionWorld* world, btScalar dt) override;
  void debugDraw(btIDebugDraw*) override {}
  // The displacement of every following step (not a velocity).
  void setWalkDirection(const btVector3& walk) override;
  void setVelocityForTimeInterval(const btVector3& velocity, btScalar interval) override;
  void reset(btCollisionWorld* world) override;
  void warp(const btVector3& origin) override;
  void preStep(btCollisionWorld* world) override;
  void playerStep(btCollisionWorld* world, btScalar dt) override;
  bool canJump() const override { return onGround(); }
  // Starts a jump at the jump speed (or the length of dir when it is not zero), only from the
  // ground.
  void jump(const btVector3& dir = btVector3(0, 0, 0)) override;
  bool onGround() const override { return verticalVelocity == 0 && verticalOffset == 0; }
  void setUpInterpolate(bool) override {}
  // Pushes the ghost out of the static terrain it overlaps, a fifth of the depth per call;
  // true when it overlapped.
  virtual bool recoverFromPenetration(btCollisionWorld* world);

  void setGravity(btScalar g) { gravity = g; }
  void setFallSpeed(btScalar s) { fallSpeed = s; }
  void setJumpSpeed(btScalar s) { jumpSpeed = s; }
  void setMaxSlope(btScalar radians);
  void setStepHeight(btScalar h) { stepHeight = h; }
  void setUseGhostSweepTest(bool value) { useGhostSweepTest = value; }
  // Turns the ground-normal estimate of wall walkers on.
  void setEstimation(bool on) { estimationOff = !on; }
  btPairCachingGhostObject* getGhostObject() const { return ghost; }

  btVector3 up{0, 0, 1};
  btVector3 targetNormal{0, 0, 1};
  btVector3 lastGroundNormal{0, 0, 1};
  bool estimationOff = true;
  int estimationCountdown = 0;
  btScalar stepDownSnap = 16;
  bool steepContact = false;

  btScalar verticalVelocity = 0;
  btScalar verticalOffset = 0;
  btScalar fallSpeed = 55;
  btScalar jumpSpeed = 10;
  btScalar maxSlopeRadians = 0;
  btScalar maxSlopeCosine = 0;
  btScalar gravity = 29.4f;
  btScalar stepHeight;
  btScalar addedMargin = 2.0f;
  bool wasOnGround = false;
  bool wasJumping = false;
  bool touchingContact = false;
  btVector3 touchingNormal{0, 0, 0};

 private:
  void StepUp(btCollisionWorld* world);
  void StepForwardAndStrafe(btCollisionWorld* world, const btVector3& move);
  void StepDown(btCollisionWorld* world, btScalar dt);
  void SlideTarget(const btVector3& hitNormal);
  void EstimateUp(btCollisionWorld* world);
  template <typename Visit>
  void ForEachContactManifold(Visit&& visit);
  void RefreshManifolds(btCollisionWorld* world);
  void Sweep(btCollisionWorld* world, const btVector3& from, const btVector3& to,
             btCollisionWorld::ClosestConvexResultCallback& callback, btScalar margin);

  btPairCachingGhostObject* ghost;
  btConvexShape* shape;
  btVector3 upAxis;
  btVector3 walkDirection{0, 0, 0};
  btVector3 normalizedDirection{0, 0, 0};
  btVector3 currentPosition{0, 0, 0};
  btVector3 targetPosition{0, 0, 0};
  btScalar currentStepOffset = 0;
  btScalar velocityTimeInterval = 0;
  bool useWalkDirection = true;
  bool useGhostSweepTest = false;
  btManifoldArray manifolds;
};
