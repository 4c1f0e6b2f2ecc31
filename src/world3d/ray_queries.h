#pragma once
// The 3D world's two ray questions against its physics world: the closest body between two
// points with a group mask, and the terrain collision node and triangle under a ray.
#include <cstdint>

#include <btBulletDynamicsCommon.h>

class CollisionNode;

// The closest-hit ray callback that also keeps the hit triangle's index.
struct BTClosestRayResultCallbackWithIndex : btCollisionWorld::ClosestRayResultCallback {
  BTClosestRayResultCallbackWithIndex(const btVector3& from, const btVector3& to)
      : btCollisionWorld::ClosestRayResultCallback(from, to) {}
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override;
  int32_t triangleIndex = 0;
};

// Collision-group bits of the query masks.
enum : int32_t {
  kMaskCameraObstacle = 0x0004,
  kMaskCameraGround = 0x0040,
  kMaskFreeFlightPick = 0x0001,
  kMaskAttackContact = 0x7800,
  kMaskObjectQueries = 0x7801,
};

// The closest hit from `from` to `to` among bodies whose group meets mask; the outputs given
// are written only on a hit.
bool RayTestClosest(const btVector3& from, const CollisionNode* collisionRoot, float* distance, const btVector3& to,
                    int32_t mask, btVector3* point, btVector3* normal);
// The terrain collision node (group 0x40) the ray meets and the triangle it meets in it.
bool RayTestWithIndex(const btVector3& from, const CollisionNode* collisionRoot, CollisionNode** node,
                      const btVector3& to, int32_t* triangleIndex);
