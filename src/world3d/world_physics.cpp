/*
 * Builds and tears down the Bullet world of the 3D scene and converts meshes and matrices into
 * what Bullet takes. Create needs the terrain's bounds, which GetTerrainBounds gathers from the
 * collision meshes, because the broadphase is sized once and cannot grow. Bodies then enter
 * through WorldDynamics3D, whose add methods refuse them when no handle is free. The triangle
 * arrays made here point into mesh data, and DestroyRigidBody later frees the array along with its
 * body.
 */
#include "world3d/world_physics.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "binding/script_error.h"
#include "mesh/material_ex.h"
#include "mesh/mesh.h"
#include "mesh/mesh_class_id.h"
#include "mesh/mesh_controller.h"
#include "mesh/resource_managers.h"
#include "world2d/collision_world_2d.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {

// The sweep turns every box corner into an integer place on its axes; a corner that is not a
// number (a body a script put at NaN, or physics that ran away) would be undefined there, so
// such a coordinate counts as the world's lowest, as minus infinity does.
class WorldBroadphase3D : public btAxisSweep3 {
 public:
  // The null pair cache makes the sweep create its own, and false keeps its raycast accelerator.
  WorldBroadphase3D(const btVector3& min, const btVector3& max, unsigned short handles)
      : btAxisSweep3(min, max, handles, nullptr, false) {}

  btBroadphaseProxy* createProxy(const btVector3& lo, const btVector3& hi, int shapeType, void* user, int group,
                                 int mask, btDispatcher* dispatcher) override {
    return btAxisSweep3::createProxy(Sane(lo), Sane(hi), shapeType, user, group, mask, dispatcher);
  }
  void setAabb(btBroadphaseProxy* proxy, const btVector3& lo, const btVector3& hi, btDispatcher* dispatcher) override {
    btAxisSweep3::setAabb(proxy, Sane(lo), Sane(hi), dispatcher);
  }

 private:
  btVector3 Sane(const btVector3& v) const {
    btVector3 out = v;
    for (int i = 0; i < 3; ++i)
      if (std::isnan(out[i])) out[i] = m_worldAabbMin[i];
    return out;
  }
};

}  // namespace

// Replaces an existing world, so bodies still in the old one must be alive when this is called.
// The parts are built in dependency order, since each later one holds raw pointers to earlier
// ones.
void WorldPhysics::Create(const btVector3& min, const btVector3& max) {
  Destroy();
  // This is a Bullet global, so it applies to every Bullet world in the process. Bullet calls it
  // only for objects flagged for a custom material callback.
  gContactAddedCallback = &CollisionCallbacks::ContactAddedCallback;
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 4096;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
  configuration = std::make_unique<btDefaultCollisionConfiguration>(info);
  dispatcher = std::make_unique<btCollisionDispatcher>(configuration.get());
  // Terrain spanning 0 to 5000 on an axis gives a sweep from -1000 to 6000 there.
  const btVector3 grow(1000, 1000, 1000);
  broadphase = std::make_unique<WorldBroadphase3D>(min - grow, max + grow, kMaxObjects);
  ghostPairCallback = std::make_unique<btGhostPairCallback>();
  // Without this callback ghost objects would not keep their lists of overlapping objects.
  broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(ghostPairCallback.get());
  solver = std::make_unique<btSequentialImpulseConstraintSolver>();
  world = std::make_unique<WorldDynamics3D>(dispatcher.get(), broadphase.get(), solver.get(), configuration.get());
  world->setGravity(btVector3(0, 0, -1960));
  world->getSolverInfo().m_solverMode = 260;
}

// The flag belongs to the world object, so a newly created world reports its first refusal again.
bool WorldDynamics3D::Refused() {
  if (FreeHandles() > 0) return false;
  if (!refusalSaid_)
    std::fprintf(stderr, "3D world: no room for more than %d objects in the physics world; the next are left out\n",
                 int(WorldPhysics::kMaxObjects));
  refusalSaid_ = true;
  return true;
}

// The sweep writes past its handle array when none is free; a rigid body refused must not
// reach the body lists either (the step would move it without a broadphase handle).
void WorldDynamics3D::addCollisionObject(btCollisionObject* object, int group, int mask) {
  if (!Refused()) btDiscreteDynamicsWorld::addCollisionObject(object, group, mask);
}

void WorldDynamics3D::addRigidBody(btRigidBody* body) {
  // Bullet's version calls the virtual addCollisionObject, which checks again. No handle is taken
  // in between, so both checks agree.
  if (!Refused()) btDiscreteDynamicsWorld::addRigidBody(body);
}

void WorldDynamics3D::addRigidBody(btRigidBody* body, int group, int mask) {
  if (!Refused()) btDiscreteDynamicsWorld::addRigidBody(body, group, mask);
}

int32_t WorldDynamics3D::FreeHandles() const {
  // The cast relies on Create passing an axis sweep as the broadphase. With 16000 handles in use,
  // 384 remain.
  return WorldPhysics::kMaxObjects - int32_t(static_cast<const btAxisSweep3*>(getBroadphase())->getNumHandles());
}

// Only checks and reserves nothing, so the caller must add its objects before others take the
// room. With 3 handles free, a count of 5 throws and a count of 3 passes.
void WorldPhysics::RequireRoom(const char* what, size_t count) const {
  if (!world) return;
  const int32_t free = world->FreeHandles();
  // A negative value would turn into a huge size_t and let any count pass, hence the clamp to 0.
  if (count <= size_t(std::max(free, 0))) return;
  char text[160];
  std::snprintf(text, sizeof text, "%s: the 3D physics world has room for %d more objects, not %zu (at most %d)", what,
                int(free), count, int(kMaxObjects));
  throw Sqrat::ScriptError(text);
}

// The world goes first because its destructor still uses the broadphase and dispatcher to clean up
// remaining objects. It does not delete the bodies. Calling this again on empty pointers does
// nothing.
void WorldPhysics::Destroy() {
  world.reset();
  solver.reset();
  broadphase.reset();
  ghostPairCallback.reset();
  dispatcher.reset();
  configuration.reset();
}

// Visits the node, its later siblings and all their children. It only widens the box, so the
// caller must seed min and max; without a collision mesh they stay as they were.
void GetTerrainBounds(const CMeshControllerNode* node, btVector3& min, btVector3& max) {
  for (; node; node = node->nextSibling) {
    const CMesh* mesh = node->SourceMesh();
    if (mesh && (mesh->nodeFlags & 0x20) != 0) {
      // Rotation can make any corner the outermost one, so all are transformed.
      for (const D3DXVECTOR3& corner : mesh->boxCorners) {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &corner, &node->worldMatrix);
        min.setMin(btVector3(p.x, p.y, p.z));
        max.setMax(btVector3(p.x, p.y, p.z));
      }
    }
    GetTerrainBounds(node->firstChild, min, max);
  }
}

// Does not take the body out of a world, so that must happen first. The shape must not be shared
// with another body, since it is deleted here.
void DestroyRigidBody(btRigidBody* body) {
  if (!body) return;
  btCollisionShape* shape = body->getCollisionShape();
  if (auto* compound = dynamic_cast<btCompoundShape*>(shape)) {
    // Bullet fills a removed slot with the last child, so going from the end leaves the remaining
    // indices valid.
    for (int i = compound->getNumChildShapes() - 1; i >= 0; --i) {
      btCollisionShape* child = compound->getChildShape(i);
      compound->removeChildShapeByIndex(i);
      delete child;
    }
  } else if (auto* mesh = dynamic_cast<btTriangleMeshShape*>(shape)) {
    delete mesh->getMeshInterface();
  }
  delete shape;
  delete body->getMotionState();
  delete body;
}

btTransform ToTransform(const D3DXMATRIX& m) {
  // D3DX multiplies row vectors and Bullet column vectors, so the rotation is transposed: _12
  // lands in row 1, column 0.
  btMatrix3x3 basis(m._11, m._21, m._31, m._12, m._22, m._32, m._13, m._23, m._33);
  return btTransform(basis, btVector3(m._41, m._42, m._43));
}

D3DXMATRIX ToMatrix(const btTransform& t) {
  const btMatrix3x3& b = t.getBasis();
  const btVector3& o = t.getOrigin();
  D3DXMATRIX m;
  m._11 = b[0][0], m._12 = b[1][0], m._13 = b[2][0], m._14 = 0;
  m._21 = b[0][1], m._22 = b[1][1], m._23 = b[2][1], m._24 = 0;
  m._31 = b[0][2], m._32 = b[1][2], m._33 = b[2][2], m._34 = 0;
  m._41 = o.x(), m._42 = o.y(), m._43 = o.z(), m._44 = 1;
  return m;
}

btTriangleIndexVertexArray* MakeTriangleArray(const CMesh& mesh, const btVector3& scaling) {
  // Leftover indices are dropped: 7 indices give 2 triangles. The mesh must outlive the array, and
  // its vectors must not reallocate meanwhile.
  if (mesh.indices.size() < 3 || mesh.positions.empty()) return nullptr;
  btIndexedMesh part;
  part.m_numTriangles = int(mesh.indices.size() / 3);
  part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(mesh.indices.data());
  part.m_triangleIndexStride = 3 * sizeof(uint32_t);
  part.m_indexType = PHY_INTEGER;
  part.m_numVertices = int(mesh.positions.size());
  part.m_vertexBase = reinterpret_cast<const unsigned char*>(mesh.positions.data());
  part.m_vertexStride = sizeof(D3DXVECTOR3);
  part.m_vertexType = PHY_FLOAT;
  auto* array = new btTriangleIndexVertexArray;
  // addIndexedMesh overwrites the part's index type with its own argument, so the type is passed
  // here too.
  array->addIndexedMesh(part, PHY_INTEGER);
  array->setScaling(scaling);
  return array;
}

const std::vector<uint8_t>& BuildTriangleAttributes(CMesh& mesh, const std::vector<Handle>& materials) {
  const size_t triangles = mesh.indices.size() / 3;
  if (!mesh.triangleAttributes.empty() || triangles == 0) return mesh.triangleAttributes;
  // Filling with zeros first also marks the mesh as built, so later calls return this result even
  // if they bring other materials.
  mesh.triangleAttributes.assign(triangles, 0);
  if (mesh.materialNames.empty()) return mesh.triangleAttributes;
  for (const CAttribute* subset : mesh.attributes) {
    if (!subset || subset->materialIndices.empty() || subset->startIndex < 0 || subset->primitiveCount <= 0) continue;
    const int32_t index = subset->materialIndices.front();
    if (index < 0 || size_t(index) >= materials.size() || materials[size_t(index)].IsNull()) continue;
    const auto* material = dynamic_cast<const CMaterialEx*>(CMaterialManager::Get(materials[size_t(index)]));
    if (!material) continue;
    // Subsets that run past the index data are cut at its end.
    const size_t first = size_t(subset->startIndex) / 3;
    // With startIndex 30, primitiveCount 10 and 15 triangles in the mesh, triangles 10 to 14 are
    // set. Where subsets overlap, the later one wins.
    const size_t last = std::min(triangles, first + size_t(subset->primitiveCount));
    for (size_t t = first; t < last; ++t) mesh.triangleAttributes[t] = uint8_t(material->collisionAttr & 0xFF);
  }
  return mesh.triangleAttributes;
}

// A row (0, 3, 4) gives 5. Lengths carry no sign, so mirroring does not show in the result.
D3DXVECTOR3 RowScale(const D3DXMATRIX& m) {
  auto len = [](float a, float b, float c) {
    float l = std::sqrt(a * a + b * b + c * c);
    return l > 0 ? l : 1.0f;  // a degenerate axis keeps unit scale rather than dividing by 0
  };
  return {len(m._11, m._12, m._13), len(m._21, m._22, m._23), len(m._31, m._32, m._33)};
}
