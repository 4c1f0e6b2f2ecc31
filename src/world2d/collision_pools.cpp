#include "world2d/collision_pools.h"

#include "core/ordered_pool.h"

#include <new>

namespace {

// One pool per type, made on first use and destroyed at exit; the first block holds 32.
template <class T>
COrderedPool& PoolOf() {
  // Blocks come from the heap's 16-byte alignment and chunks are whole multiples of the size.
  static_assert(alignof(T) <= 16, "pooled physics objects keep their alignment");
  static COrderedPool pool(sizeof(T), 32);
  return pool;
}

template <class T, class... Args>
T* NewPooled(Args&&... args) {
  void* chunk = PoolOf<T>().Malloc();
  return new (chunk) T(std::forward<Args>(args)...);
}

template <class T>
void DeletePooled(T* object) {
  object->~T();
  PoolOf<T>().Free(object);
}

}  // namespace

btBox2dShape* NewPooledBox2dShape(const btVector3& halfExtents) {
  btBox2dShape* shape = NewPooled<btBox2dShape>(halfExtents);
  shape->setMargin(0);
  return shape;
}

btBoxShape* NewPooledBoxShape(const btVector3& halfExtents) {
  btBoxShape* shape = NewPooled<btBoxShape>(halfExtents);
  shape->setMargin(0);
  return shape;
}

btSphereShape* NewPooledSphereShape(btScalar radius) {
  btSphereShape* shape = NewPooled<btSphereShape>(radius);
  shape->setMargin(0);
  return shape;
}

void ReleasePooledShape(btCollisionShape* shape) {
  if (!shape) return;
  switch (shape->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: DeletePooled(static_cast<btBoxShape*>(shape)); break;
    case SPHERE_SHAPE_PROXYTYPE: DeletePooled(static_cast<btSphereShape*>(shape)); break;
    case BOX_2D_SHAPE_PROXYTYPE: DeletePooled(static_cast<btBox2dShape*>(shape)); break;
    default: break;  // no pool makes other shapes: left to whoever made them
  }
}

btPairCachingGhostObject* NewPooledGhostObject() { return NewPooled<btPairCachingGhostObject>(); }

void ReleasePooledGhostObject(btPairCachingGhostObject* object) {
  if (!object) return;
  ReleasePooledShape(object->getCollisionShape());
  object->setCollisionShape(nullptr);
  DeletePooled(object);
}
