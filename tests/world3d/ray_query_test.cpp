// Rays against a generated terrain: closest hits by group mask, the hit triangle and the
// collision node behind it, body tags and collision groups of the terrain's nodes.
#include "mesh/mesh_controller_ex.h"
#include "world3d/ray_queries.h"
#include "world3d_fixture.h"

using namespace world3dtest;

namespace {

using RayQueryTest = WorldTest;

CollisionNode* FindCollisionNode(World& world, const char* name) {
  auto* node = dynamic_cast<CMeshControllerNodeEx*>(world.terrain.FindNodeByName(name));
  return CollisionNodeOf(node);
}

TEST_F(RayQueryTest, GroupsAndTagsOfTerrainNodes) {
  World& world = *MakeTerrainWorld();
  struct Case {
    const char* name;
    int32_t kind, group, mask;
  };
  const Case cases[] = {
      {"ground", kTagStaticTerrain, 0x40, 0x40},  // flag 0x200 wins over 0x02
      {"wall", kTagStaticTerrain, 0x04, 0x1D},    // 0x01 adds bit 4 to the plain row
      {"crate", kTagDynamicTerrain, 0x20, 0x20},  // 0x40: kind 6 though static
  };
  for (const Case& c : cases) {
    CollisionNode* node = FindCollisionNode(world, c.name);
    ASSERT_NE(node, nullptr) << c.name;
    ASSERT_NE(node->body, nullptr) << c.name;
    EXPECT_EQ(node->tag.kind, c.kind) << c.name;
    EXPECT_EQ(node->tag.owner, node->controllerNode) << c.name;
    EXPECT_EQ(node->body->getUserPointer(), &node->tag) << c.name;
    EXPECT_EQ(node->filterGroup, c.group) << c.name;
    EXPECT_EQ(node->filterMask, c.mask) << c.name;
    EXPECT_TRUE(node->isActive) << c.name;
  }
}

TEST_F(RayQueryTest, TableOfRays) {
  World& world = *MakeTerrainWorld();
  struct Ray {
    float from[3], to[3];
    int32_t mask;
    bool hit;
    float point[3];
  };
  const Ray rays[] = {
      // Straight down onto the slope (z = 0.1 x) through the ground group.
      {{300, 300, 1000}, {300, 300, -1000}, 0x40, true, {300, 300, 30}},
      {{1500, 200, 1000}, {1500, 200, -1000}, -1, true, {1500, 200, 150}},
      // Mask 0 meets no group; the obstacle mask sees only the wall.
      {{300, 300, 1000}, {300, 300, -1000}, 0, false, {}},
      {{300, 300, 1000}, {300, 300, -1000}, kMaskCameraObstacle, false, {}},
      {{800, 1000, 200}, {1200, 1000, 200}, kMaskCameraObstacle, true, {990, 1000, 200}},
      // The crate (group 0x20) stands on the slope at (500, 500).
      {{500, 500, 1000}, {500, 500, -1000}, 0x20, true, {500, 500, 200}},
      {{500, 500, 1000}, {500, 500, -1000}, 0x40, true, {500, 500, 50}},
      // Outside the terrain.
      {{-500, -500, 1000}, {-500, -500, -1000}, -1, false, {}},
      // The free-flight pick's mask finds no flag-0x02 node here (the ground is 0x200).
      {{300, 300, 1000}, {300, 300, -1000}, kMaskFreeFlightPick, false, {}},
  };
  for (const Ray& r : rays) {
    NamespaceGlobal::SqVector3 hit{-1, -1, -1}, from{r.from[0], r.from[1], r.from[2]}, to{r.to[0], r.to[1], r.to[2]};
    const bool got = world.RayTest(&hit, &from, &to, r.mask);
    EXPECT_EQ(got, r.hit) << r.from[0] << "," << r.from[1] << " mask " << r.mask;
    if (got && r.hit) {
      EXPECT_NEAR(hit.x, r.point[0], 0.5f);
      EXPECT_NEAR(hit.y, r.point[1], 0.5f);
      EXPECT_NEAR(hit.z, r.point[2], 0.5f);
    } else {
      EXPECT_EQ(hit.x, -1);  // untouched
    }
  }
}

TEST_F(RayQueryTest, ClosestOutputsAndTriangleIndex) {
  World& world = *MakeTerrainWorld();
  // Half way: distance and point; the outputs not given stay unwritten.
  float distance = -1;
  btVector3 point, normal;
  ASSERT_TRUE(RayTestClosest(btVector3(150, 150, 15 + 100), &world.collisionRoot, &distance,
                             btVector3(150, 150, 15 - 100), 0x40, &point, &normal));
  EXPECT_NEAR(distance, 100, 0.1f);
  EXPECT_NEAR(point.z(), 15, 0.1f);
  EXPECT_GT(normal.z(), 0.9f);
  EXPECT_TRUE(RayTestClosest(btVector3(150, 150, 115), &world.collisionRoot, nullptr, btVector3(150, 150, -85), 0x40,
                             nullptr, nullptr));

  // Cell (i, j) holds triangles 2 (j × 20 + i) and + 1; the first is below the diagonal.
  CollisionNode* node = nullptr;
  int32_t triangle = -1;
  ASSERT_TRUE(RayTestWithIndex(btVector3(370, 210, 500), &world.collisionRoot, &node, btVector3(370, 210, -500),
                               &triangle));
  EXPECT_EQ(node, FindCollisionNode(world, "ground"));
  EXPECT_EQ(triangle, 2 * (2 * 20 + 3));
  ASSERT_TRUE(RayTestWithIndex(btVector3(310, 290, 500), &world.collisionRoot, &node, btVector3(310, 290, -500),
                               &triangle));
  EXPECT_EQ(triangle, 2 * (2 * 20 + 3) + 1);
  EXPECT_FALSE(RayTestWithIndex(btVector3(-50, -50, 500), &world.collisionRoot, &node, btVector3(-50, -50, -500),
                                &triangle));
}

TEST_F(RayQueryTest, SwitchingNodesOffAndOn) {
  World& world = *MakeTerrainWorld();
  CollisionNode* crate = FindCollisionNode(world, "crate");
  ASSERT_NE(crate, nullptr);
  NamespaceGlobal::SqVector3 hit, from{500, 500, 1000}, to{500, 500, -1000};
  crate->SetActive(false);
  EXPECT_FALSE(world.RayTest(&hit, &from, &to, 0x20));
  crate->SetActive(true);
  crate->SetDynamic(true);
  EXPECT_TRUE(world.RayTest(&hit, &from, &to, 0x20));
}

TEST(ShapeKindTest, SuffixOrder) {
  EXPECT_EQ(ShapeKindOfName("rock_capsule_z_box"), 0);
  EXPECT_EQ(ShapeKindOfName("rock"), 0);
  EXPECT_EQ(ShapeKindOfName("ball_sphere"), 1);
  EXPECT_EQ(ShapeKindOfName("log_cylinder_y"), 6);
  EXPECT_EQ(ShapeKindOfName("hill_convex"), 11);
}

}  // namespace
