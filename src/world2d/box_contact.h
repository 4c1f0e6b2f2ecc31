#pragma once
// The contact of two solid boxes in space (the box and box-2D shapes of the 2D world), worked
// out directly over their separating axes. Two boxes touch when no axis separates them; the
// contact is taken along the axis of least overlap, as the deepest penetration is.
#include <btBulletCollisionCommon.h>

struct BoxContactResult {
  // On the second box's surface, in the middle of the part the two share (of what their
  // extents along that face share, for boxes turned against each other).
  btVector3 pointOnB;
  btVector3 normalOnB;  // unit, from the second box towards the first
  btScalar depth = 0;   // overlap along the normal; 0 when the boxes only touch
};

// Half extents (margin included) of a box or box-2D shape; false for every other shape.
bool BoxHalfExtents(const btCollisionShape* shape, btVector3& half);

// Whether box A (transform, half extents) and box B touch or overlap; the contact goes to out.
bool BoxContact(const btTransform& a, const btVector3& halfA, const btTransform& b, const btVector3& halfB,
                BoxContactResult& out);
