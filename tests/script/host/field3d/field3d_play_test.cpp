// The bundled game's 3D field, played by the boot scene on the program's own OpenGL device
// (SDL's offscreen driver) through the input stand-in's scripted feed: Enter leaves the 2D
// field for the 3D one, Up walks the steered point over the generated terrain, Left turns it,
// Enter comes back, and the door takes the hero in too. The field is compared with golden
// pictures at noon and at half past five in the evening; the 2D game is checked to stand where
// it was left and to run on. (Each 3D frame costs the software rasteriser a fifth of a second,
// so the walk is short and every tenth of its frames is drawn.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/demo_game.h"
#include "support/golden_image.h"

namespace {

using testsupport::DemoGame;
using testsupport::KeysAt;

constexpr uint8_t kReturn = 28, kUp = 200, kLeft = 203, kRight = 205;

float Distance(float ax, float ay, float bx, float by) { return std::hypot(ax - bx, ay - by); }

TEST(Field3DPlay, IntoTheFieldAroundAndBack) {
  DemoGame game;
  if (!game.Start()) {
    if (game.skipped) GTEST_SKIP() << "no OpenGL device here";
    FAIL() << "the game did not start";
  }
  ASSERT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
  // The field without its movie on entry (the movie and the car have a play test of their own).
  ASSERT_TRUE(DemoGame::Run("field3d.introMovie <- false;"));
  // A few steps right in the 2D field, then Enter.
  for (int frame = 0; frame < 60; ++frame)
    ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{5, 35, kRight}, {50, 53, kReturn}}))) << frame;
  ASSERT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 1);
  ASSERT_EQ(DemoGame::Value("::world == null ? 0 : 1"), 1);
  const float heroX = DemoGame::Value("hero.x"), heroY = DemoGame::Value("hero.y");
  const float frames2D = DemoGame::Value("world2d.count");
  const float startX = DemoGame::Value("field3d.point.x"), startY = DemoGame::Value("field3d.point.y");
  const float startFrames = DemoGame::Value("field3d.frames");
  EXPECT_EQ(DemoGame::Value("field3d.heading"), 90);

  // Up for 40 frames: 720 units along +y. Left for 30 frames: 75 degrees round. Up again.
  for (int frame = 0; frame < 130; ++frame)
    ASSERT_NO_FATAL_FAILURE(
        game.Frame(KeysAt(frame, {{0, 40, kUp}, {50, 80, kLeft}, {90, 120, kUp}}), frame % 10 == 9)) << frame;
  EXPECT_EQ(DemoGame::Value("field3d.frames"), startFrames + 130);
  EXPECT_FLOAT_EQ(DemoGame::Value("field3d.heading"), 165);
  const float turn = 165 * 3.14159265f / 180;
  const float x = DemoGame::Value("field3d.point.x"), y = DemoGame::Value("field3d.point.y");
  EXPECT_NEAR(Distance(x, y, startX + 540 * std::cos(turn), startY + 720 + 540 * std::sin(turn)), 0, 1);
  // The point stands on the ground: a ray down through it meets the terrain at its height.
  ASSERT_TRUE(DemoGame::Run(
      "probe <- Vector3(); local a = Vector3(), b = Vector3(); a.x = b.x = field3d.point.x; a.y = b.y = "
      "field3d.point.y; a.z = 20000.0; b.z = -20000.0; probeHit <- world.RayTest(probe, a, b, field3d.ground);"));
  EXPECT_EQ(DemoGame::Value("probeHit ? 1 : 0"), 1);
  EXPECT_NEAR(DemoGame::Value("field3d.point.z"), DemoGame::Value("probe.z"), 0.01);
  EXPECT_NE(DemoGame::Value("field3d.point.z"), 0);
  // The camera follows: behind the point along the heading, above it.
  EXPECT_NEAR(DemoGame::Value("camera.xAt"), x, 0.5);
  EXPECT_GT(DemoGame::Value("camera.zEye"), DemoGame::Value("field3d.point.z") + 120);

  // The field at two times of day, the clock held (software rasteriser; 8 per channel).
  struct Shot {
    int hour, minute;
    const char* golden;
  };
  for (const Shot& shot : {Shot{12, 0, "field3d_noon.png"}, Shot{17, 30, "field3d_evening.png"}}) {
    ASSERT_TRUE(DemoGame::Run("time.SetSpeed(0); SetField3DTime(" + std::to_string(shot.hour) + ", " +
                              std::to_string(shot.minute) + ");"));
    for (int frame = 0; frame < 4; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame({}));
    EXPECT_EQ(DemoGame::Value("time.hour"), shot.hour);
    const std::string golden = (std::filesystem::path(testsupport::SourceDir()) / "tests" / "script" / "host" / "field3d" / "golden" / shot.golden).string();
    EXPECT_TRUE(testsupport::MatchesGolden(DemoGame::Picture(), 800, 600, golden, 8)) << shot.golden;
  }

  // Enter: back in the 2D field where the hero was left, and it runs on.
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 3, kReturn}})));
  EXPECT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 0);
  EXPECT_EQ(DemoGame::Value("::world == null ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("hero.x"), heroX);
  EXPECT_EQ(DemoGame::Value("hero.y"), heroY);
  EXPECT_GT(DemoGame::Value("world2d.count"), frames2D + 130);
  for (int frame = 0; frame < 60; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 60, kRight}})));
  EXPECT_GT(DemoGame::Value("hero.x"), heroX + 100);
  // The 2D picture is back: the map's blue sky in the middle of the screen (the field's
  // ground was there).
  const uint32_t middle = DemoGame::Picture()[300 * 800 + 400];
  EXPECT_GT(int(middle & 0xFF), int((middle >> 16) & 0xFF) + 40) << std::hex << middle;
  EXPECT_EQ(DemoGame::Value("field3d.visits"), 1);

  // The door at the far end: standing in front of it, Up goes in too.
  ASSERT_TRUE(DemoGame::Run("hero.Warp(1490.0, 500.0, 0.0);"));
  for (int frame = 0; frame < 40; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 6, kRight}})));
  ASSERT_EQ(DemoGame::Value("AtDoor() ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 0);
  if (std::getenv("KN_DOOR_PICTURE")) testsupport::WritePng(std::getenv("KN_DOOR_PICTURE"), DemoGame::Picture(), 800, 600);
  for (int frame = 0; frame < 3; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 3, kUp}}), false));
  EXPECT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("field3d.visits"), 2);
  for (int frame = 0; frame < 3; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{1, 3, kReturn}}), false));
  EXPECT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 0);
  EXPECT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
}

}  // namespace
