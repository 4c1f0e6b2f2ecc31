#pragma once
// One collision box of an actor: a pooled ghost object with a box-2D shape, tagged with the
// actor, that follows a transform of the actor's controller through its key box's local
// placement.
#include "world2d/animation_data_2d.h"
#include "world2d/collision_pools.h"
#include "world2d/collision_tag.h"

class Actor2D;

class ActorHitObject {
 public:
  // A box of the actor at position `index` of its list, following `parent`.
  static ActorHitObject* Create(const btTransform* parent, int32_t index, Actor2D* actor);
  // Returns the shape, the ghost object and the box to their pools; the ghost object must be
  // out of the collision world.
  void Release();

  // Takes the key box's basis, its centre × scale as the local origin and its half extents ×
  // scale as the shape's scaling.
  void SetFromBox(const HitBox2D& box, const btVector3& scale);
  // World transform = parent × (localBasis, localOrigin).
  void UpdateTransform();

  const btTransform* parent = nullptr;
  btPairCachingGhostObject* object = nullptr;
  CollisionTag tag;
  btMatrix3x3 localBasis = btMatrix3x3::getIdentity();
  btVector3 localOrigin{0, 0, 0};

 private:
  ActorHitObject() = default;
  ~ActorHitObject() = default;
};
