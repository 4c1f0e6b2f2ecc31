// The 3D field's characters, played through the input stand-in's scripted feed: Enter goes to
// the field, Up walks the hero (following the steered point) to the training dummy, Space
// swings at it; the world script's OnHitCharacter reports the hit, which the script reads back.
// "1" jumps; H lifts the dummy, which is carried and put down again; G sends the robot to the
// car over the navigation mesh. Few frames are drawn (the software rasteriser is slow).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "support/demo_game.h"
#include "support/golden_image.h"

namespace {

namespace di = platform::dinput;
using testsupport::DemoGame;

constexpr uint8_t kReturn = 28, kUp = 200, kDown = 208, kSpace = 57, kOne = 2, kH = 35, kG = 34;

di::FeedFrame Key(uint8_t key) {
  di::FeedFrame f;
  if (key) f.keys[key] = 0x80;
  return f;
}

TEST(Field3DCharacters, TheHeroWalksToTheDummyAndHitsIt) {
  DemoGame game;
  if (!game.Start()) {
    if (game.skipped) GTEST_SKIP() << "no OpenGL device here";
    FAIL() << "the game did not start";
  }
  ASSERT_TRUE(DemoGame::Run("field3d.introMovie <- false;"));  // straight into the field
  for (int frame = 0; frame < 12; ++frame)
    ASSERT_NO_FATAL_FAILURE(game.Frame(Key(frame >= 5 && frame < 8 ? kReturn : 0), false)) << frame;
  ASSERT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 1);
  ASSERT_EQ(DemoGame::Value("chara3d.hero == null ? 0 : 1"), 1) << game.FirstMessageBox();
  ASSERT_EQ(DemoGame::Value("chara3d.dummy == null ? 0 : 1"), 1);
  // Both stand on the ground (the walker rests on the collision margin).
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(Key(0), false));
  EXPECT_EQ(DemoGame::Value("chara3d.hero.groundState"), 0);
  EXPECT_NEAR(DemoGame::Value("chara3d.hero.z"), DemoGame::Value("GroundHeight(chara3d.hero.x, chara3d.hero.y, 0.0)"),
              4);
  const float startY = DemoGame::Value("chara3d.hero.y");

  // Up until the dummy is within a swing's reach, as a player would walk.
  int walked = 0;
  while (DemoGame::Value("chara3d.hero.GetDistanceCharacter(chara3d.dummy)") > 90 && walked < 200) {
    ASSERT_NO_FATAL_FAILURE(game.Frame(Key(kUp), false));
    ++walked;
  }
  ASSERT_LT(walked, 200);
  EXPECT_EQ(DemoGame::Value("chara3d.hero.motion"), 1);  // walking
  for (int frame = 0; frame < 4; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(Key(0), false));
  EXPECT_GT(DemoGame::Value("chara3d.hero.y"), startY + 300);
  EXPECT_EQ(DemoGame::Value("chara3d.hits"), 0);

  // Space: the swing; its second key's volume meets the dummy's body.
  for (int frame = 0; frame < 30; ++frame) {
    ASSERT_NO_FATAL_FAILURE(game.Frame(Key(frame < 2 ? kSpace : 0), frame == 8)) << frame;
    if (frame == 8 && std::getenv("KN_SWING_PICTURE"))
      testsupport::WritePng(std::getenv("KN_SWING_PICTURE"), DemoGame::Picture(), 800, 600);
  }
  EXPECT_GT(DemoGame::Value("chara3d.hits"), 0);
  ASSERT_EQ(DemoGame::Value("chara3d.lastHit == null ? 0 : 1"), 1);
  EXPECT_EQ(DemoGame::Value("chara3d.lastHit.by == \"hero\" ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("chara3d.lastHit.on == \"dummy\" ? 1 : 0"), 1);
  EXPECT_GE(DemoGame::Value("chara3d.lastHit.count"), 1);
  // The hit lies near the dummy's body.
  const float dx = DemoGame::Value("chara3d.lastHit.x - chara3d.dummy.x");
  const float dy = DemoGame::Value("chara3d.lastHit.y - chara3d.dummy.y");
  EXPECT_LT(std::hypot(dx, dy), 80);
  EXPECT_EQ(DemoGame::Value("chara3d.hero.motion"), 0);  // back to standing after the swing

  // "1": a jump that leaves the ground and comes back to it.
  const float groundZ = DemoGame::Value("chara3d.hero.z");
  float top = groundZ;
  for (int frame = 0; frame < 60; ++frame) {
    ASSERT_NO_FATAL_FAILURE(game.Frame(Key(frame < 2 ? kOne : 0), false));
    top = std::max(top, DemoGame::Value("chara3d.hero.z"));
  }
  EXPECT_GT(top, groundZ + 80);
  EXPECT_NEAR(DemoGame::Value("chara3d.hero.z"), groundZ, 4);

  // H: the dummy in the robot's arm, carried back along the way, then put down where it can
  // stand: on the ground before the robot, clear of the robot's body sphere (24 units round,
  // the dummy's walker 15), and the robot still on the ground itself.
  const float dummyY = DemoGame::Value("chara3d.dummy.y");
  for (int frame = 0; frame < 4; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(Key(frame < 2 ? kH : 0), false));
  EXPECT_EQ(DemoGame::Value("chara3d.holding ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("chara3d.lifts"), 1);
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(Key(kDown), false));
  EXPECT_LT(DemoGame::Value("chara3d.dummy.y"), dummyY - 300);
  EXPECT_LT(DemoGame::Value("chara3d.hero.GetDistanceCharacter(chara3d.dummy)"), 150);
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(Key(frame < 2 ? kH : 0), false));
  EXPECT_EQ(DemoGame::Value("chara3d.holding ? 1 : 0"), 0);
  EXPECT_LT(DemoGame::Value("chara3d.dummy.y"), dummyY - 300);
  EXPECT_LT(DemoGame::Value("chara3d.hero.GetDistanceCharacter(chara3d.dummy)"), 150);
  EXPECT_EQ(DemoGame::Value("chara3d.dummy.groundState"), 0);
  EXPECT_NEAR(DemoGame::Value("chara3d.dummy.z"),
              DemoGame::Value("GroundHeight(chara3d.dummy.x, chara3d.dummy.y, 0.0)"), 4);
  EXPECT_GE(std::hypot(DemoGame::Value("chara3d.dummy.x - chara3d.hero.x"),
                       DemoGame::Value("chara3d.dummy.y - chara3d.hero.y")),
            39);
  EXPECT_NEAR(DemoGame::Value("chara3d.hero.z"), DemoGame::Value("GroundHeight(chara3d.hero.x, chara3d.hero.y, 0.0)"),
              4);

  // G: a path over the navigation mesh to the car, which the robot follows by itself (the
  // point runs ahead along its pass points) until the car is within reach; then the arrows
  // steer again.
  for (int frame = 0; frame < 2; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(Key(kG), false));
  ASSERT_EQ(DemoGame::Value("chara3d.walks"), 1);
  EXPECT_EQ(DemoGame::Value("chara3d.walking ? 1 : 0"), 1);
  EXPECT_GT(DemoGame::Value("chara3d.hero.distPass"), 1000);
  int steps = 0;
  while (DemoGame::Value("chara3d.walking ? 1 : 0") == 1 && steps < 300) {
    ASSERT_NO_FATAL_FAILURE(game.Frame(Key(0), false));
    ++steps;
  }
  EXPECT_LT(steps, 300);
  EXPECT_GT(DemoGame::Value("chara3d.passes"), 50);
  EXPECT_EQ(DemoGame::Value("field3d.steerPoint ? 1 : 0"), 1);
  for (int frame = 0; frame < 10; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(Key(0), false));
  const float toCarX = DemoGame::Value("chara3d.hero.x + 300.0"), toCarY = DemoGame::Value("chara3d.hero.y - 400.0");
  EXPECT_LT(std::hypot(toCarX, toCarY), 300);
  EXPECT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
}

}  // namespace
