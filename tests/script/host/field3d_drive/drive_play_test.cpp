// The bundled game's 3D field played by the boot scene on the program's own OpenGL device
// through the input stand-in's scripted feed: coming in plays the short movie (its clock held
// by the test), which is compared with a golden picture halfway through and runs to its end;
// then V gets into the car, which is driven for 300 frames (only the last one drawn: each 3D
// frame costs the software rasteriser a fifth of a second).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/demo_game.h"
#include "support/golden_image.h"
#include "world3d/world.h"

namespace {

using testsupport::DemoGame;
using testsupport::KeysAt;

constexpr uint8_t kReturn = 28, kUp = 200, kLeft = 203, kV = 47;

uint32_t g_clock = 0;
uint32_t MovieClock() { return g_clock; }

TEST(Field3DDrive, MovieOnEntryThenTheCar) {
  DemoGame game;
  if (!game.Start()) {
    if (game.skipped) GTEST_SKIP() << "no OpenGL device here";
    FAIL() << "the game did not start";
  }
  ASSERT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
  for (int frame = 0; frame < 4; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{1, 3, kReturn}}), false));
  ASSERT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 1);
  ASSERT_NE(GetWorld(), nullptr);
  GetWorld()->movieClock = &MovieClock;
  g_clock = 100000;

  // The first running frame started the movie; its first frame only queues the actors.
  EXPECT_EQ(DemoGame::Value("world.GetState()"), 4);
  EXPECT_EQ(DemoGame::Value("world.isPlayingMovie ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("field3d.car == null ? 0 : 1"), 1);
  EXPECT_FALSE(game.FrameDrawn({}));
  ASSERT_NO_FATAL_FAILURE(game.Frame({}, false));
  ASSERT_EQ(DemoGame::Value("world.GetState()"), 5);
  // Halfway: 2 of its 4 seconds, the fade-in (a second) over.
  for (int frame = 0; frame < 124; ++frame) {
    g_clock += 16;
    ASSERT_NO_FATAL_FAILURE(game.Frame({}, false));
  }
  g_clock = 100000 + 2000;
  ASSERT_NO_FATAL_FAILURE(game.Frame({}));
  EXPECT_EQ(DemoGame::Value("world.alpha"), 0);
  EXPECT_EQ(GetWorld()->movie.currentTime, 2000u);
  EXPECT_EQ(GetWorld()->movie.currentCamera, 1);  // the side camera from 2 s
  const std::string golden = (std::filesystem::path(testsupport::SourceDir()) / "tests" / "script" / "host" / "field3d_drive" / "golden" / "movie_half.png").string();
  EXPECT_TRUE(testsupport::MatchesGolden(DemoGame::Picture(), 800, 600, golden, 8));

  // The end: the fade-out over a second of frames, the draw step sees the end, and the field
  // runs again with the end callback run once.
  g_clock = 100000 + 4016;
  for (int frame = 0; frame < 66; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame({}, false));
  EXPECT_EQ(DemoGame::Value("world.alpha"), 1);
  EXPECT_FALSE(game.FrameDrawn({}));
  ASSERT_NO_FATAL_FAILURE(game.Frame({}, false));
  EXPECT_EQ(DemoGame::Value("world.GetState()"), 0);
  EXPECT_EQ(DemoGame::Value("world.isPlayingMovie ? 1 : 0"), 0);
  EXPECT_EQ(DemoGame::Value("field3d.moviesSeen"), 1);

  // The car stands braked on the flat ground near the middle, settled on its springs.
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame({}, false));
  ASSERT_TRUE(DemoGame::Run("carAt <- Vector3(); field3d.car.GetPosition(carAt);"));
  const float startX = DemoGame::Value("carAt.x"), startY = DemoGame::Value("carAt.y");
  EXPECT_NEAR(startX, -300, 1);
  EXPECT_NEAR(startY, 400, 1);
  const float ground = DemoGame::Value("GroundHeight(carAt.x, carAt.y, 0.0)");
  EXPECT_NEAR(DemoGame::Value("carAt.z"), ground - 12.25f, 1);

  // V, then Up: forward along +x; Left while Up turns it towards +y; then it rolls on.
  for (int frame = 0; frame < 300; ++frame)
    ASSERT_NO_FATAL_FAILURE(
        game.Frame(KeysAt(frame, {{0, 2, kV}, {5, 150, kUp}, {90, 150, kLeft}}), frame == 299)) << frame;
  EXPECT_EQ(DemoGame::Value("field3d.driving ? 1 : 0"), 1);
  ASSERT_TRUE(DemoGame::Run("field3d.car.GetPosition(carAt);"));
  const float x = DemoGame::Value("carAt.x"), y = DemoGame::Value("carAt.y");
  EXPECT_GT(x - startX, 500);
  EXPECT_GT(y - startY, 50);
  EXPECT_GT(DemoGame::Value("field3d.car.direction"), 20);
  EXPECT_NEAR(DemoGame::Value("carAt.z"), DemoGame::Value("GroundHeight(carAt.x, carAt.y, 0.0)") - 12.25f, 30);
  // The steered point rides with it (placed before the frame's physics step) and the camera
  // follows.
  EXPECT_NEAR(DemoGame::Value("field3d.point.x"), x, 40);
  EXPECT_NEAR(DemoGame::Value("camera.xAt"), x, 60);
  EXPECT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
}

}  // namespace
