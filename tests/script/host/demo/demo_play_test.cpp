// The bundled game played by the boot scene on the program's own OpenGL device (SDL's
// offscreen driver) for 600 frames of a scripted input feed: the hero walks right, jumps and
// meets a slime. The hero's position and the game's counts are read back from the script, and
// frame 600 is compared with a golden picture. Skips where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "support/demo_game.h"
#include "support/golden_image.h"

namespace {

namespace di = platform::dinput;
using testsupport::DemoGame;

// How far two pictures differ inside a rectangle: the largest difference of a channel.
int LargestDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int x0, int y0, int x1, int y1) {
  int largest = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int shift = 0; shift < 24; shift += 8) {
        const int ca = int(a[size_t(y) * 800 + size_t(x)] >> shift & 0xFF), cb = int(b[size_t(y) * 800 + size_t(x)] >> shift & 0xFF);
        largest = std::max(largest, std::abs(ca - cb));
      }
  return largest;
}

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

  // The HUD's mark-up (colours and tab stops) is plotted, not shown; its act script saw every
  // coin collected; its coin layer steps through its four timed keys and the act loops.
  EXPECT_EQ(DemoGame::Value("hud.score.layout.stText.find(\"COINS \" + coins + \"/8BUMPS \" + bumps + \"Z: jump\") == 0"
                            " ? 1 : 0"),
            1);
  EXPECT_EQ(DemoGame::Value("hud.global.seen"), coins);
  std::set<int> coinKeys;
  for (int frame = 0; frame < 24; ++frame) {
    ASSERT_NO_FATAL_FAILURE(game.Frame(di::FeedFrame{}, false));
    coinKeys.insert(int(DemoGame::Value("hud.coin.resourceID")));
  }
  EXPECT_EQ(coinKeys, (std::set<int>{10, 11, 12, 13}));
  EXPECT_FLOAT_EQ(DemoGame::Value("sparkle.x"), DemoGame::Value("hero.x"));  // the ribbon follows him

  // Into the 3D field: the title's act is suspended and the last 2D frame fades out over it
  // (the HUD's back-buffer snapshot, given up when the fade ends).
  constexpr uint8_t kReturn = 28;
  game.FrameDrawn(testsupport::KeysAt(0, {{0, 1, kReturn}}));  // the entry movie's first frame is not drawn
  EXPECT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("act.pl.IsActive() ? 1 : 0"), 0);
  EXPECT_EQ(DemoGame::Value("fade.shot != null && fade.alpha > 0.9 ? 1 : 0"), 1);
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(di::FeedFrame{}, frame < 2));
  EXPECT_EQ(DemoGame::Value("fade.shot == null ? 1 : 0"), 1);
  // And back: the title's act runs again with its snapshot restored, and the HUD keeps a new
  // snapshot of the 2D field.
  ASSERT_NO_FATAL_FAILURE(game.Frame(testsupport::KeysAt(0, {{0, 1, kReturn}}), false));
  for (int frame = 0; frame < 5; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(di::FeedFrame{}));
  EXPECT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 0);
  EXPECT_EQ(DemoGame::Value("act.pl.IsActive() ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("fade.shot != null ? 1 : 0"), 1);
  EXPECT_LE(LargestDifference(p, DemoGame::Picture(), 600, 16, 700, 64), 8) << "the title after the 3D field";
  EXPECT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
}

}  // namespace
