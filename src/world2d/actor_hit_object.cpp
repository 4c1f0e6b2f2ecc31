/*
 * Takes hit boxes from their pool, sizes and places them from key data and moves them with a
 * parent transform; after Create, SetFromBox must run before UpdateTransform for the placement to
 * show.
 */
#include "world2d/actor_hit_object.h"

#include "core/ordered_pool.h"

#include <new>

namespace {
COrderedPool& HitObjectPool() {
  static COrderedPool pool(sizeof(ActorHitObject), 32);
  return pool;
}
}  // namespace

ActorHitObject* ActorHitObject::Create(const btTransform* parent, int32_t index, Actor2D* actor) {
  void* chunk = HitObjectPool().Malloc();
  auto* hit = new (chunk) ActorHitObject();
  hit->parent = parent;
  hit->tag = {CollisionTag::kActorBox, index, actor};
  hit->object = NewPooledGhostObject();
  hit->object->setCollisionShape(NewPooledBox2dShape(btVector3(1, 1, 1)));
  // The ghost object points into this box, so the box must stay at its address while the object is
  // in use.
  hit->object->setUserPointer(&hit->tag);
  return hit;
}

void ActorHitObject::Release() {
  ReleasePooledGhostObject(object);
  object = nullptr;
  this->~ActorHitObject();
  HitObjectPool().Free(this);
}

void ActorHitObject::SetFromBox(const HitBox2D& box, const btVector3& scale) {
  localBasis = box.transform.getBasis();
  localOrigin = box.transform.getOrigin() * scale;
  object->getCollisionShape()->setLocalScaling(box.halfExtents * scale);
}

void ActorHitObject::UpdateTransform() {
  const btMatrix3x3& basis = parent->getBasis();
  object->setWorldTransform(btTransform(basis * localBasis, basis * localOrigin + parent->getOrigin()));
}
