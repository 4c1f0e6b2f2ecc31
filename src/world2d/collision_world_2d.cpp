#include "world2d/collision_world_2d.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>

#include <atomic>

#include "script/value_classes.h"

namespace {
// Tree passes a frame: enough to keep up with every actor box moving each frame.
constexpr int kTidyPasses = 64;

// Cells of the proxy grid: a few map chips or actor boxes wide.
constexpr btScalar kGridCell = 64;

// The sweep-and-prune broadphase with its ray tree in reach, keeping the proxy grid up to date.
class AxisSweep2D : public btAxisSweep3 {
 public:
  AxisSweep2D(const btVector3& worldMin, const btVector3& worldMax, unsigned short maxHandles, ProxyGrid2D* grid)
      : btAxisSweep3(worldMin, worldMax, maxHandles, nullptr, false), grid_(grid) {}
  btDbvtBroadphase* RayTree() const { return m_raycastAccelerator; }

  btBroadphaseProxy* createProxy(const btVector3& lo, const btVector3& hi, int shapeType, void* user, int group,
                                 int mask, btDispatcher* dispatcher) override {
    btBroadphaseProxy* proxy = btAxisSweep3::createProxy(lo, hi, shapeType, user, group, mask, dispatcher);
    if (proxy) grid_->Insert(proxy, lo, hi);
    return proxy;
  }
  void destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override {
    grid_->Remove(proxy);
    btAxisSweep3::destroyProxy(proxy, dispatcher);
  }
  void setAabb(btBroadphaseProxy* proxy, const btVector3& lo, const btVector3& hi, btDispatcher* dispatcher) override {
    btAxisSweep3::setAabb(proxy, lo, hi, dispatcher);
    grid_->Move(proxy, lo, hi);
  }

 private:
  ProxyGrid2D* grid_;
};
}  // namespace

namespace {
uint32_t NewVersion() {
  static std::atomic<uint32_t> last{0};
  return ++last;
}
}  // namespace

CollisionDynamicsWorld2D::CollisionDynamicsWorld2D(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                                                   btConstraintSolver* solver, btCollisionConfiguration* configuration)
    : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration), fixedVersion(NewVersion()) {}

void CollisionDynamicsWorld2D::Noted(const btCollisionObject* object, int group) {
  const CollisionTag* tag = TagOf(object);
  if (tag && tag->kind == CollisionTag::kActorBox) movingGroups |= group;
  else fixedVersion = NewVersion();
}

void CollisionDynamicsWorld2D::addCollisionObject(btCollisionObject* object, int group, int mask) {
  Noted(object, group);
  btDiscreteDynamicsWorld::addCollisionObject(object, group, mask);
}

void CollisionDynamicsWorld2D::removeCollisionObject(btCollisionObject* object) {
  Noted(object, 0);
  btDiscreteDynamicsWorld::removeCollisionObject(object);
}

bool CollisionCallbacks::ContactAddedCallback(btManifoldPoint&, const btCollisionObjectWrapper* object0, int, int,
                          const btCollisionObjectWrapper* object1, int, int) {
  const CollisionTag* tag0 = object0 ? TagOf(object0->getCollisionObject()) : nullptr;
  const CollisionTag* tag1 = object1 ? TagOf(object1->getCollisionObject()) : nullptr;
  return (tag0 ? tag0->owner : nullptr) != (tag1 ? tag1->owner : nullptr);
}

void CollisionWorld2D::CreateCollisionWorld2D() {
  ReleaseCollisionWorld2D();
  gContactProcessedCallback = nullptr;
  gContactAddedCallback = &CollisionCallbacks::ContactAddedCallback;

  btDefaultCollisionConstructionInfo info;
  info.m_persistentManifoldPool = nullptr;
  info.m_collisionAlgorithmPool = nullptr;
  info.m_defaultMaxPersistentManifoldPoolSize = 4096;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
  info.m_useEpaPenetrationAlgorithm = 1;
  collisionConfiguration = new btDefaultCollisionConfiguration(info);
  dispatcher = new btCollisionDispatcher(collisionConfiguration);
  const btVector3 worldMin(-2000, -2000, -100), worldMax(12000, 12000, 100);
  proxyGrid = new ProxyGrid2D(worldMin, worldMax, kGridCell);
  broadphase = new AxisSweep2D(worldMin, worldMax, 16384, proxyGrid);
  ghostPairCallback = new btGhostPairCallback();
  broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(ghostPairCallback);
  solver = new btSequentialImpulseConstraintSolver();
  collisionWorld = new CollisionDynamicsWorld2D(dispatcher, broadphase, solver, collisionConfiguration);
  collisionWorld->setGravity(btVector3(0, 0, 0));
}

void CollisionWorld2D::ReleaseCollisionWorld2D() {
  delete collisionWorld;
  collisionWorld = nullptr;
  delete solver;
  solver = nullptr;
  // The pair cache must not call the ghost callback after it is gone.
  if (broadphase) broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(nullptr);
  delete broadphase;
  broadphase = nullptr;
  delete ghostPairCallback;
  ghostPairCallback = nullptr;
  delete proxyGrid;
  proxyGrid = nullptr;
  delete dispatcher;
  dispatcher = nullptr;
  delete collisionConfiguration;
  collisionConfiguration = nullptr;
}

bool CollisionWorld2D::RayTest(btVector3* hitPosition, const btVector3& from, const btVector3& to,
                               int32_t mask) const {
  if (!collisionWorld) return false;
  btCollisionWorld::ClosestRayResultCallback callback(from, to);
  callback.m_collisionFilterGroup = kAllFilterBits;
  callback.m_collisionFilterMask = Filter16(mask);
  collisionWorld->rayTest(from, to, callback);
  if (!callback.hasHit()) return false;
  if (hitPosition) *hitPosition = callback.m_hitPointWorld;
  return true;
}

bool CollisionWorld2D::RayTest(NamespaceGlobal::SqVector3* hitPosition, const NamespaceGlobal::SqVector3* from,
                               const NamespaceGlobal::SqVector3* to, int32_t mask) const {
  // A missing end point is read as the origin, as a fresh Vector3 would be.
  btVector3 a = from ? btVector3(from->x, from->y, from->z) : btVector3(0, 0, 0);
  btVector3 b = to ? btVector3(to->x, to->y, to->z) : btVector3(0, 0, 0);
  btVector3 hit;
  if (!RayTest(&hit, a, b, mask)) return false;
  if (hitPosition) hitPosition->x = hit.x(), hitPosition->y = hit.y(), hitPosition->z = hit.z();
  return true;
}

void CollisionWorld2D::TidyRayTree() {
  if (!broadphase) return;
  auto* tree = static_cast<AxisSweep2D*>(broadphase)->RayTree();
  if (!tree) return;
  tree->m_sets[0].optimizeIncremental(kTidyPasses);
  tree->m_sets[1].optimizeIncremental(kTidyPasses);
}
