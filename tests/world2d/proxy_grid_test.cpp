// The 2D collision world's broadphase answers ray and bounds tests from its proxy grid: the
// same answers as a world whose broadphase walks a tree, for random rays, library sweeps and
// bounds over a scene of chips and actor boxes, some of them moved, some taken out again.
#include <gtest/gtest.h>

#include <BulletCollision/CollisionShapes/btBox2dShape.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "world2d/collision_world_2d.h"

namespace {

// Keeps two collision worlds with the same content, one on the grid and one on Bullet's
// btDbvtBroadphase, so that each query can be put to both and the answers compared.
class ProxyGridTest : public ::testing::Test {
 protected:
  // One object in each world, the same shape and place.
  struct Twin {
    // Shared by both objects, which hold it by raw pointer; the twin must outlive their stay in
    // the worlds.
    std::unique_ptr<btBoxShape> shape;
    // Two objects are needed because a btCollisionObject has room for one broadphase handle only.
    btCollisionObject ours, tree;
    // Position in twins, the identity by which hits from the two worlds are compared, as their
    // object pointers differ.
    int index = 0;
  };
  void SetUp() override {
    world.CreateCollisionWorld2D();
    configuration = std::make_unique<btDefaultCollisionConfiguration>();
    dispatcher = std::make_unique<btCollisionDispatcher>(configuration.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    reference = std::make_unique<btCollisionWorld>(dispatcher.get(), broadphase.get(), configuration.get());
  }
  void TearDown() override {
    // Objects leave their worlds while both still exist. A null handle marks one that the test has
    // already removed.
    for (auto& twin : twins) {
      if (twin->ours.getBroadphaseHandle()) world.collisionWorld->removeCollisionObject(&twin->ours);
      if (twin->tree.getBroadphaseHandle()) reference->removeCollisionObject(&twin->tree);
    }
    // The reference world uses its dispatcher, broadphase and configuration by raw pointer, so it
    // goes before them.
    reference.reset();
    world.ReleaseCollisionWorld2D();
  }
  Twin& Add(float x, float y, float halfX, float halfY, float degrees) {
    auto twin = std::make_unique<Twin>();
    twin->index = int(twins.size());
    twin->shape = std::make_unique<btBoxShape>(btVector3(halfX, halfY, 10));
    twin->shape->setMargin(0);
    const btTransform at(btQuaternion(btVector3(0, 0, 1), degrees * SIMD_PI / 180), btVector3(x, y, 0));
    for (btCollisionObject* object : {&twin->ours, &twin->tree}) {
      object->setCollisionShape(twin->shape.get());
      object->setWorldTransform(at);
      // The twin lives on the heap, so this pointer and the returned reference stay valid when the
      // vector grows.
      object->setUserPointer(twin.get());
    }
    // Group 1 with mask -1 matches the default filter of Bullet's result callbacks, so no query
    // below filters an object out.
    world.collisionWorld->addCollisionObject(&twin->ours, 1, -1);
    reference->addCollisionObject(&twin->tree, 1, -1);
    twins.push_back(std::move(twin));
    return *twins.back();
  }
  static int IndexOf(const btCollisionObject* object) {
    return object ? static_cast<const Twin*>(object->getUserPointer())->index : -1;
  }

  CollisionWorld2D world;
  std::unique_ptr<btDefaultCollisionConfiguration> configuration;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btDbvtBroadphase> broadphase;
  std::unique_ptr<btCollisionWorld> reference;
  std::vector<std::unique_ptr<Twin>> twins;
};

TEST_F(ProxyGridTest, RaysSweepsAndBoundsMeetWhatATreeWalkMeets) {
  // The fixed seed repeats the scene from run to run, so the i printed on a failure finds the same
  // query again.
  std::mt19937 random(23);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  for (int i = 0; i < 300; ++i)
    Add(uniform(-500, 2500), uniform(-500, 1500), uniform(2, 40), uniform(2, 40), i % 7 == 0 ? uniform(0, 90) : 0);
  // A big one (more cells than a cell list takes), one far outside the grid's bounds.
  Add(1000, 500, 3000, 200, 0);
  // Queries reach no further than 3400 in x, so this box must not turn up in any answer.
  Add(20000, 20000, 10, 10, 0);
  // Some move (the grid moves them from cell to cell), some go.
  for (int i = 0; i < 300; i += 5) {
    Twin& twin = *twins[size_t(i)];
    const btTransform moved(btMatrix3x3::getIdentity(), btVector3(uniform(-500, 2500), uniform(-500, 1500), 0));
    twin.ours.setWorldTransform(moved);
    twin.tree.setWorldTransform(moved);
    // Setting the transform does not tell the broadphase; without this call it would go on using
    // the bounds of the old place.
    world.collisionWorld->updateSingleAabb(&twin.ours);
    reference->updateSingleAabb(&twin.tree);
  }
  // Some of these were moved just before, such as 25, so removal from a new place is covered too.
  // The two special boxes, 300 and 301, stay.
  for (int i = 3; i < 300; i += 11) {
    world.collisionWorld->removeCollisionObject(&twins[size_t(i)]->ours);
    reference->removeCollisionObject(&twins[size_t(i)]->tree);
  }

  btBoxShape cast(btVector3(8, 8, 1));
  cast.setMargin(0);
  int rayHits = 0, sweepHits = 0;
  for (int i = 0; i < 500; ++i) {
    const btVector3 from(uniform(-600, 2600), uniform(-600, 1600), 0);
    // Every tenth query has no length, the case where a walk along the ray has no direction to
    // follow.
    const btVector3 to = i % 10 == 0 ? from : from + btVector3(uniform(-800, 800), uniform(-800, 800), 0);
    btCollisionWorld::ClosestRayResultCallback ray(from, to), rayTree(from, to);
    world.collisionWorld->rayTest(from, to, ray);
    reference->rayTest(from, to, rayTree);
    ASSERT_EQ(ray.hasHit(), rayTree.hasHit()) << i;
    rayHits += ray.hasHit();
    if (ray.hasHit()) {
      // Exact equality holds because the broadphase only picks candidates; the hit itself is
      // computed from the same shape and transform in both worlds.
      EXPECT_EQ(ray.m_closestHitFraction, rayTree.m_closestHitFraction) << i;
      EXPECT_EQ(IndexOf(ray.m_collisionObject), IndexOf(rayTree.m_collisionObject)) << i;
    }


    const btTransform a(btMatrix3x3::getIdentity(), from), b(btMatrix3x3::getIdentity(), to);
    btCollisionWorld::ClosestConvexResultCallback sweep(from, to), sweepTree(from, to);
    world.collisionWorld->convexSweepTest(&cast, a, b, sweep);
    reference->convexSweepTest(&cast, a, b, sweepTree);
    ASSERT_EQ(sweep.hasHit(), sweepTree.hasHit()) << i;
    sweepHits += sweep.hasHit();
    if (sweep.hasHit()) {
      // The object is not compared here: when two boxes are met at the same fraction, the one kept
      // depends on the order in which the broadphase offers them.
      EXPECT_EQ(sweep.m_closestHitFraction, sweepTree.m_closestHitFraction) << i;
    }

    // Bounds: every object whose bounds meet the box's, each once; the tree's leaves are larger
    // than the bounds, so it may give more.
    struct Collect : btBroadphaseAabbCallback {
      // A multiset, so that an object reported twice, say from two cells, counts as 2 and fails
      // the check for 1.
      std::multiset<int> seen;
      bool process(const btBroadphaseProxy* proxy) override {
        seen.insert(IndexOf(static_cast<const btCollisionObject*>(proxy->m_clientObject)));
        return true;
      }
    } grid, tree;
    const btVector3 lo = from - btVector3(30, 30, 1), hi = from + btVector3(30, 30, 1);
    world.collisionWorld->getBroadphase()->aabbTest(lo, hi, grid);
    reference->getBroadphase()->aabbTest(lo, hi, tree);
    for (const auto& twin : twins) {
      if (!twin->ours.getBroadphaseHandle()) {
        EXPECT_EQ(grid.seen.count(twin->index), 0u);
        continue;
      }
      btVector3 boxLo, boxHi;
      // Bounds worked out from the shape and its current place, independent of what either
      // broadphase has stored.
      twin->ours.getCollisionShape()->getAabb(twin->ours.getWorldTransform(), boxLo, boxHi);
      const bool meets = TestAabbAgainstAabb2(lo, hi, boxLo, boxHi);
      if (meets) {
        EXPECT_EQ(grid.seen.count(twin->index), 1u) << i << " " << twin->index;
      } else if (grid.seen.count(twin->index)) {
        // An extra object is accepted only if the tree reports it too. Stored bounds can be
        // slightly larger than these, since updateSingleAabb widens them by a contact threshold.
        EXPECT_EQ(tree.seen.count(twin->index), 1u) << i << " " << twin->index;
      }
    }
  }
  // Two worlds that both met nothing would agree as well, so enough queries must have hit
  // something.
  EXPECT_GT(rayHits, 100);
  EXPECT_GT(sweepHits, 100);
}

}  // namespace
