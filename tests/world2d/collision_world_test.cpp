// The 2D collision world on small scenes: ray tests with their filters, contact tests and
// convex sweeps through the world's callbacks, and the contact-added owner test.
#include <gtest/gtest.h>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionShapes/btBox2dShape.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "script/value_classes.h"
#include "world2d/box_contact.h"
#include "world2d/collision_callbacks_2d.h"
#include "world2d/collision_world_2d.h"

namespace {

// A scene of screen-plane boxes, each a ghost object with its own tag.
class CollisionScene : public ::testing::Test {
 protected:
  struct Box {
    std::unique_ptr<btBox2dShape> shape;
    std::unique_ptr<btPairCachingGhostObject> object;
    CollisionTag tag;
  };
  void SetUp() override { world.CreateCollisionWorld2D(); }
  void TearDown() override {
    for (auto& box : boxes) world.collisionWorld->removeCollisionObject(box->object.get());
    world.ReleaseCollisionWorld2D();
  }
  btPairCachingGhostObject* AddBox(float x, float y, float halfX, float halfY, int32_t group, CollisionTag tag,
                                   int32_t mask = -1) {
    auto box = std::make_unique<Box>();
    box->tag = tag;
    box->shape = std::make_unique<btBox2dShape>(btVector3(1, 1, 1));
    box->shape->setMargin(0);
    box->shape->setLocalScaling(btVector3(halfX, halfY, 1));
    box->object = std::make_unique<btPairCachingGhostObject>();
    box->object->setCollisionShape(box->shape.get());
    box->object->setUserPointer(&box->tag);
    box->object->setWorldTransform(btTransform(btMatrix3x3::getIdentity(), btVector3(x, y, 0)));
    world.collisionWorld->addCollisionObject(box->object.get(), Filter16(group), Filter16(mask));
    boxes.push_back(std::move(box));
    return boxes.back()->object.get();
  }
  // The fraction of the closest accepted hit of a box swept from one point to another, 1 for none.
  float Sweep(SweepCallback2D& callback, float halfX, float halfY, btVector3 from, btVector3 to) {
    btBox2dShape shape(btVector3(halfX, halfY, 1));
    shape.setMargin(0);
    world.collisionWorld->convexSweepTest(&shape, btTransform(btMatrix3x3::getIdentity(), from),
                                          btTransform(btMatrix3x3::getIdentity(), to), callback);
    return callback.hasHit() ? float(callback.m_closestHitFraction) : 1.0f;
  }

  CollisionWorld2D world;
  std::vector<std::unique_ptr<Box>> boxes;
  int ownerA = 0, ownerB = 0;
};

TEST_F(CollisionScene, RayTestsFilterByTheMask) {
  AddBox(100, 100, 10, 10, 0x10002, {CollisionTag::kActorBox, 0, &ownerA});
  const btVector3 from(0, 100, 0), to(200, 100, 0);
  struct Case {
    const char* what;
    int32_t mask;
    bool hit;
  } cases[] = {
      {"mask 0 meets nothing", 0, false},
      {"the box's group", 2, true},
      {"another group", 4, false},
      {"only the low 16 bits take part", 0x10000, false},
      {"all bits", -1, true},
  };
  for (const Case& c : cases) {
    btVector3 hit(-1, -1, -1);
    EXPECT_EQ(world.RayTest(&hit, from, to, c.mask), c.hit) << c.what;
    if (c.hit) {
      EXPECT_NEAR(hit.x(), 90, 1e-3) << c.what;  // the entry point on the box
      EXPECT_NEAR(hit.y(), 100, 1e-3) << c.what;
    }
  }
  EXPECT_TRUE(world.RayTest(static_cast<btVector3*>(nullptr), from, to, 2));

  // The script face: Vector3 ends, and a null hit position still reports the hit.
  NamespaceGlobal::SqVector3 a{0, 100, 0}, b{200, 100, 0}, hit{};
  EXPECT_TRUE(world.RayTest(&hit, &a, &b, 2));
  EXPECT_NEAR(hit.x, 90, 1e-3);
  EXPECT_TRUE(world.RayTest(static_cast<NamespaceGlobal::SqVector3*>(nullptr), &a, &b, 2));
  NamespaceGlobal::SqVector3 above{0, 0, 0}, aboveEnd{200, 0, 0};
  EXPECT_FALSE(world.RayTest(&hit, &above, &aboveEnd, -1));
}

TEST(CollisionWorld2DTest, CreateReleaseAndCreateAgain) {
  CollisionWorld2D world;
  EXPECT_FALSE(world.RayTest(static_cast<btVector3*>(nullptr), btVector3(0, 0, 0), btVector3(1, 0, 0), -1));
  world.CreateCollisionWorld2D();
  ASSERT_TRUE(world.IsCreated());
  EXPECT_EQ(gContactAddedCallback, &CollisionCallbacks::ContactAddedCallback);
  EXPECT_EQ(world.collisionWorld->getGravity(), btVector3(0, 0, 0));
  world.CreateCollisionWorld2D();  // a built world is replaced
  world.ReleaseCollisionWorld2D();
  world.ReleaseCollisionWorld2D();
  EXPECT_FALSE(world.IsCreated());
  EXPECT_EQ(world.broadphase, nullptr);
  EXPECT_EQ(world.collisionConfiguration, nullptr);
}

TEST_F(CollisionScene, ContactTestsReportOtherOwnersByTag) {
  btPairCachingGhostObject* self = AddBox(0, 0, 5, 5, 1, {CollisionTag::kActorBox, 0, &ownerA});
  AddBox(8, 0, 5, 5, 1, {CollisionTag::kActorBox, 3, &ownerB});   // touches, other actor
  AddBox(0, 6, 5, 5, 1, {CollisionTag::kActorBox, 1, &ownerA});   // touches, same actor
  AddBox(100, 0, 5, 5, 1, {CollisionTag::kActorBox, 4, &ownerB}); // far away
  AddBox(-8, 0, 5, 5, 2, {CollisionTag::kMapChip, 5, &ownerB});   // touches, another group

  ContactCallback2D callback;
  callback.Begin(self, 1);
  world.collisionWorld->contactTest(self, callback);
  ASSERT_EQ(callback.hits.size(), 1u);
  const auto& [tag, hits] = *callback.hits.begin();
  EXPECT_EQ(tag->owner, &ownerB);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].index, 3);
  EXPECT_GE(hits[0].x, 3 - 1e-3);  // on the other box
  EXPECT_LE(hits[0].x, 5 + 1e-3);

  callback.hits.clear();
  callback.Begin(self, 3);
  world.collisionWorld->contactTest(self, callback);
  EXPECT_EQ(callback.hits.size(), 2u);  // the map chip's group now meets the mask too
}

TEST_F(CollisionScene, BoxContactsMeetWhatThePhysicsLibraryMeets) {
  // Boxes around one box of 7.5 × 7.5 at the origin: overlapping, touching along a side and
  // apart, turned in the plane, a tall map box and a sphere (left to the physics library).
  btPairCachingGhostObject* self = AddBox(0, 0, 7.5f, 7.5f, 1, {CollisionTag::kActorBox, 0, &ownerA});
  struct Case {
    const char* what;
    float x, y, halfX, halfY, turn;
    bool meets;
  } cases[] = {
      {"overlapping to the right", 10, 0, 5.5f, 7.5f, 0, true},
      {"overlapping a corner", 12, 11, 5.5f, 6.5f, 0, true},
      {"inside", 1, 2, 2, 2, 0, true},
      {"touching along a side", 13, 0, 5.5f, 6.5f, 0, true},
      {"just apart", 13.2f, 0, 5.5f, 6.5f, 0, false},
      {"turned, a corner in", 14, 0, 5, 5, 0.785398f, true},
      {"turned, apart", 14.8f, 0, 5, 5, 0.785398f, false},
      {"turned, overlapping a corner", 9, 10, 4, 6, 0.5f, true},
      {"turned, beside a corner", 14, 14, 4, 6, -0.5f, false},
  };
  struct Other {
    std::unique_ptr<btCollisionShape> shape;
    btCollisionObject object;
    CollisionTag tag;
  };
  for (const Case& c : cases) {
    for (bool tall : {false, true}) {
      Other other;
      other.tag = {tall ? CollisionTag::kMapChip : CollisionTag::kActorBox, 3, &ownerB};
      auto* box = tall ? static_cast<btPolyhedralConvexShape*>(new btBoxShape(btVector3(1, 1, 1)))
                       : static_cast<btPolyhedralConvexShape*>(new btBox2dShape(btVector3(1, 1, 1)));
      box->setMargin(0);
      box->setLocalScaling(btVector3(c.halfX, c.halfY, tall ? 10 : 1));
      other.shape.reset(box);
      other.object.setCollisionShape(box);
      other.object.setUserPointer(&other.tag);
      btTransform placed(btQuaternion(btVector3(0, 0, 1), c.turn), btVector3(c.x, c.y, tall ? 1 : 0));
      other.object.setWorldTransform(placed);
      world.collisionWorld->addCollisionObject(&other.object, 1, -1);

      ContactCallback2D library, direct;
      library.Begin(self, -1);
      world.collisionWorld->contactTest(self, library);
      direct.Begin(self, -1);
      direct.Run(world);
      world.collisionWorld->removeCollisionObject(&other.object);

      EXPECT_EQ(library.hits.size(), c.meets ? 1u : 0u) << c.what << (tall ? ", tall" : "");
      ASSERT_EQ(direct.hits.size(), c.meets ? 1u : 0u) << c.what << (tall ? ", tall" : "");
      if (!c.meets) continue;
      const auto& [tag, hits] = *direct.hits.begin();
      EXPECT_EQ(tag, &other.tag);
      ASSERT_EQ(hits.size(), 1u) << c.what;  // one hit per pair, as the library gives
      EXPECT_EQ(hits[0].index, 3);
      // The point lies on the other box's surface, where the two meet.
      const btVector3 local = placed.invXform(btVector3(hits[0].x, hits[0].y, hits[0].z));
      const btVector3 half(c.halfX, c.halfY, tall ? 10 : 1);
      float outside = 0, slack = 1e-3f;
      for (int i = 0; i < 3; ++i) outside = std::max(outside, std::fabs(local[i]) - half[i]);
      EXPECT_LE(outside, slack) << c.what;
      EXPECT_GE(std::max({std::fabs(local.x()) - half.x(), std::fabs(local.y()) - half.y(), std::fabs(local.z()) - half.z()}),
                -slack) << c.what << ": on the surface";
      if (c.turn != 0) continue;
      EXPECT_LE(std::fabs(hits[0].x), 7.5f + slack) << c.what << ": within the first box";
      EXPECT_LE(std::fabs(hits[0].y), 7.5f + slack) << c.what;
    }
  }

  // Other shapes go to the physics library's own pair test.
  btSphereShape ball(3);
  btCollisionObject sphere;
  CollisionTag sphereTag{CollisionTag::kMapChip, 2, &ownerB};
  sphere.setCollisionShape(&ball);
  sphere.setUserPointer(&sphereTag);
  sphere.setWorldTransform(btTransform(btMatrix3x3::getIdentity(), btVector3(9, 0, 0)));
  world.collisionWorld->addCollisionObject(&sphere, 1, -1);
  ContactCallback2D direct;
  direct.Begin(self, -1);
  direct.Run(world);
  world.collisionWorld->removeCollisionObject(&sphere);
  ASSERT_EQ(direct.hits.size(), 1u);
  EXPECT_EQ(direct.hits.begin()->first, &sphereTag);
}

TEST(BoxContactTest, TakesTheAxisOfLeastOverlap) {
  // Two boxes of 5 × 5 × 1, the second 8 to the right and 1 up: least overlap across x (2),
  // so the point lies on the second box's left side, in the middle of the shared part.
  const btVector3 half(5, 5, 1);
  BoxContactResult contact;
  ASSERT_TRUE(BoxContact(btTransform::getIdentity(), half, btTransform(btMatrix3x3::getIdentity(), btVector3(8, 1, 0)),
                         half, contact));
  EXPECT_NEAR(contact.depth, 2, 1e-5);
  EXPECT_NEAR(contact.normalOnB.x(), -1, 1e-5);
  EXPECT_NEAR(contact.pointOnB.x(), 3, 1e-5);
  EXPECT_NEAR(contact.pointOnB.y(), 0.5f, 1e-5);  // the middle of -4 .. 5
  // Deeper across x than through the thickness: the normal leaves through a flat side.
  ASSERT_TRUE(BoxContact(btTransform::getIdentity(), half, btTransform(btMatrix3x3::getIdentity(), btVector3(4, 0, 0)),
                         half, contact));
  EXPECT_NEAR(contact.depth, 2, 1e-5);
  EXPECT_NEAR(std::fabs(contact.normalOnB.z()), 1, 1e-5);
  EXPECT_NEAR(contact.pointOnB.x(), 2, 1e-5);  // the middle of -1 .. 5
  EXPECT_NEAR(std::fabs(contact.pointOnB.z()), 1, 1e-5);
  EXPECT_FALSE(BoxContact(btTransform::getIdentity(), half,
                          btTransform(btMatrix3x3::getIdentity(), btVector3(10.01f, 0, 0)), half, contact));
  btVector3 extents;
  btSphereShape ball(1);
  EXPECT_FALSE(BoxHalfExtents(&ball, extents));
}

TEST_F(CollisionScene, SweepsStopAtTheClosestAcceptedHit) {
  AddBox(55, 0, 5, 5, 4, {CollisionTag::kMapChip, 0, &ownerB});  // a wall from x = 50
  AddBox(30, 0, 5, 5, 8, {CollisionTag::kActorBox, 0, &ownerA});  // the sweeper's own box

  SweepCallback2D toWall(btVector3(0, 0, 0), btVector3(100, 0, 0), &ownerA, -1);
  EXPECT_NEAR(Sweep(toWall, 5, 5, {0, 0, 0}, {100, 0, 0}), 0.45f, 1e-3);  // edge at 5 meets 50
  EXPECT_EQ(toWall.hitGroup, 4);

  SweepCallback2D otherMask(btVector3(0, 0, 0), btVector3(100, 0, 0), &ownerA, 8);
  EXPECT_EQ(Sweep(otherMask, 5, 5, {0, 0, 0}, {100, 0, 0}), 1.0f);  // only its own box is in the mask

  SweepCallback2D stranger(btVector3(0, 0, 0), btVector3(100, 0, 0), &ownerB, -1);
  EXPECT_NEAR(Sweep(stranger, 5, 5, {0, 0, 0}, {100, 0, 0}), 0.2f, 1e-3);  // A's box stops B
  EXPECT_EQ(stranger.hitGroup, 8);
}

TEST_F(CollisionScene, OneWayPlatformsAreMetOnlyFromAbove) {
  AddBox(0, 50, 20, 2, 1, {CollisionTag::kMapChip, CollisionTag::kOneWayPlatform, &ownerB});
  SweepCallback2D falling(btVector3(0, 0, 0), btVector3(0, 100, 0), &ownerA, -1);
  EXPECT_NEAR(Sweep(falling, 5, 5, {0, 0, 0}, {0, 100, 0}), 0.43f, 1e-3);  // bottom 5 meets top 48
  SweepCallback2D rising(btVector3(0, 100, 0), btVector3(0, 0, 0), &ownerA, -1);
  EXPECT_EQ(Sweep(rising, 5, 5, {0, 100, 0}, {0, 0, 0}), 1.0f);

  // A plain chip stops both ways; a ground sweep meets it only from the front.
  AddBox(100, 50, 20, 2, 1, {CollisionTag::kMapChip, 0, &ownerB});
  SweepCallback2D up(btVector3(100, 100, 0), btVector3(100, 0, 0), &ownerA, -1);
  up.SetFrontOnly(btVector3(0, -100, 0));
  EXPECT_LT(Sweep(up, 5, 5, {100, 100, 0}, {100, 0, 0}), 1.0f);
  SweepCallback2D backwards(btVector3(100, 100, 0), btVector3(100, 0, 0), &ownerA, -1);
  backwards.SetFrontOnly(btVector3(0, 100, 0));  // told the move goes the other way
  EXPECT_EQ(Sweep(backwards, 5, 5, {100, 100, 0}, {100, 0, 0}), 1.0f);
}

TEST(ContactAddedCallbackTest, ComparesTheOwners) {
  int a = 0, b = 0;
  CollisionTag tagA{CollisionTag::kActorBox, 0, &a}, tagA2{CollisionTag::kMapChip, 1, &a},
      tagB{CollisionTag::kActorBox, 0, &b};
  btBoxShape shape(btVector3(1, 1, 1));
  btCollisionObject o0, o1, o2, bare;
  o0.setUserPointer(&tagA), o1.setUserPointer(&tagA2), o2.setUserPointer(&tagB);
  const btTransform t = btTransform::getIdentity();
  btCollisionObjectWrapper w0(nullptr, &shape, &o0, t, 0, 0), w1(nullptr, &shape, &o1, t, 0, 0),
      w2(nullptr, &shape, &o2, t, 0, 0), wBare(nullptr, &shape, &bare, t, 0, 0);
  btManifoldPoint point;
  EXPECT_FALSE(CollisionCallbacks::ContactAddedCallback(point, &w0, 0, 0, &w1, 0, 0));
  EXPECT_TRUE(CollisionCallbacks::ContactAddedCallback(point, &w0, 0, 0, &w2, 0, 0));
  EXPECT_TRUE(CollisionCallbacks::ContactAddedCallback(point, &w0, 0, 0, &wBare, 0, 0));
}

}  // namespace
