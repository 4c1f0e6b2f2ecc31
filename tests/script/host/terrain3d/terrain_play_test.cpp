// The bundled game's 3D field's terrain pieces, played by the boot scene on the program's own
// OpenGL device through the input stand-in's scripted feed: the stone block the point pushes
// (a dynamic MeshController of the terrain), the fence of posts (one compound body) and the
// pillars' light map, chosen by the time table.
// (No frame is drawn: the software rasteriser is slow.)
#include <gtest/gtest.h>

#include <string>

#include "mesh/material.h"
#include "mesh/resource_managers.h"
#include "support/demo_game.h"
#include "world3d/world.h"

namespace {

using testsupport::DemoGame;
using testsupport::KeysAt;

constexpr uint8_t kReturn = 28;

// The stone block behind the start is the terrain's dynamic MeshController: the script finds
// it, and the point standing against it pushes it off along the ground; the fence of posts
// next to it is one compound body that a ray down meets on a post's top, not between posts.
TEST(Terrain3DPlay, ThePointPushesTheBlockAndRaysMeetTheFence) {
  DemoGame game;
  if (!game.Start()) {
    if (game.skipped) GTEST_SKIP() << "no OpenGL device here";
    FAIL() << "the game did not start";
  }
  ASSERT_TRUE(DemoGame::Run("field3d.introMovie <- false;"));
  for (int frame = 0; frame < 20; ++frame)
    ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{10, 13, kReturn}}), false)) << frame;
  ASSERT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 1);
  // The pillars are light-mapped from the folder the time table's first row names.
  CMeshControllerNode* pillars = GetWorld()->terrain.FindNodeByName("pillars");
  ASSERT_TRUE(pillars && !pillars->materials.empty());
  const CMaterial* stone = CMaterialManager::Get(pillars->materials.front());
  ASSERT_NE(stone, nullptr);
  EXPECT_EQ(stone->textureNames[CMaterial::kEmissive], "lm_field/LightingMap");
  EXPECT_FALSE(stone->textures[CMaterial::kEmissive].IsNull());
  ASSERT_EQ(DemoGame::Value("boulder.stone != null ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("world.GetMeshController(boulder.stone.id) == boulder.stone ? 1 : 0"), 1);
  EXPECT_GT(DemoGame::Value("boulder.stone.mass"), 0);
  // It rests on the ground where it was made, untouched.
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame({}, false)) << frame;
  EXPECT_EQ(DemoGame::Value("boulder.pushes"), 0);
  EXPECT_LT(DemoGame::Value("boulder.moved"), 2);
  EXPECT_NEAR(DemoGame::Value("boulder.stone.vCenter.y"), -2400, 2);
  EXPECT_NEAR(DemoGame::Value("boulder.stone.vCenter.z - GroundHeight(0.0, -2400.0, 0.0)"), 60, 15);

  // The point against its north side: it goes off south, away from the point.
  ASSERT_TRUE(DemoGame::Run("field3d.point.x = 0.0; field3d.point.y = -2300.0;"));
  for (int frame = 0; frame < 20; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame({}, false)) << frame;
  EXPECT_GT(DemoGame::Value("boulder.pushes"), 0);
  EXPECT_GT(DemoGame::Value("boulder.moved"), 20);
  EXPECT_LT(DemoGame::Value("boulder.stone.vCenter.y"), -2420);
  EXPECT_NEAR(DemoGame::Value("boulder.stone.vCenter.x"), 0, 15);

  // Rays straight down: on a post's top (the third, at x 660), between posts to the ground.
  const auto rayDown = [](const char* x) {
    return DemoGame::Run(std::string("probe <- Vector3(); local a = Vector3(), b = Vector3(); a.x = b.x = ") + x +
                         "; a.y = b.y = -2700.0; a.z = 20000.0; b.z = -20000.0;"
                         "probeHit <- world.RayTest(probe, a, b, -1);");
  };
  ASSERT_TRUE(rayDown("660.0"));
  EXPECT_EQ(DemoGame::Value("probeHit ? 1 : 0"), 1);
  EXPECT_NEAR(DemoGame::Value("probe.z - GroundHeight(660.0, -2700.0, 0.0)"), 130, 10);
  ASSERT_TRUE(rayDown("700.0"));
  EXPECT_NEAR(DemoGame::Value("probe.z - GroundHeight(700.0, -2700.0, 0.0)"), 0, 0.5);
  EXPECT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
}

}  // namespace
