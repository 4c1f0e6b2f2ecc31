#pragma once
// The query callbacks of the 2D collision world: the contact test of an actor's contact boxes
// and the convex sweeps of its body box.
#include <utility>
#include <vector>

#include "world2d/collision_world_2d.h"

// One contact reported to scripts: the point on the other object and the other tag's index.
struct ContactHit2D {
  float x, y, z;
  int32_t index;
};

// The hits of a contact test by the other object's tag, in the order of the tags' addresses, as
// an ordered map of them would hold them. Cleared, it keeps its storage for the next test, so
// that the contact test of every frame does not go to the heap.
class ContactHits2D {
 public:
  using Entry = std::pair<const CollisionTag*, std::vector<ContactHit2D>>;
  void Add(const CollisionTag* tag, const ContactHit2D& hit);
  void clear();
  size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  const Entry* begin() const { return entries_.data(); }
  const Entry* end() const { return entries_.data() + used_; }

 private:
  std::vector<Entry> entries_;  // the first used_ are in use; the others keep their storage
  size_t used_ = 0;
};

// Collects the contacts of one object, keyed by the other object's tag. Contacts with objects
// of the same owner, and with objects that carry no tag, are ignored.
class ContactCallback2D : public btCollisionWorld::ContactResultCallback {
 public:
  ContactCallback2D() { m_collisionFilterGroup = kAllFilterBits; }
  // The object tested next and the mask its contacts are filtered by.
  void Begin(const btCollisionObject* self, int32_t mask);
  // Objects whose contacts would be ignored are passed over before their contacts are worked
  // out: an actor's own world boxes lie inside its contact boxes, and finding the contacts of
  // two boxes that overlap that deeply is the dearest query of the frame.
  bool needsCollision(btBroadphaseProxy* proxy) const override;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* object0, int part0, int index0,
                           const btCollisionObjectWrapper* object1, int part1, int index1) override;

  // The contact test of the object given to Begin against everything in the world: the same
  // objects as the world's own contact test, with box pairs (all that actors and maps are
  // made of) worked out directly and other shapes by the physics library, one hit per pair.
  void Run(const CollisionWorld2D& world);

  ContactHits2D hits;

 private:
  void AddHit(const CollisionTag* tag, const btVector3& onOther);

  const btCollisionObject* self_ = nullptr;
  const CollisionTag* selfTag_ = nullptr;
};

// Closest hit of a convex sweep among objects whose group meets the mask, passing over the
// sweeping actor's own objects and, unless they are met from above, one-way platforms.
class SweepCallback2D final : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  SweepCallback2D(const btVector3& from, const btVector3& to, const void* selfOwner, int32_t mask);
  // Ground sweeps meet surfaces only from the front: a hit whose normal does not point
  // against the displacement is passed over.
  void SetFrontOnly(const btVector3& displacement);
  // The sweeping actor's own objects are passed over before the sweep meets them.
  bool needsCollision(btBroadphaseProxy* proxy) const override;
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override;

  // The sweep of `shape` from `from` to `to` through the world: a box turned only about z is
  // swept in closed form against the boxes of the cells it crosses, and against any other
  // shape by the library; other shapes are swept by the library's own sweep.
  void Run(const CollisionWorld2D& world, const btConvexShape* shape, const btTransform& from, const btTransform& to);

  int hitGroup = 0;  // the filter group of the closest accepted hit

 private:
  const void* selfOwner_;
  bool frontOnly_ = false;
  btVector3 displacement_{0, 0, 0};
};
