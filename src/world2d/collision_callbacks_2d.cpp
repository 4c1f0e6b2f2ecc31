#include "world2d/collision_callbacks_2d.h"

void ContactCallback2D::Begin(const btCollisionObject* self, int32_t mask) {
  self_ = self;
  selfTag_ = TagOf(self);
  m_collisionFilterGroup = kAllFilterBits;
  m_collisionFilterMask = Filter16(mask);
}

btScalar ContactCallback2D::addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* object0, int, int,
                                            const btCollisionObjectWrapper* object1, int, int) {
  bool otherIsB = object0->getCollisionObject() == self_;
  const btCollisionObject* other = otherIsB ? object1->getCollisionObject() : object0->getCollisionObject();
  const CollisionTag* tag = TagOf(other);
  if (!tag || (selfTag_ && tag->owner == selfTag_->owner)) return 0;
  const btVector3& p = otherIsB ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA();
  hits[tag].push_back({float(p.x()), float(p.y()), float(p.z()), tag->index});
  return 0;
}

SweepCallback2D::SweepCallback2D(const btVector3& from, const btVector3& to, const void* selfOwner, int32_t mask)
    : ClosestConvexResultCallback(from, to), selfOwner_(selfOwner) {
  m_collisionFilterGroup = kAllFilterBits;
  m_collisionFilterMask = Filter16(mask);
}

void SweepCallback2D::SetFrontOnly(const btVector3& displacement) {
  frontOnly_ = true;
  displacement_ = displacement;
}

btScalar SweepCallback2D::addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) {
  const btCollisionObject* object = result.m_hitCollisionObject;
  const CollisionTag* tag = TagOf(object);
  if (tag && tag->owner == selfOwner_) return 1;
  btVector3 normal = normalInWorldSpace ? result.m_hitNormalLocal
                                        : object->getWorldTransform().getBasis() * result.m_hitNormalLocal;
  if (tag && tag->kind == CollisionTag::kMapChip && tag->index == CollisionTag::kOneWayPlatform) {
    // Screen y grows downward: the platform's up is its -y axis.
    btVector3 up = -object->getWorldTransform().getBasis().getColumn(1);
    if (normal.dot(up) < btScalar(0.9)) return 1;
  }
  if (frontOnly_ && normal.dot(displacement_) >= btScalar(-0.01)) return 1;
  hitGroup = object->getBroadphaseHandle() ? object->getBroadphaseHandle()->m_collisionFilterGroup : 0;
  return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
}
