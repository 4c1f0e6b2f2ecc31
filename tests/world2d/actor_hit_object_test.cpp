// Actor boxes as pooled ghost objects in the collision world: placement from a key box under
// a mirrored parent, overlap tracking, and the pools' return of shapes and objects.
#include <gtest/gtest.h>

#include "world2d/actor_hit_object.h"
#include "world2d/collision_world_2d.h"

namespace {

HitBox2D Box(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  HitBox2D box;
  box.halfExtents = btVector3((right - left + 1) * 0.5f, (bottom - top + 1) * 0.5f, 1);
  box.transform.setOrigin(btVector3((left + right + 1) * 0.5f, (top + bottom + 1) * 0.5f, 0));
  return box;
}

TEST(ActorHitObjectTest, FollowsItsParentAndIsFoundInTheWorld) {
  CollisionWorld2D world;
  world.CreateCollisionWorld2D();
  int actor = 0;
  // A mirrored actor at (100, 50).
  btTransform parent(btMatrix3x3(-1, 0, 0, 0, 1, 0, 0, 0, 1), btVector3(100, 50, 0));
  ActorHitObject* hit = ActorHitObject::Create(&parent, 2, reinterpret_cast<Actor2D*>(&actor));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(TagOf(hit->object)->kind, CollisionTag::kActorBox);
  EXPECT_EQ(TagOf(hit->object)->index, 2);
  EXPECT_EQ(TagOf(hit->object)->owner, &actor);

  hit->SetFromBox(Box(0, 0, 9, 19), btVector3(2, 1, 1));  // 20 × 20 once scaled
  hit->UpdateTransform();
  EXPECT_FLOAT_EQ(hit->object->getWorldTransform().getOrigin().x(), 90);
  EXPECT_FLOAT_EQ(hit->object->getWorldTransform().getOrigin().y(), 60);
  world.collisionWorld->addCollisionObject(hit->object, 1, -1);

  btVector3 at;
  ASSERT_TRUE(world.RayTest(&at, btVector3(0, 60, 0), btVector3(200, 60, 0), 1));
  EXPECT_NEAR(at.x(), 80, 1e-3);

  // A second ghost overlapping the first: the ghost pair callback tracks it.
  btTransform other(btMatrix3x3::getIdentity(), btVector3(95, 60, 0));
  ActorHitObject* touching = ActorHitObject::Create(&other, 0, nullptr);
  touching->SetFromBox(Box(0, 0, 3, 3), btVector3(1, 1, 1));
  touching->UpdateTransform();
  world.collisionWorld->addCollisionObject(touching->object, 2, -1);
  EXPECT_EQ(hit->object->getNumOverlappingObjects(), 1);

  for (ActorHitObject* h : {hit, touching}) {
    world.collisionWorld->removeCollisionObject(h->object);
    h->Release();
  }
  EXPECT_FALSE(world.RayTest(&at, btVector3(0, 60, 0), btVector3(200, 60, 0), -1));
}

TEST(CollisionPoolsTest, ShapesGoBackToThePoolOfTheirType) {
  btBox2dShape* box2d = NewPooledBox2dShape(btVector3(1, 2, 1));
  btBoxShape* box = NewPooledBoxShape(btVector3(3, 4, 5));
  btSphereShape* sphere = NewPooledSphereShape(6);
  EXPECT_EQ(box2d->getMargin(), 0);
  EXPECT_EQ(box->getShapeType(), BOX_SHAPE_PROXYTYPE);
  EXPECT_FLOAT_EQ(box->getHalfExtentsWithMargin().z(), 5);
  EXPECT_FLOAT_EQ(sphere->getRadius(), 6);
  for (const void* p : {static_cast<const void*>(box2d), static_cast<const void*>(box), static_cast<const void*>(sphere)})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(btVector3), 0u);  // the physics types' alignment holds
  ReleasePooledShape(box2d);
  ReleasePooledShape(box);
  ReleasePooledShape(sphere);
  ReleasePooledShape(nullptr);
  // A returned chunk is handed out again.
  btSphereShape* again = NewPooledSphereShape(1);
  EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(sphere));
  ReleasePooledShape(again);

  btPairCachingGhostObject* ghost = NewPooledGhostObject();
  ghost->setCollisionShape(NewPooledBoxShape(btVector3(1, 1, 1)));
  ReleasePooledGhostObject(ghost);  // its shape goes with it
  ReleasePooledGhostObject(nullptr);
}

}  // namespace
