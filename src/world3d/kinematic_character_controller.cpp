/*
 * Moves a character's ghost object through the collision world by convex sweeps. updateAction runs
 * preStep, which pushes the ghost out of terrain and copies its origin into currentPosition, then
 * playerStep, which applies gravity and goes up, across and down. These stages hand each other
 * currentPosition, targetPosition and currentStepOffset, and the ghost gets the walk's result only
 * after the last sweep. Being on the ground is not a contact test: it means vertical speed and
 * offset are both exactly zero, which a landing in StepDown restores.
 */
#include "world3d/kinematic_character_controller.h"

#include <cmath>

namespace {

// Two bodies without an owner are not matched, so a missing tag does not make a foreign body count
// as the character's own.
bool SameOwner(const btCollisionObject* a, const btCollisionObject* b) {
  if (a == b) return true;
  void* owner = TagOwner(a);
  return owner && owner == TagOwner(b);
}

btVector3 NormalizedOrZero(const btVector3& v) {
  return v.length() < SIMD_EPSILON ? btVector3(0, 0, 0) : v.normalized();
}

constexpr btScalar kTinyLength = 1.1920929e-07f;

}  // namespace

btKinematicClosestNotMeConvexResultCallback::btKinematicClosestNotMeConvexResultCallback(btCollisionObject* me,
                                                                                       const btVector3& up,
                                                                                       btScalar minSlopeDot)
    : btCollisionWorld::ClosestConvexResultCallback(btVector3(0, 0, 0), btVector3(0, 0, 0)),
      me(me),
      up(up),
      minSlopeDot(minSlopeDot) {}

btScalar btKinematicClosestNotMeConvexResultCallback::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                                      bool normalInWorldSpace) {
  // Returning 1 without calling the base class leaves m_closestHitFraction alone, so the sweep
  // goes on as if this surface were not there.
  if (SameOwner(result.m_hitCollisionObject, me)) return 1;
  const btVector3 normal = normalInWorldSpace
                               ? result.m_hitNormalLocal
                               : result.m_hitCollisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
  lastNormal = normal;
  const btScalar dot = up.dot(normal);
  // With the default 45 degree limit minSlopeDot is about 0.707 in StepDown: a 30 degree slope
  // gives 0.866 and stops the sweep, a 60 degree one gives 0.5 and only sets tooSteep.
  if (dot >= minSlopeDot) return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
  if (dot > 0) tooSteep = true;
  return 1;
}

BTClosestNotMeConvexResultCallbackWall::BTClosestNotMeConvexResultCallbackWall(btCollisionObject* me)
    : btCollisionWorld::ClosestConvexResultCallback(btVector3(0, 0, 0), btVector3(0, 0, 0)), me(me) {
  m_closestHitFraction = 1;
  m_collisionFilterGroup = 1;
  m_collisionFilterMask = -1;
}

btScalar BTClosestNotMeConvexResultCallbackWall::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                                 bool normalInWorldSpace) {
  const btCollisionObject* hit = result.m_hitCollisionObject;
  const bool other = !hit->getUserPointer() || TagOwner(hit) != TagOwner(me);
  // The normal as the result carries it: a steep wall has a small z in either space.
  if (other && result.m_hitNormalLocal.z() < 0.5f)
    return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
  return 1;
}

btKinematicCharacterControllerEx::btKinematicCharacterControllerEx(btPairCachingGhostObject* ghost,
                                                                   btConvexShape* shape, btScalar stepHeight,
                                                                   const btVector3& upAxis)
    : up(upAxis), targetNormal(upAxis), stepHeight(stepHeight), ghost(ghost), shape(shape), upAxis(upAxis) {
  setMaxSlope(btRadians(45));
}

void btKinematicCharacterControllerEx::setMaxSlope(btScalar radians) {
  maxSlopeRadians = radians;
  maxSlopeCosine = std::cos(radians);
}

void btKinematicCharacterControllerEx::updateAction(btCollisionWorld* world, btScalar dt) {
  preStep(world);
  playerStep(world, dt);
}

void btKinematicCharacterControllerEx::setWalkDirection(const btVector3& walk) {
  useWalkDirection = true;
  walkDirection = walk;
  normalizedDirection = NormalizedOrZero(walk);
}

void btKinematicCharacterControllerEx::setVelocityForTimeInterval(const btVector3& velocity, btScalar interval) {
  useWalkDirection = false;
  walkDirection = velocity;
  normalizedDirection = NormalizedOrZero(velocity);
  // The time adds up while the velocity is replaced: a call with 0.5 while 0.2 is left makes the
  // new velocity last 0.7.
  velocityTimeInterval += interval;
}

void btKinematicCharacterControllerEx::reset(btCollisionWorld* world) {
  verticalVelocity = verticalOffset = 0;
  wasOnGround = wasJumping = false;
  walkDirection.setZero();
  velocityTimeInterval = 0;
  if (!world) return;
  btHashedOverlappingPairCache* cache = ghost->getOverlappingPairCache();
  while (cache->getOverlappingPairArray().size() > 0) {
    btBroadphasePair& pair = cache->getOverlappingPairArray()[0];
    cache->removeOverlappingPair(pair.m_pProxy0, pair.m_pProxy1, world->getDispatcher());
  }
}

void btKinematicCharacterControllerEx::warp(const btVector3& origin) {
  btTransform t;
  t.setIdentity();
  t.setOrigin(origin);
  ghost->setWorldTransform(t);
}

void btKinematicCharacterControllerEx::RefreshManifolds(btCollisionWorld* world) {
  world->getDispatcher()->dispatchAllCollisionPairs(ghost->getOverlappingPairCache(), world->getDispatchInfo(),
                                                    world->getDispatcher());
}

template <typename Visit>
void btKinematicCharacterControllerEx::ForEachContactManifold(Visit&& visit) {
  // Every manifold between the ghost and a body of another owner, with the sign that turns
  // its normal to point away from the other body.
  btBroadphasePairArray& pairs = ghost->getOverlappingPairCache()->getOverlappingPairArray();
  for (int i = 0; i < pairs.size(); ++i) {
    // getAllContactManifolds appends, so without emptying the array the manifolds of earlier pairs
    // would be visited again.
    manifolds.resize(0);
    if (pairs[i].m_algorithm) pairs[i].m_algorithm->getAllContactManifolds(manifolds);
    for (int j = 0; j < manifolds.size(); ++j) {
      btPersistentManifold* manifold = manifolds[j];
      const bool ghostFirst = manifold->getBody0() == ghost;
      const btCollisionObject* other = ghostFirst ? manifold->getBody1() : manifold->getBody0();
      if (SameOwner(other, ghost)) continue;
      // Bullet's normal points from body B to body A. With the ghost first, -1 turns it from the
      // ghost into the other body; with the ghost second it already points that way.
      visit(manifold, other, ghostFirst ? -1.0f : 1.0f);
    }
  }
}

bool btKinematicCharacterControllerEx::recoverFromPenetration(btCollisionWorld* world) {
  RefreshManifolds(world);
  const btVector3 origin = ghost->getWorldTransform().getOrigin();
  currentPosition = origin;
  bool penetration = false;
  btScalar deepest = 0;
  ForEachContactManifold([&](btPersistentManifold* manifold, const btCollisionObject* other, btScalar sign) {
    const auto* tag = static_cast<const BodyTag*>(other->getUserPointer());
    if (!tag || tag->kind != kTagStaticTerrain) return;
    for (int p = 0; p < manifold->getNumContacts(); ++p) {
      const btManifoldPoint& point = manifold->getContactPoint(p);
      const btScalar d = point.getDistance();
      if (d >= 0) continue;
      if (d < deepest) {
        deepest = d;
        touchingNormal = point.m_normalWorldOnB * sign;
      }
      // d is negative and the signed normal points into the terrain, so the product pushes
      // outwards: a floor contact with signed normal (0, 0, -1) and d = -5 lifts the position by
      // 1. Several contacts add up.
      currentPosition += point.m_normalWorldOnB * sign * d * 0.2f;
      penetration = true;
    }
  });
  // Under gravity the push never sinks the character.
  if (gravity != 0) {
    const btScalar below = (currentPosition - origin).dot(upAxis);
    if (below < 0) currentPosition -= upAxis * below;
  }
  btTransform t = ghost->getWorldTransform();
  t.setOrigin(currentPosition);
  ghost->setWorldTransform(t);
  return penetration;
}

void btKinematicCharacterControllerEx::preStep(btCollisionWorld* world) {
  touchingContact = recoverFromPenetration(world);
  currentPosition = targetPosition = ghost->getWorldTransform().getOrigin();
}

void btKinematicCharacterControllerEx::Sweep(btCollisionWorld* world, const btVector3& from, const btVector3& to,
                                             btCollisionWorld::ClosestConvexResultCallback& callback,
                                             btScalar margin) {
  if (btBroadphaseProxy* proxy = ghost->getBroadphaseHandle()) {
    callback.m_collisionFilterGroup = proxy->m_collisionFilterGroup;
    callback.m_collisionFilterMask = proxy->m_collisionFilterMask;
  }
  btTransform start, end;
  start.setIdentity();
  end.setIdentity();
  start.setOrigin(from);
  end.setOrigin(to);
  // A sweep of no length is skipped; the callback then reports no hit and the caller takes the way
  // as free.
  if ((from - to).length2() < SIMD_EPSILON * SIMD_EPSILON) return;
  const btScalar saved = shape->getMargin();
  // The margin belongs to the shape, so it is put back after the sweep, or the growth would add up
  // from one sweep to the next.
  shape->setMargin(saved + margin);
  const btScalar penetration = world->getDispatchInfo().m_allowedCcdPenetration;
  if (useGhostSweepTest)
    ghost->convexSweepTest(shape, start, end, callback, penetration);
  else
    world->convexSweepTest(shape, start, end, callback, penetration);
  shape->setMargin(saved);
}

void btKinematicCharacterControllerEx::StepUp(btCollisionWorld* world) {
  targetPosition = currentPosition + up * (stepHeight + (verticalOffset > 0 ? verticalOffset : 0));
  // Facing -up, the callback accepts only surfaces that look down, such as ceilings.
  // currentStepOffset records just the share of stepHeight gained, because StepDown takes that
  // much back: with stepHeight 20 and a rise of 3 the free way is 23 up and 20 down, which keeps
  // the jump's 3.
  btKinematicClosestNotMeConvexResultCallback callback(ghost, -up, 0.1f);
  Sweep(world, currentPosition, targetPosition, callback, 0);
  if (callback.hasHit()) {
    if (callback.m_hitNormalWorld.dot(up) < 0) {
      currentStepOffset = stepHeight * callback.m_closestHitFraction;
      currentPosition.setInterpolate3(currentPosition, targetPosition, callback.m_closestHitFraction);
    }
    if (verticalVelocity > 0) verticalVelocity = verticalOffset = 0;
  } else {
    currentStepOffset = stepHeight;
    currentPosition = targetPosition;
  }
}

void btKinematicCharacterControllerEx::SlideTarget(const btVector3& hitNormal) {
  btVector3 movement = targetPosition - currentPosition;
  const btScalar length = movement.length();
  if (length <= SIMD_EPSILON) return;
  movement /= length;
  // The reflection off the surface without its part along the normal: the slide direction.
  btVector3 reflect = movement - hitNormal * (2 * movement.dot(hitNormal));
  reflect = NormalizedOrZero(reflect);
  // Moving 10 along x against the normal (-0.6, 0.8, 0) gives along = (0.64, 0.48, 0), so the
  // target is 8 away along the wall. A head-on hit gives zero. Flipping the normal changes
  // nothing, so either side's normal will do.
  const btVector3 along = reflect - hitNormal * reflect.dot(hitNormal);
  targetPosition = currentPosition + along * length;
}

void btKinematicCharacterControllerEx::StepForwardAndStrafe(btCollisionWorld* world, const btVector3& move) {
  targetPosition = currentPosition + move;
  // touchingNormal points into the terrain, so a positive dot means the walk heads into it.
  if (touchingContact && normalizedDirection.dot(touchingNormal) > 0) SlideTarget(touchingNormal);
  btScalar fraction = 1;
  for (int rounds = 10; fraction > 0.01f && rounds-- > 0;) {
    btKinematicClosestNotMeConvexResultCallback callback(ghost, currentPosition - targetPosition, 0);
    if ((currentPosition - targetPosition).length2() < SIMD_EPSILON * SIMD_EPSILON) break;
    Sweep(world, currentPosition, targetPosition, callback, addedMargin);
    // A free sweep has fraction 1 and ends the loop. After a hit the position stays put and only
    // the target turns: a hit at 0.3 leaves 0.7, then a free sweep along the wall moves the
    // character and leaves -0.3.
    fraction -= callback.m_closestHitFraction;
    if (!callback.hasHit()) {
      currentPosition = targetPosition;
      continue;
    }
    SlideTarget(callback.m_hitNormalWorld);
    btVector3 direction = targetPosition - currentPosition;
    if (direction.length2() <= SIMD_EPSILON) break;
    // Stops when the slide turns back against the wanted direction, which in a corner could make
    // the character shake to and fro.
    if (direction.normalized().dot(normalizedDirection) <= 0) break;
  }
}

void btKinematicCharacterControllerEx::StepDown(btCollisionWorld* world, btScalar dt) {
  btScalar down = (verticalVelocity < 0 ? -verticalVelocity : 0) * dt;
  // A short fall is stretched to stepDownSnap so that a walker follows stairs and slopes
  // downwards; one in the air from a jump falls its true distance. At gravity 29.4 and dt 0.1 the
  // first fall of 0.294 becomes 16.
  if (down > 0 && down < stepDownSnap && (wasOnGround || !wasJumping)) down = stepDownSnap;
  targetPosition = currentPosition - up * (currentStepOffset + down);
  btKinematicClosestNotMeConvexResultCallback callback(ghost, up, maxSlopeCosine);
  Sweep(world, currentPosition, targetPosition, callback, 0);
  if (callback.hasHit()) {
    currentPosition.setInterpolate3(currentPosition, targetPosition, callback.m_closestHitFraction);
    // Only a fall lands; while rising, meeting a ledge must not cancel the jump.
    if (verticalVelocity < 0) {
      verticalVelocity = verticalOffset = 0;
      wasJumping = false;
    }
  } else {
    currentPosition = targetPosition;
    steepContact = callback.tooSteep && verticalVelocity < 0;
  }
  lastGroundNormal = callback.lastNormal;
}

void btKinematicCharacterControllerEx::playerStep(btCollisionWorld* world, btScalar dt) {
  if (!useWalkDirection && velocityTimeInterval <= 0) return;
  // Read before gravity changes verticalVelocity, since onGround wants it exactly zero.
  wasOnGround = onGround();
  steepContact = false;
  verticalVelocity -= gravity * dt;
  if (verticalVelocity > 0 && verticalVelocity > jumpSpeed) verticalVelocity = jumpSpeed;
  if (verticalVelocity < 0 && std::fabs(verticalVelocity) > std::fabs(fallSpeed))
    verticalVelocity = -std::fabs(fallSpeed);
  verticalOffset = verticalVelocity * dt;

  btTransform transform = ghost->getWorldTransform();
  StepUp(world);
  if (useWalkDirection) {
    StepForwardAndStrafe(world, walkDirection);
  } else {
    // The last step covers only the time that is left: 0.05 at a dt of 0.02 moves for 0.02, 0.02
    // and 0.01.
    const btScalar moving = dt < velocityTimeInterval ? dt : velocityTimeInterval;
    velocityTimeInterval -= dt;
    StepForwardAndStrafe(world, walkDirection * moving);
  }
  StepDown(world, dt);
  transform.setOrigin(currentPosition);
  ghost->setWorldTransform(transform);
  if (!estimationOff) EstimateUp(world);
}

void btKinematicCharacterControllerEx::EstimateUp(btCollisionWorld* world) {
  // The countdown makes every fourth call measure anew; the calls between only go on blending
  // towards the last targetNormal.
  if (--estimationCountdown < 0) {
    // Growing the shape by one percent lets surfaces it merely touches yield contacts. It is left
    // at scale 1, so a scaling set elsewhere would be lost.
    shape->setLocalScaling(btVector3(1.01f, 1.01f, 1.01f));
    RefreshManifolds(world);
    btVector3 sum(0, 0, 0);
    ForEachContactManifold([&](btPersistentManifold* manifold, const btCollisionObject*, btScalar sign) {
      for (int p = 0; p < manifold->getNumContacts(); ++p) sum += manifold->getContactPoint(p).m_normalWorldOnB * sign;
    });
    shape->setLocalScaling(btVector3(1, 1, 1));
    const btScalar length = sum.length();
    // The summed normals point into the surfaces, hence the minus; with no contacts the target is
    // upAxis.
    targetNormal = length < kTinyLength ? upAxis : -sum / length;
    estimationCountdown = 3;
  }
  // Five percent per call turns up gradually: from (0, 0, 1) towards (1, 0, 0) the first call
  // tilts it by about 3 degrees.
  btVector3 blended = up * 0.95f + targetNormal * 0.05f;
  up = blended.length() < kTinyLength ? upAxis : blended.normalized();
}

void btKinematicCharacterControllerEx::jump(const btVector3& dir) {
  if (!canJump()) return;
  // The length of dir replaces jumpSpeed for later jumps and for the speed limit in playerStep
  // too; its direction is not used.
  if (dir.length2() > 0) jumpSpeed = dir.length();
  verticalVelocity = jumpSpeed;
  wasJumping = true;
}
