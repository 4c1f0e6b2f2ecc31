#include "world2d/collision_callbacks_2d.h"

#include <algorithm>
#include <functional>

#include "world2d/box_contact.h"
#include "world2d/box_sweep.h"

void ContactHits2D::Add(const CollisionTag* tag, const ContactHit2D& hit) {
  const std::less<const CollisionTag*> before;
  size_t at = 0;
  while (at < used_ && before(entries_[at].first, tag)) ++at;
  if (at < used_ && entries_[at].first == tag) {
    entries_[at].second.push_back(hit);
    return;
  }
  if (used_ == entries_.size()) entries_.emplace_back();
  // The spare entry past the ones in use takes the new tag and is turned into its place.
  Entry& spare = entries_[used_];
  spare.first = tag;
  spare.second.clear();
  spare.second.push_back(hit);
  std::rotate(entries_.begin() + std::ptrdiff_t(at), entries_.begin() + std::ptrdiff_t(used_),
              entries_.begin() + std::ptrdiff_t(used_) + 1);
  ++used_;
}

void ContactHits2D::clear() { used_ = 0; }

void ContactCallback2D::Begin(const btCollisionObject* self, int32_t mask) {
  self_ = self;
  selfTag_ = TagOf(self);
  m_collisionFilterGroup = kAllFilterBits;
  m_collisionFilterMask = Filter16(mask);
}

bool ContactCallback2D::needsCollision(btBroadphaseProxy* proxy) const {
  if (!ContactResultCallback::needsCollision(proxy)) return false;
  const CollisionTag* tag = TagOf(static_cast<const btCollisionObject*>(proxy->m_clientObject));
  return tag && !(selfTag_ && tag->owner == selfTag_->owner);
}

btScalar ContactCallback2D::addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* object0, int, int,
                                            const btCollisionObjectWrapper* object1, int, int) {
  bool otherIsB = object0->getCollisionObject() == self_;
  const btCollisionObject* other = otherIsB ? object1->getCollisionObject() : object0->getCollisionObject();
  const CollisionTag* tag = TagOf(other);
  if (!tag || (selfTag_ && tag->owner == selfTag_->owner)) return 0;
  AddHit(tag, otherIsB ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA());
  return 0;
}

void ContactCallback2D::AddHit(const CollisionTag* tag, const btVector3& p) {
  hits.Add(tag, {float(p.x()), float(p.y()), float(p.z()), tag->index});
}

void ContactCallback2D::Run(const CollisionWorld2D& world) {
  btCollisionWorld* physics = world.collisionWorld;
  // The grid is made and released with the physics world.
  if (!physics || !self_) return;
  auto* self = const_cast<btCollisionObject*>(self_);
  btVector3 selfHalf;
  const bool selfIsBox = BoxHalfExtents(self->getCollisionShape(), selfHalf);
  btVector3 lo, hi;
  self->getCollisionShape()->getAabb(self->getWorldTransform(), lo, hi);
  // Every object whose bounds meet the box's, from the proxy grid (the others are apart by more
  // than the bounds' margin and meet nothing): the order they come in does not matter, as the
  // hits are kept by the other object's tag.
  world.proxyGrid->Query(lo, hi, [&](btBroadphaseProxy* proxy) {
    auto* other = static_cast<btCollisionObject*>(proxy->m_clientObject);
    // The proxy is the object's own: its filter is read without going to the object.
    if (other == self || !needsCollision(proxy)) return true;
    btVector3 otherHalf;
    if (selfIsBox && BoxHalfExtents(other->getCollisionShape(), otherHalf)) {
      BoxContactResult contact;
      if (BoxContact(self->getWorldTransform(), selfHalf, other->getWorldTransform(), otherHalf, contact))
        AddHit(TagOf(other), contact.pointOnB);
    } else {
      physics->contactPairTest(self, other, *this);
    }
    return true;
  });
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

bool SweepCallback2D::needsCollision(btBroadphaseProxy* proxy) const {
  if (!ClosestConvexResultCallback::needsCollision(proxy)) return false;
  const CollisionTag* tag = TagOf(static_cast<const btCollisionObject*>(proxy->m_clientObject));
  return !(tag && tag->owner == selfOwner_);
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

void SweepCallback2D::Run(const CollisionWorld2D& world, const btConvexShape* shape, const btTransform& from,
                          const btTransform& to) {
  btCollisionWorld* physics = world.collisionWorld;
  if (!physics) return;
  SweepBox self;
  if (!MakeSweepBox(shape, from, self)) {
    physics->convexSweepTest(shape, from, to, *this);
    return;
  }
  const btVector3 move = to.getOrigin() - from.getOrigin();
  // A move of no length meets nothing, as with the library's cast.
  if (move.length2() == 0) return;
  // The world's sweep allows no penetration.
  const btScalar allowed = 0;
  // The bounds of the whole move.
  const btVector3 extent(self.half[0], self.half[1], self.halfZ);
  btVector3 lo = from.getOrigin(), hi = from.getOrigin();
  lo.setMin(to.getOrigin());
  hi.setMax(to.getOrigin());
  lo -= extent;
  hi += extent;
  world.proxyGrid->Query(lo, hi, [&](btBroadphaseProxy* proxy) {
    // Nothing comes before a hit at the start.
    if (m_closestHitFraction == 0) return false;
    auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
    if (!needsCollision(object->getBroadphaseHandle())) return true;
    // The closed form answers for the boxes the body misses, nearly all of them, and for those it
    // runs into. Boxes in touch at the start, turned or overlapping, are swept by the library's
    // cast: there its normal leans by its solvers' error, which decides whether a box sliding
    // along a face stops, and the game's movement has been made with its answers.
    SweepBox other;
    BoxSweepHit hit;
    const BoxSweep answer = MakeSweepBox(object->getCollisionShape(), object->getWorldTransform(), other)
                                ? SweepBoxes(self, move, other, hit)
                                : BoxSweep::kAskLibrary;
    if (answer == BoxSweep::kHit && hit.fraction > 0) {
      if (hit.fraction < m_closestHitFraction) {
        btCollisionWorld::LocalConvexResult result(object, nullptr, hit.normal, hit.point, hit.fraction);
        addSingleResult(result, true);
      }
    } else if (answer != BoxSweep::kMiss) {
      btCollisionWorld::objectQuerySingle(shape, from, to, object, object->getCollisionShape(),
                                          object->getWorldTransform(), *this, allowed);
    }
    return true;
  });
}
