#pragma once
// The 3D world's rigid-body physics: a discrete dynamics world sized once from the terrain's
// collision meshes, z up, and the helpers every body maker shares.
#include <cstdint>
#include <memory>
#include <vector>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include "core/handle.h"
#include "platform/gfx/d3dx9math.h"

class CMeshControllerNode;

// The dynamics world of the 3D world. Its broadphase has a fixed number of handles: a body or
// object that finds none free stays out of the world (without a broadphase handle, as every
// remover expects of an object not in it); the first such refusal is said on stderr.
class WorldDynamics3D : public btDiscreteDynamicsWorld {
 public:
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
  void addCollisionObject(btCollisionObject* object, int group, int mask) override;
  void addRigidBody(btRigidBody* body) override;
  void addRigidBody(btRigidBody* body, int group, int mask) override;
  // Objects that can still be added.
  int32_t FreeHandles() const;

 private:
  bool Refused();
  bool refusalSaid_ = false;
};

struct WorldPhysics {
  WorldPhysics() = default;
  ~WorldPhysics() { Destroy(); }
  WorldPhysics(const WorldPhysics&) = delete;
  WorldPhysics& operator=(const WorldPhysics&) = delete;

  // Builds the members over the box (min, max) grown by 1000 units on every side.
  void Create(const btVector3& min, const btVector3& max);
  // Deletes world, solver, broadphase, ghost-pair callback, dispatcher and configuration.
  void Destroy();
  // Raises the script error of `what` (a script method) when the world is made and has no room
  // for `count` more objects.
  void RequireRoom(const char* what, size_t count) const;

  // The most objects the world holds at once.
  static constexpr int32_t kMaxObjects = 16384;

  std::unique_ptr<btDefaultCollisionConfiguration> configuration;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btAxisSweep3> broadphase;
  std::unique_ptr<btGhostPairCallback> ghostPairCallback;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<WorldDynamics3D> world;
};

// Extends (min, max) by the world-space box corners of every collision mesh (node flag 0x20)
// of the tree under node.
void GetTerrainBounds(const CMeshControllerNode* node, btVector3& min, btVector3& max);

// Deletes a body with its shape (a compound's children first, a triangle mesh's own index
// array) and its motion state. Nothing for null.
void DestroyRigidBody(btRigidBody* body);

class CMesh;
// A triangle index/vertex array over the mesh's own index and position data (not copied),
// with the given local scaling. Null when the mesh keeps no triangles.
btTriangleIndexVertexArray* MakeTriangleArray(const CMesh& mesh, const btVector3& scaling);
// The mesh's per-triangle attribute bytes, built on first use: for each subset's triangles
// the low byte of the collisionAttr of the material its first material index names among
// the node's material handles; 0 for a subset without a loaded material.
const std::vector<uint8_t>& BuildTriangleAttributes(CMesh& mesh, const std::vector<Handle>& materials);
// The lengths of a matrix's first three rows (a degenerate axis counts as 1).
platform::D3DXVECTOR3 RowScale(const platform::D3DXMATRIX& m);

// A D3DX matrix (row vectors) as a rigid transform; the rows must be unscaled.
btTransform ToTransform(const platform::D3DXMATRIX& m);
platform::D3DXMATRIX ToMatrix(const btTransform& t);
