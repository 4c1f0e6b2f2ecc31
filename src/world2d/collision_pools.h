#pragma once
// Pooled collision shapes and ghost objects of the 2D world: actor boxes and map collision
// objects take their shapes from these pools and give them back when they go, so that key
// changes and map rebuilds do not go to the general heap once the pools have grown.
#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionShapes/btBox2dShape.h>

// Shapes made with the given half extents (or radius) and collision margin 0.
btBox2dShape* NewPooledBox2dShape(const btVector3& halfExtents);
btBoxShape* NewPooledBoxShape(const btVector3& halfExtents);
btSphereShape* NewPooledSphereShape(btScalar radius);
// Returns a pooled shape to the pool of its type (box, sphere or box-2D); null is ignored.
void ReleasePooledShape(btCollisionShape* shape);

// A ghost object that tracks its overlaps, with no shape yet.
btPairCachingGhostObject* NewPooledGhostObject();
// Returns the object's shape to its pool, then the object; the object must be out of the
// collision world.
void ReleasePooledGhostObject(btPairCachingGhostObject* object);
