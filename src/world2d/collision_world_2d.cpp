/*
 * Builds and takes down the physics world that answers 2D queries, and casts rays through it. An
 * object being added is checked for a free handle, noted as fixed or moving, then given to the
 * sweep-and-prune broadphase, which also enters its proxy in a cell grid. A ray passes from
 * RayTest through the physics library to that broadphase, where the grid supplies the candidates.
 * Sweep and grid must hold the same proxies, and an object's tag must be set before it is added.
 */
#include "world2d/collision_world_2d.h"

#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "binding/script_error.h"
#include "binding/value_types.h"

namespace {
// Cells of the proxy grid: a few map chips or actor boxes wide.
constexpr btScalar kGridCell = 64;

// The sweep-and-prune broadphase keeping the proxy grid up to date, which answers its ray and
// bounds queries in place of the tree the broadphase would otherwise keep for them: a tree
// that every move of an actor box moved as well.
class AxisSweep2D : public btAxisSweep3 {
 public:
  // The null pair cache makes the base class create its own, and the final true turns off its
  // tree. The grid is borrowed and must outlive this object.
  AxisSweep2D(const btVector3& worldMin, const btVector3& worldMax, unsigned short maxHandles, ProxyGrid2D* grid)
      : btAxisSweep3(worldMin, worldMax, maxHandles, nullptr, true), grid_(grid) {}

  // The sweep keeps one handle more than it was asked for (its sentinel, handle 0).
  int32_t FreeHandles() const { return int32_t(m_maxHandles) - 1 - int32_t(m_numHandles); }

  btBroadphaseProxy* createProxy(const btVector3& lo, const btVector3& hi, int shapeType, void* user, int group,
                                 int mask, btDispatcher* dispatcher) override {
    btBroadphaseProxy* proxy = btAxisSweep3::createProxy(lo, hi, shapeType, user, group, mask, dispatcher);
    if (proxy) grid_->Insert(proxy, lo, hi);
    return proxy;
  }
  void destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override {
    // Taken out of the grid while the proxy is still valid; the base class then frees its handle
    // for reuse.
    grid_->Remove(proxy);
    btAxisSweep3::destroyProxy(proxy, dispatcher);
  }
  void setAabb(btBroadphaseProxy* proxy, const btVector3& lo, const btVector3& hi, btDispatcher* dispatcher) override {
    btAxisSweep3::setAabb(proxy, lo, hi, dispatcher);
    grid_->Move(proxy, lo, hi);
  }
  // The proxies whose bounds, grown by the cast shape's bounds about its origin, the ray from
  // `from` to `to` crosses, as the tree's walk culls them.
  void rayTest(const btVector3& from, const btVector3& to, btBroadphaseRayCallback& callback,
               const btVector3& aabbMin = btVector3(0, 0, 0), const btVector3& aabbMax = btVector3(0, 0, 0)) override {
    // The grid is asked for the box around the whole ray, grown by the cast shape: from (100, 0)
    // to (300, 50) with a shape reaching 10 each way, that is (90, -10) to (310, 60).
    btVector3 lo = from, hi = from;
    lo.setMin(to);
    hi.setMax(to);
    grid_->Query(lo + aabbMin, hi + aabbMax, [&](btBroadphaseProxy* proxy) {
      btVector3 bounds[2];
      grid_->Bounds(proxy, bounds[0], bounds[1]);
      // Growing the target by the opposite sides of the cast shape lets that shape be tested as a
      // point: bounds of 100 to 132 and a shape of -10 to 10 give 90 to 142.
      bounds[0] -= aabbMax;
      bounds[1] -= aabbMin;
      btScalar along = 1;
      if (btRayAabb2(from, callback.m_rayDirectionInverse, callback.m_signs, bounds, along, 0, callback.m_lambda_max))
        callback.process(proxy);
      return true;
    });
  }
  void aabbTest(const btVector3& lo, const btVector3& hi, btBroadphaseAabbCallback& callback) override {
    grid_->Query(lo, hi, [&](btBroadphaseProxy* proxy) {
      callback.process(proxy);
      return true;
    });
  }

 private:
  ProxyGrid2D* grid_;
};
}  // namespace

namespace {
// One counter serves all worlds of the process, so an answer kept from a released world does not
// match its successor's version until the 32 bits wrap.
uint32_t NewVersion() {
  static std::atomic<uint32_t> last{0};
  return ++last;
}
}  // namespace

CollisionDynamicsWorld2D::CollisionDynamicsWorld2D(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                                                   btConstraintSolver* solver, btCollisionConfiguration* configuration)
    : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration), fixedVersion(NewVersion()) {}

// An object without a tag counts as fixed. Removal passes group 0, which clears nothing, so a
// group that once held an actor box stays marked. Boxes in groups 2 and 4 give 6, which a query
// with mask 1 does not meet.
void CollisionDynamicsWorld2D::Noted(const btCollisionObject* object, int group) {
  const CollisionTag* tag = TagOf(object);
  if (tag && tag->kind == CollisionTag::kActorBox) movingGroups |= group;
  else fixedVersion = NewVersion();
}

void CollisionDynamicsWorld2D::addCollisionObject(btCollisionObject* object, int group, int mask) {
  // The sweep writes past its handle array when none is free.
  if (FreeHandles() <= 0) {
    if (!refusalSaid_)
      std::fprintf(stderr, "2D collision world: no room for more than %d objects; the next are left out\n",
                   int(CollisionWorld2D::kMaxObjects));
    refusalSaid_ = true;
    return;
  }
  // Noted after the refusal above, so that an object left out changes neither the version nor the
  // groups.
  Noted(object, group);
  btDiscreteDynamicsWorld::addCollisionObject(object, group, mask);
}

// The cast holds because CreateCollisionWorld2D gives the world an AxisSweep2D; a world built on
// another broadphase would break it.
int32_t CollisionDynamicsWorld2D::FreeHandles() const {
  return static_cast<const AxisSweep2D*>(getBroadphase())->FreeHandles();
}

void CollisionWorld2D::RequireRoom(const char* what, size_t count) const {
  const int32_t free = FreeHandles();
  // A negative number would turn huge as a size_t, hence the floor of 0. A count of 0 passes even
  // without a world.
  if (count <= size_t(std::max(free, 0))) return;
  char text[160];
  std::snprintf(text, sizeof text, "%s: the 2D collision world has room for %d more objects, not %zu (at most %d)", what,
                int(free), count, int(kMaxObjects));
  throw Sqrat::ScriptError(text);
}

void CollisionDynamicsWorld2D::removeCollisionObject(btCollisionObject* object) {
  Noted(object, 0);
  btDiscreteDynamicsWorld::removeCollisionObject(object);
}

bool CollisionCallbacks::ContactAddedCallback(btManifoldPoint&, const btCollisionObjectWrapper* object0, int, int,
                          const btCollisionObjectWrapper* object1, int, int) {
  // A missing wrapper, a missing tag and a null owner all compare as null, so two untagged objects
  // give false.
  const CollisionTag* tag0 = object0 ? TagOf(object0->getCollisionObject()) : nullptr;
  const CollisionTag* tag1 = object1 ? TagOf(object1->getCollisionObject()) : nullptr;
  return (tag0 ? tag0->owner : nullptr) != (tag1 ? tag1->owner : nullptr);
}

void CollisionWorld2D::CreateCollisionWorld2D() {
  ReleaseCollisionWorld2D();
  // Both callbacks are globals of the physics library: they hold for its other worlds too, and
  // releasing this one leaves them set.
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
  // The sweep stores bounds as 16-bit numbers spread over this box, so a larger box makes them
  // coarser; positions beyond it are clamped to its border.
  const btVector3 worldMin(-2000, -2000, -100), worldMax(12000, 12000, 100);
  proxyGrid = new ProxyGrid2D(worldMin, worldMax, kGridCell);
  broadphase = new AxisSweep2D(worldMin, worldMax, kMaxObjects, proxyGrid);
  // Without this callback the pair-caching ghost objects would not be told of their overlaps.
  ghostPairCallback = new btGhostPairCallback();
  broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(ghostPairCallback);
  solver = new btSequentialImpulseConstraintSolver();
  collisionWorld = new CollisionDynamicsWorld2D(dispatcher, broadphase, solver, collisionConfiguration);
  collisionWorld->setGravity(btVector3(0, 0, 0));
}

void CollisionWorld2D::ReleaseCollisionWorld2D() {
  // The world goes first: its destructor hands back leftover proxies through the broadphase, which
  // reaches into the grid, so both must still exist then.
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
  // The ray belongs to all groups, so the object's group against the mask decides. Filter16 keeps
  // the low 16 bits: 0x10002 filters as 2.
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
