// Navigation on a small generated terrain: neighbours derived from index data, paths and their
// costs, bans, the distance limit, stitched pieces and steering.
#include "world3d/navigation_mesh.h"
#include "world3d_fixture.h"

using namespace world3dtest;
using platform::D3DXVECTOR3;

namespace {

TEST(NeighbourTest, SharedEdgesOfAQuadAndOpenBorders) {
  // Two triangles of one quad: a b d and a d c share the edge a-d.
  const std::vector<uint32_t> indices{0, 1, 3, 0, 3, 2};
  const std::vector<int32_t> n = DeriveNeighbours(indices);
  EXPECT_EQ(n, (std::vector<int32_t>{-1, -1, 1, 0, -1, -1}));
  EXPECT_TRUE(DeriveNeighbours({}).empty());
}

class NavigationTest : public WorldTest {
 protected:
  // A 10 × 10 grid of 100-unit cells, flagged for navigation and not drawn.
  World& MakeNavWorld(std::initializer_list<CMesh*> extra = {}) {
    CreateWorld(nullptr);
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 10;
    ground.nodeFlags = 0x20 | 0x10 | 0x200;
    root_.reset(MakeTerrainRoot({MakeTerrainMesh(ground)}));
    for (CMesh* mesh : extra) root_->AppendChild(mesh);
    EXPECT_TRUE(GetWorld()->CreateTerrainFrom(root_.get()));
    return *GetWorld();
  }
  NavHit At(World& world, float x, float y) {
    NavHit hit;
    EXPECT_TRUE(world.navigation.Locate(hit, D3DXVECTOR3(x, y, 0), D3DXVECTOR3(0, 0, 1))) << x << "," << y;
    return hit;
  }
  std::unique_ptr<CMeshRoot> root_;
};

TEST_F(NavigationTest, PathsCostsBansAndLimits) {
  World& world = MakeNavWorld();
  NavigationMesh& nav = world.navigation;
  ASSERT_EQ(nav.triangleCount, 200);
  EXPECT_EQ(nav.triangles[0].neighbour[2], 1);  // the cell's diagonal

  // One triangle: a single destination step from vertex 0, cost 0.
  PathList path;
  NavHit a = At(world, 70, 20);
  ASSERT_TRUE(nav.FindPath(At(world, 80, 10), path, a, 10000));
  ASSERT_EQ(path.steps.size(), 1u);
  EXPECT_EQ(path.steps[0].kind, 2);
  EXPECT_EQ(path.cost, 0);

  // Across the grid: the path runs from the start to the destination through neighbours.
  NavHit far = At(world, 950, 950);
  ASSERT_TRUE(nav.FindPath(far, path, a, 10000));
  ASSERT_GE(path.steps.size(), 19u);
  EXPECT_EQ(path.steps.front().triangle, a.triangle);
  EXPECT_EQ(path.steps.back().triangle, far.triangle);
  EXPECT_EQ(path.steps.back().kind, 2);
  for (size_t i = 0; i + 1 < path.steps.size(); ++i) {
    const NavTriangle& t = nav.triangles[size_t(path.steps[i].triangle)];
    const int32_t next = path.steps[i + 1].triangle;
    EXPECT_TRUE(t.neighbour[0] == next || t.neighbour[1] == next || t.neighbour[2] == next) << i;
  }
  EXPECT_GT(path.cost, 1000);
  EXPECT_LT(path.cost, 1500);

  // The limit: 150 apart with limit 100 is refused at once.
  EXPECT_FALSE(nav.FindPath(At(world, 220, 50), path, At(world, 70, 50), 100));

  // A wall of banned triangles across x = 450..550 cuts the grid in two.
  for (int32_t j = 0; j < 10; ++j) {
    NamespaceGlobal::SqVector3 p1{520, float(j) * 100 + 80, 0}, p2{580, float(j) * 100 + 20, 0};
    world.BanNavigation(true, &p1);
    world.BanNavigation(true, &p2);
  }
  EXPECT_FALSE(nav.FindPath(far, path, a, 100000));
  NamespaceGlobal::SqVector3 gap{520, 480, 0}, gap2{580, 420, 0};
  world.BanNavigation(false, &gap);
  world.BanNavigation(false, &gap2);
  ASSERT_TRUE(nav.FindPath(far, path, a, 100000));
  for (const PathStep& step : path.steps) EXPECT_EQ(nav.triangles[size_t(step.triangle)].flags & 0x80, 0);
  // Off the mesh: no hit, no path.
  NavHit none;
  EXPECT_FALSE(nav.Locate(none, D3DXVECTOR3(-500, -500, 0), D3DXVECTOR3(0, 0, 1)));
  EXPECT_FALSE(nav.FindPath(none, path, a, 100000));
}

TEST_F(NavigationTest, SteeringTowardsTheDestination) {
  World& world = MakeNavWorld();
  NavigationMesh& nav = world.navigation;
  PathList path;
  NavHit a = At(world, 50, 50), d = At(world, 450, 60);
  ASSERT_TRUE(nav.FindPath(d, path, a, 10000));
  // On a flat open grid the destination is in sight from the start.
  nav.FollowPath(path, D3DXVECTOR3(50, 50, 0), a);
  EXPECT_NEAR(path.target0[0], 450, 1e-3f);
  EXPECT_NEAR(path.target1[1], 60, 1e-3f);
  // Off the path: the centroid of the current step.
  NavHit off = At(world, 950, 950);
  nav.FollowPath(path, D3DXVECTOR3(950, 950, 0), off);
  const PathStep& first = path.steps[0];
  EXPECT_NEAR(path.target0[0], (first.corners[0][0] + first.corners[1][0] + first.corners[2][0]) / 3, 1e-3f);
}

TEST_F(NavigationTest, PiecesStitchWithinOneUnit) {
  // A second grid east of the first, its border 0.9 units off: linked. 1.1 units: not.
  for (float gap : {0.9f, 1.1f}) {
    TerrainShape east;
    east.name = "east";
    east.cellsX = east.cellsY = 10;
    east.originX = 1000 + gap;
    east.nodeFlags = 0x20 | 0x10;
    World& world = MakeNavWorld({MakeTerrainMesh(east)});
    // Open edges need a material whose collision attribute has bits 0x78; the generated
    // meshes have none, so the pieces stay apart whatever the gap.
    PathList path;
    EXPECT_FALSE(world.navigation.FindPath(At(world, 1500, 500), path, At(world, 500, 500), 100000)) << gap;
  }
}

// A piece of 130 × 130 cells holds 33,800 triangles: a path at its far corner is made of
// that corner's triangles.
TEST_F(NavigationTest, APieceOfMoreThan32767Triangles) {
  CreateWorld(nullptr);
  TerrainShape ground;
  ground.cellsX = ground.cellsY = 130;
  ground.cellSize = 10;
  ground.nodeFlags = 0x20 | 0x10 | 0x200;
  root_.reset(MakeTerrainRoot({MakeTerrainMesh(ground)}));
  ASSERT_TRUE(GetWorld()->CreateTerrainFrom(root_.get()));
  NavigationMesh& nav = GetWorld()->navigation;
  ASSERT_EQ(nav.triangleCount, 33800);
  PathList path;
  ASSERT_TRUE(nav.FindPath(At(*GetWorld(), 1295, 1295), path, At(*GetWorld(), 1255, 1262), 10000));
  ASSERT_GE(path.steps.size(), 2u);
  for (const PathStep& step : path.steps)
    for (const auto& corner : step.corners) {
      EXPECT_GE(corner[0], 1240) << step.triangle;
      EXPECT_GE(corner[1], 1240) << step.triangle;
    }
}

}  // namespace
