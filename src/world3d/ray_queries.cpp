/*
 * Casts a ray through the physics world behind a collision root and reports the closest hit. Both
 * queries return false for a missing root, a missing world or a miss, and then leave the outputs
 * untouched. Each output pointer may be null when the caller does not want that value.
 */
#include "world3d/ray_queries.h"

#include "mesh/mesh_controller_ex.h"
#include "world3d/collision_node.h"

btScalar BTClosestRayResultCallbackWithIndex::addSingleResult(btCollisionWorld::LocalRayResult& result,
                                                              bool normalInWorldSpace) {
  // Bullet reports a hit here only when it is no farther than the best so far, so the last index
  // written is the closest one's.
  if (result.m_localShapeInfo) triangleIndex = result.m_localShapeInfo->m_triangleIndex;
  return btCollisionWorld::ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
}

bool RayTestClosest(const btVector3& from, const CollisionNode* collisionRoot, float* distance, const btVector3& to,
                    int32_t mask, btVector3* point, btVector3* normal) {
  if (!collisionRoot || !collisionRoot->dynamicsWorld) return false;
  btCollisionWorld::ClosestRayResultCallback callback(from, to);
  // With every group bit set, the choice of bodies is left to the query's mask and to the mask
  // each body carries.
  callback.m_collisionFilterGroup = -1;
  callback.m_collisionFilterMask = mask;
  collisionRoot->dynamicsWorld->rayTest(from, to, callback);
  if (!callback.hasHit()) return false;
  // The fraction runs from 0 at from to 1 at to: 0.25 on a ray 200 long gives a distance of 50.
  const float f = callback.m_closestHitFraction;
  if (distance) *distance = f * (to - from).length();
  if (point) *point = from * (1 - f) + to * f;
  if (normal) *normal = callback.m_hitNormalWorld;
  return true;
}

bool RayTestWithIndex(const btVector3& from, const CollisionNode* collisionRoot, CollisionNode** node,
                      const btVector3& to, int32_t* triangleIndex) {
  if (!collisionRoot || !collisionRoot->dynamicsWorld) return false;
  BTClosestRayResultCallbackWithIndex callback(from, to);
  callback.m_collisionFilterGroup = -1;
  callback.m_collisionFilterMask = 0x40;
  collisionRoot->dynamicsWorld->rayTest(from, to, callback);
  if (!callback.hasHit()) return false;
  if (node) {
    // The casts are unchecked: a body in group 0x40 must carry a BodyTag or null, and the tag's
    // owner must be a CMeshControllerNodeEx.
    const auto* tag = static_cast<const BodyTag*>(callback.m_collisionObject->getUserPointer());
    auto* owner = tag ? static_cast<CMeshControllerNodeEx*>(tag->owner) : nullptr;
    *node = CollisionNodeOf(owner);
  }
  if (triangleIndex) *triangleIndex = callback.triangleIndex;
  return true;
}
