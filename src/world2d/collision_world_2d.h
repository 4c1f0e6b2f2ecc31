#pragma once
// The collision world of a 2D world: a physics world used only for queries in the screen
// plane (actor boxes and map collision objects are ghost or plain collision objects in it;
// nothing is simulated). It answers contact tests, convex sweeps and ray tests.
#include <memory>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include "world2d/collision_tag.h"
#include "world2d/proxy_grid_2d.h"

namespace NamespaceGlobal {
struct SqVector3;
}

// The dynamics world of a 2D world, noting what comes and goes: every object but an actor's
// box stays where it was put, so its coming or going changes `fixedVersion` (a number never
// given twice); actor boxes, which move every frame, add their filter groups to
// `movingGroups`. A query whose mask meets no moving group can keep its answer for as long
// as `fixedVersion` stays.
class CollisionDynamicsWorld2D : public btDiscreteDynamicsWorld {
 public:
  CollisionDynamicsWorld2D(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                           btConstraintSolver* solver, btCollisionConfiguration* configuration);
  // An object that finds no free broadphase handle stays out of the world (it has no
  // broadphase handle then); the first such refusal of a world is said on stderr.
  void addCollisionObject(btCollisionObject* object, int group, int mask) override;
  void removeCollisionObject(btCollisionObject* object) override;
  // Objects that can still be added.
  int32_t FreeHandles() const;

  uint32_t fixedVersion;
  int movingGroups = 0;

 private:
  void Noted(const btCollisionObject* object, int group);
  bool refusalSaid_ = false;
};

class CollisionWorld2D {
 public:
  CollisionWorld2D() = default;
  ~CollisionWorld2D() { ReleaseCollisionWorld2D(); }
  CollisionWorld2D(const CollisionWorld2D&) = delete;
  CollisionWorld2D& operator=(const CollisionWorld2D&) = delete;

  // Builds the world (a built one is released first) and installs the contact-added callback.
  void CreateCollisionWorld2D();
  // Deletes the world's parts, last made first; the objects in it must have been taken out.
  void ReleaseCollisionWorld2D();
  bool IsCreated() const { return collisionWorld != nullptr; }
  // Objects that can still be added (the broadphase has a fixed number of handles): 0 when
  // the world is not made.
  int32_t FreeHandles() const { return collisionWorld ? collisionWorld->FreeHandles() : 0; }
  // Raises the script error of `what` (a script method) when `count` more objects find no room.
  void RequireRoom(const char* what, size_t count) const;

  // The most objects the world holds at once.
  static constexpr int32_t kMaxObjects = 16384;

  // Closest hit of the ray from `from` to `to` among objects whose group meets mask; the hit
  // point goes to hitPosition when one is given.
  bool RayTest(btVector3* hitPosition, const btVector3& from, const btVector3& to, int32_t mask) const;
  // The script method World2D.RayTest: hitPosition may be null.
  bool RayTest(NamespaceGlobal::SqVector3* hitPosition, const NamespaceGlobal::SqVector3* from,
               const NamespaceGlobal::SqVector3* to, int32_t mask) const;

  btDefaultCollisionConfiguration* collisionConfiguration = nullptr;
  btCollisionDispatcher* dispatcher = nullptr;
  btAxisSweep3* broadphase = nullptr;
  ProxyGrid2D* proxyGrid = nullptr;  // the broadphase's proxies by cell, for its ray and bounds queries
  btGhostPairCallback* ghostPairCallback = nullptr;
  btSequentialImpulseConstraintSolver* solver = nullptr;
  CollisionDynamicsWorld2D* collisionWorld = nullptr;
};

// The process-wide contact-added callback shared with the 3D world: whether the two objects'
// user records name different owners. It changes nothing. (Its own namespace: the physics
// library names its callback type the same.)
namespace CollisionCallbacks {
bool ContactAddedCallback(btManifoldPoint& cp, const btCollisionObjectWrapper* object0, int part0, int index0,
                          const btCollisionObjectWrapper* object1, int part1, int index1);
}
// The tag of a collision object, or null when it carries none.
inline const CollisionTag* TagOf(const btCollisionObject* object) {
  return object ? static_cast<const CollisionTag*>(object->getUserPointer()) : nullptr;
}
