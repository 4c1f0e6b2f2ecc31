// How an actor collides: its world boxes placed in the collision world after every move, the
// contact test that reports touches to the world's script callbacks, and the two sweeps of
// its body box that stop it at walls, steps and floors.
#include <vector>

#include "binding/value_types.h"
#include "world2d/actor_2d.h"
#include "world2d/actor_2d_manager.h"
#include "world2d/actor_hit_object.h"
#include "world2d/animation_controller.h"
#include "world2d/collision_callbacks_2d.h"

namespace {

constexpr float kBackOff = 0.01f;
constexpr float kMinFraction = 0.01f;
constexpr float kTinySquared = 1.1920929e-7f;

btConvexShape* ShapeOf(ActorHitObject* box) { return static_cast<btConvexShape*>(box->object->getCollisionShape()); }

// Brings a registered box's bounds in the broadphase up to date, as the world's own update
// does (bounds grown by the contact threshold); a box whose bounds have not changed (an actor
// at rest) is left alone, which is the same for every query and saves the broadphase's work.
// The bounds worked out for the comparison are the ones given to the broadphase.
void UpdateBounds(btCollisionWorld* world, btCollisionObject* object) {
  btBroadphaseProxy* proxy = object->getBroadphaseHandle();
  if (!proxy) return;
  btVector3 lo, hi;
  object->getCollisionShape()->getAabb(object->getWorldTransform(), lo, hi);
  const btVector3 grow(gContactBreakingThreshold, gContactBreakingThreshold, gContactBreakingThreshold);
  lo -= grow;
  hi += grow;
  if (lo == proxy->m_aabbMin && hi == proxy->m_aabbMax) return;
  // Bodies (swept bounds) and bounds too large to be moved are the world's own to handle.
  if (object->getInternalType() == btCollisionObject::CO_RIGID_BODY || (hi - lo).length2() >= btScalar(1e12)) {
    world->updateSingleAabb(object);
    return;
  }
  world->getBroadphase()->setAabb(proxy, lo, hi, world->getDispatcher());
}

}  // namespace

void Actor2D::UpdateCollision() {
  btCollisionWorld* world = manager ? manager->PhysicsWorld() : nullptr;
  const btMatrix3x3 facing(direction, 0, 0, 0, 1, 0, 0, 0, 1);
  const btVector3 origin(x, y, 0);
  if (controller) {
    controller->SetCollisionTransform(origin, facing);
    controller->UpdateCollisionTransforms();
    // The world boxes of an active actor are in the collision world with its callback group.
    // Boxes that stay registered are moved in the broadphase rather than taken out and put in
    // again, which is what a move costs most otherwise.
    const uint32_t wanted = isActive && world ? uint32_t(controller->worldBoxes.used) : 0;
    if (registeredHitCount > 0 && registeredGroup != callbackGroup) {
      controller->RemoveCollisionObjects(world, registeredHitCount);
      registeredHitCount = 0;
    }
    if (world) {
      const auto& boxes = controller->worldBoxes.objects;
      // A box the full world left out goes in once there is room.
      for (uint32_t j = 0; j < registeredHitCount && j < wanted; ++j) {
        if (boxes[j]->object->getBroadphaseHandle()) UpdateBounds(world, boxes[j]->object);
        else world->addCollisionObject(boxes[j]->object, Filter16(callbackGroup), kAllFilterBits);
      }
      for (uint32_t j = wanted; j < registeredHitCount && j < boxes.size(); ++j)
        if (boxes[j]->object->getBroadphaseHandle()) world->removeCollisionObject(boxes[j]->object);
      for (uint32_t j = registeredHitCount; j < wanted; ++j)
        world->addCollisionObject(boxes[j]->object, Filter16(callbackGroup), kAllFilterBits);
    }
    registeredHitCount = wanted;
    registeredGroup = callbackGroup;
  }
  if (controller && controller->bodyBoxes.used > 0) {
    ActorHitObject* body = controller->bodyBoxes.objects[0];
    btTransform placed(facing * body->localBasis, origin + facing * body->localOrigin);
    btVector3 lo, hi;
    body->object->getCollisionShape()->getAabb(placed, lo, hi);
    left = lo.x(), top = lo.y(), right = hi.x(), bottom = hi.y();
  } else {
    left = right = x;
    top = bottom = y;
  }
}

void Actor2D::RemoveCollisionObjects() {
  if (controller && manager) controller->RemoveCollisionObjects(manager->PhysicsWorld(), registeredHitCount);
  registeredHitCount = 0;
}

void Actor2D::ContactTestActor() {
  btCollisionWorld* world = manager ? manager->PhysicsWorld() : nullptr;
  if (!world || !controller || controller->contactBoxes.used == 0) return;
  static ContactCallback2D* callback = new ContactCallback2D();
  callback->hits.clear();
  for (size_t j = 0; j < controller->contactBoxes.used; ++j) {
    btCollisionObject* box = controller->contactBoxes.objects[j]->object;
    callback->Begin(box, callbackMask);
    callback->Run(*manager->collisionWorld);
  }
  Actor2DManager* owner = manager;
  // With neither callback set there is no one to tell (and none can be set by a call).
  if (callback->hits.empty() || (owner->hitActorFunction.IsNull() && owner->hitCollisionFunction.IsNull())) {
    callback->hits.clear();
    return;
  }

  // Everything the calls need is taken before the first one: a callback may release actors or
  // maps, and with them the tags the hits were keyed by. It is kept on the script stack (each
  // report's kind, other actor and array of hits, then the actor itself), where it needs no
  // handles, and the calls take their arguments from there.
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  const SQInteger top = sq_gettop(vm);
  SQInteger reports = 0;
  for (const auto& [tag, hits] : callback->hits) {
    if (tag->kind != CollisionTag::kActorBox && tag->kind != CollisionTag::kMapChip) continue;
    sq_pushinteger(vm, tag->kind);
    if (tag->kind == CollisionTag::kActorBox) sq_pushobject(vm, static_cast<Actor2D*>(tag->owner)->scriptInstance.GetObject());
    else sq_pushnull(vm);
    // The array is filled on the stack: its elements need no handles of their own.
    sq_newarray(vm, 0);
    for (const ContactHit2D& hit : hits) {
      NamespaceGlobal::HitResultInfo info;
      info.x = hit.x, info.y = hit.y, info.z = hit.z;
      info.index = hit.index;
      Sqrat::detail::PushCopy(vm, info);
      sq_arrayappend(vm, -2);
    }
    ++reports;
  }
  callback->hits.clear();
  sq_pushobject(vm, scriptInstance.GetObject());
  const SQInteger self = top + 3 * reports + 1;
  for (SQInteger r = 0; r < reports; ++r) {
    const SQInteger at = top + 3 * r + 1;
    SQInteger kind = 0;
    sq_getinteger(vm, at, &kind);
    if (kind == CollisionTag::kActorBox) {
      if (!owner->hitActorFunction.IsNull()) owner->hitActorFunction.ExecuteStack({self, at + 1, at + 2});
    } else if (!owner->hitCollisionFunction.IsNull()) {
      owner->hitCollisionFunction.ExecuteStack({self, at + 2});
    }
  }
  sq_settop(vm, top);
}

SweepOutcome Actor2D::SweepBody(const btTransform& from, const btVector3& to, bool frontOnly) {
  ActorHitObject* body = controller->bodyBoxes.objects[0];
  btConvexShape* shape = ShapeOf(body);
  const SweepQuery query{from, to, shape->getLocalScaling(), collisionMask, frontOnly};
  if (const SweepOutcome* kept = sweepMemo.Find(query)) {
    sweepMemo.Keep(query, *kept);
    return *kept;
  }
  SweepCallback2D callback(from.getOrigin(), to, this, collisionMask);
  if (frontOnly) callback.SetFrontOnly(to - from.getOrigin());
  btTransform end = from;
  end.setOrigin(to);
  callback.Run(*manager->collisionWorld, shape, from, end);
  SweepOutcome outcome;
  outcome.hit = callback.hasHit();
  if (outcome.hit) {
    outcome.fraction = callback.m_closestHitFraction;
    outcome.normal = callback.m_hitNormalWorld;
    outcome.group = callback.hitGroup;
  }
  sweepMemo.Keep(query, outcome);
  return outcome;
}

namespace {

// The state of the world under which the sweeps of an actor with this mask may be kept: none
// while boxes that move could be met.
uint32_t SweepVersion(const CollisionWorld2D* world, int32_t mask) {
  if (!world || !world->collisionWorld || (world->collisionWorld->movingGroups & Filter16(mask)) != 0) return 0;
  return world->collisionWorld->fixedVersion;
}

}  // namespace

void Actor2D::SweepTestCollision(float& dx, float& dy) {
  btCollisionWorld* world = manager ? manager->PhysicsWorld() : nullptr;
  if (!world || !controller || controller->bodyBoxes.used == 0 || collisionMask == 0) return;
  sweepMemo.Begin(SweepVersion(manager->collisionWorld, collisionMask));
  const btTransform from = controller->bodyBoxes.objects[0]->object->getWorldTransform();
  const SweepOutcome hit = SweepBody(from, from.getOrigin() + btVector3(dx, dy, 0), false);
  if (!hit.hit) return;
  const float f = hit.fraction;
  if (f >= 1) return;
  if (dx > 0) hitRight |= hit.group;
  if (dx < 0) hitLeft |= hit.group;
  if (dy > 0) hitBottom |= hit.group;
  if (dy < 0) hitTop |= hit.group;
  dx *= f;
  dy *= f;
}

void Actor2D::SweepTestCollisionOnGround(float& dx, float& dy) {
  btCollisionWorld* world = manager ? manager->PhysicsWorld() : nullptr;
  if (!world || !controller || controller->bodyBoxes.used == 0 || collisionMask == 0) return;
  sweepMemo.Begin(SweepVersion(manager->collisionWorld, collisionMask));
  const btTransform start = controller->bodyBoxes.objects[0]->object->getWorldTransform();
  const btVector3 p0 = start.getOrigin();
  const btVector3 lift(0, dy < 0 ? 0 : -stepHeight, 0);

  // One sweep of the body box between two origins, meeting surfaces only from the front.
  auto sweep = [&](const btVector3& a, const btVector3& b) {
    btTransform from = start;
    from.setOrigin(a);
    return SweepBody(from, b, true);
  };

  btVector3 current = p0;
  if (dx != 0) {
    const btVector3 walk = btVector3(-groundNormal[1], groundNormal[0], 0) * dx;
    btVector3 target = p0 + walk + lift;
    current = p0 + lift;
    float remaining = 1;
    for (int i = 0; i < 4 && remaining > kMinFraction; ++i) {
      const SweepOutcome hit = sweep(current, target);
      if (!hit.hit) {
        current = target;
        break;
      }
      const float f = hit.fraction;
      remaining -= f;
      if (dx < 0) hitLeft |= hit.group;
      else hitRight |= hit.group;
      const btVector3 move = target - current;
      const float length = move.length();
      if (length < kMinFraction) {
        current = target;
        break;
      }
      current += move * (f - kBackOff / length);
      // The rest of the move slides along the surface.
      const btVector3 normal = hit.normal;
      const btVector3 direction = move / length;
      btVector3 reflected = direction - 2 * direction.dot(normal) * normal;
      if (reflected.length2() > 0) reflected.normalize();
      const btVector3 slide = (reflected - normal * reflected.dot(normal)) * length;
      if (slide.length2() <= kTinySquared || slide.dot(walk) <= 0) break;
      target = current + slide * f;
    }
    current -= lift;
  }

  float newY = current.y();
  if (dy != 0) {
    const btVector3 from = current + lift, to = current + btVector3(0, dy, 0) - lift;
    const SweepOutcome hit = sweep(from, to);
    if (hit.hit) {
      const float f = hit.fraction;
      if (dy > 0) {
        hitBottom |= hit.group;
        groundNormal[0] = hit.normal.x(), groundNormal[1] = hit.normal.y();
        groundNormal[2] = hit.normal.z(), groundNormal[3] = 0;
      } else {
        hitTop |= hit.group;
        groundNormal[0] = 0, groundNormal[1] = -1, groundNormal[2] = 0, groundNormal[3] = 0;
      }
      newY = from.y() + (to.y() - from.y()) * f;
    } else {
      // A rise that meets nothing moves by dy, as a fall does, so that actors can jump.
      newY = current.y() + dy;
      groundNormal[0] = 0, groundNormal[1] = -1, groundNormal[2] = 0, groundNormal[3] = 0;
    }
  }
  dx = current.x() - p0.x();
  dy = newY - p0.y();
}
