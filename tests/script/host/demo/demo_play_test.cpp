// The bundled game played by the boot scene on the program's own OpenGL device (SDL's
// offscreen driver) for 600 frames of a scripted input feed: the hero walks right, jumps and
// meets a slime. The hero's position and the game's counts are read back from the script, and
// frame 600 is compared with a golden picture. Skips where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/demo_game.h"
#include "support/golden_image.h"

namespace {

namespace di = platform::dinput;
using testsupport::DemoGame;

// The keys of one frame of the feed: right held from frame 20 to 250 and from 400 to 450,
// Z pressed for a few frames at 120 and at 200.
di::FeedFrame FeedFor(int frame) {
  di::FeedFrame f;
  constexpr uint8_t kRight = 205, kZ = 44;
  if ((frame >= 20 && frame < 250) || (frame >= 400 && frame < 450)) f.keys[kRight] = 0x80;
  if ((frame >= 120 && frame < 124) || (frame >= 200 && frame < 204)) f.keys[kZ] = 0x80;
  return f;
}

TEST(DemoPlay, SixHundredFramesOfWalkingJumpingAndBumping) {
  DemoGame game;
  if (!game.Start()) {
    if (game.skipped) GTEST_SKIP() << "no OpenGL device here";
    FAIL() << "the game did not start";
  }
  ASSERT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
  ASSERT_EQ(DemoGame::Value("coinCount"), 8);
  const float startX = DemoGame::Value("hero.x");
  float highest = 1e9f, afterFirstWalk = 0;
  for (int frame = 0; frame < 600; ++frame) {
    ASSERT_NO_FATAL_FAILURE(game.Frame(FeedFor(frame))) << frame;
    highest = std::min(highest, DemoGame::Value("hero.bottom"));
    if (frame == 249) afterFirstWalk = DemoGame::Value("hero.x");
  }
  const std::vector<uint32_t> p = DemoGame::Picture();
  const float heroX = DemoGame::Value("hero.x"), heroBottom = DemoGame::Value("hero.bottom");
  const float jumps = DemoGame::Value("jumps"), bumps = DemoGame::Value("bumps");
  const float collisions = DemoGame::Value("collisions"), coins = DemoGame::Value("coins");
  const float falls = DemoGame::Value("falls"), frames = DemoGame::Value("world2d.count");

  EXPECT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
  EXPECT_EQ(frames, 600);
  // Walked right, jumped twice (rising well above the ground at 536) and met the first slime.
  EXPECT_GT(afterFirstWalk, startX + 300);
  EXPECT_GT(heroX, afterFirstWalk);
  EXPECT_EQ(jumps, 2);
  EXPECT_LT(highest, 536 - 60);
  EXPECT_GE(bumps, 1);
  EXPECT_GE(collisions, bumps + coins);
  EXPECT_GE(coins, 1);
  EXPECT_EQ(falls, 0);
  EXPECT_NEAR(heroBottom, 536, 1);  // standing on the ground at the end
  std::printf("hero x %.1f bottom %.1f, jumps %.0f, bumps %.0f, coins %.0f, collisions %.0f\n", heroX, heroBottom,
              jumps, bumps, coins, collisions);

  // Frame 600 against the golden picture (software rasteriser; 8 per channel).
  const std::string golden = (std::filesystem::path(testsupport::SourceDir()) / "tests" / "script" / "host" / "demo" / "golden" / "demo_frame_600.png").string();
  EXPECT_TRUE(testsupport::MatchesGolden(p, 800, 600, golden, 8));
}

}  // namespace
