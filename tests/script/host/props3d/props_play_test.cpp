// The bundled game's 3D field props, played by the boot scene on the program's own OpenGL
// device through the input stand-in's scripted feed: the steered point runs into the crate,
// which breaks into shards that fly out, come down on the ground and go after their life
// time, and sparks that rise with trails; and over the bottle, which the hero following the
// point takes into his hands.
// (Frames are not drawn but one: the software rasteriser is slow.)
#include <gtest/gtest.h>

#include "support/demo_game.h"

namespace {

using testsupport::DemoGame;
using testsupport::KeysAt;

constexpr uint8_t kReturn = 28;

void Frames(DemoGame& game, int n) {
  for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(game.Frame({}, false)) << i;
}

TEST(Props3DPlay, TheCrateBreaksAndTheHeroTakesTheBottle) {
  DemoGame game;
  if (!game.Start()) {
    if (game.skipped) GTEST_SKIP() << "no OpenGL device here";
    FAIL() << "the game did not start";
  }
  // The field without its movie on entry (the movie has a play test of its own).
  ASSERT_TRUE(DemoGame::Run("field3d.introMovie <- false;"));
  for (int frame = 0; frame < 20; ++frame)
    ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{10, 13, kReturn}}), false)) << frame;
  ASSERT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 1);
  ASSERT_EQ(DemoGame::Value("props.crate != null && props.bottle != null ? 1 : 0"), 1);
  // The crate and the bottle stand on the ground.
  Frames(game, 60);
  EXPECT_NEAR(DemoGame::Value("props.crate.z"), DemoGame::Value("GroundHeight(300.0, -1900.0, 0.0)"), 0.01);
  EXPECT_NEAR(DemoGame::Value("props.bottle.z"), DemoGame::Value("GroundHeight(-300.0, -1900.0, 0.0) + 24.0"), 4);
  EXPECT_EQ(DemoGame::Value("props.broken + props.picked"), 0);

  // The point runs into the crate: eight shards fly out and up.
  ASSERT_TRUE(DemoGame::Run("field3d.point.x = 320.0; field3d.point.y = -1880.0;"));
  Frames(game, 1);
  EXPECT_EQ(DemoGame::Value("props.broken"), 1);
  EXPECT_EQ(DemoGame::Value("props.crate == null ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("props.shards"), 8);
  EXPECT_EQ(DemoGame::Value("props.sparks"), 3);
  ASSERT_NO_FATAL_FAILURE(game.Frame({}, true));
  // They come down, stop on the ground, and go after their three seconds.
  Frames(game, 100);
  EXPECT_EQ(DemoGame::Value("props.landed"), 8);
  EXPECT_EQ(DemoGame::Value("props.shards"), 8);
  Frames(game, 80);
  EXPECT_EQ(DemoGame::Value("props.shards"), 0);
  EXPECT_EQ(DemoGame::Value("props.sparks"), 0);

  // The point goes over the bottle and the hero after it: he takes it into his hands and
  // carries it, out of the physics world.
  ASSERT_TRUE(DemoGame::Run("local f = field3d.point; f.x = -310.0; f.y = -1890.0;"
                            "f.z = GroundHeight(f.x, f.y, 0.0); chara3d.hero.Warp(f);"));
  Frames(game, 4);
  EXPECT_EQ(DemoGame::Value("props.picked"), 1);
  EXPECT_EQ(DemoGame::Value("props.carried ? 1 : 0"), 1);
  ASSERT_TRUE(DemoGame::Run("field3d.point.x = -310.0; field3d.point.y = -1700.0;"));
  Frames(game, 30);
  EXPECT_NEAR(DemoGame::Value("props.bottle.x"), DemoGame::Value("chara3d.hero.x"), 30);
  EXPECT_NEAR(DemoGame::Value("props.bottle.y"), DemoGame::Value("chara3d.hero.y"), 30);
  EXPECT_GT(DemoGame::Value("props.bottle.z"), DemoGame::Value("chara3d.hero.z") + 10);
  EXPECT_EQ(DemoGame::Value("chara3d.hero.SearchItem(1000.0).len()"), 0);
  EXPECT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
}

}  // namespace
