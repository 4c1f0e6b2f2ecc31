// The bundled game's 3D field played by the boot scene on the program's own OpenGL device
// through the input stand-in's scripted feed: coming in plays the short movie (its clock held
// by the test), which is compared with a golden picture halfway through and runs to its end;
// then the robot gets into the braked car and out again under the lamp, the car is called
// over, R starts the field again, and on the next visit Space skips the movie (few frames
// drawn: each 3D frame costs the software rasteriser a fifth of a second).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "support/demo_game.h"
#include "render/texture_manager.h"
#include "support/golden_image.h"
#include "world3d/vehicle.h"
#include "world3d/world.h"

namespace {

using testsupport::DemoGame;
using testsupport::KeysAt;

constexpr uint8_t kReturn = 28, kUp = 200, kV = 47, kC = 46, kR = 19, kSpace = 57;

uint32_t g_clock = 0;
uint32_t MovieClock() { return g_clock; }

TEST(Field3DDrive, MovieOnEntryThenInAndOutOfTheCar) {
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

  // The car stands braked on the flat ground near the middle, settled on its springs, and
  // stays there: nothing drives it.
  auto car = [] { return GetWorld()->vehicles.UpdateList().empty() ? nullptr : GetWorld()->vehicles.UpdateList().front(); };
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame({}, false));
  ASSERT_NE(car(), nullptr);
  const platform::D3DXVECTOR3 parked = car()->position;
  EXPECT_NEAR(parked.x, -300, 1);
  EXPECT_NEAR(parked.y, 400, 1);
  ASSERT_TRUE(DemoGame::Run("carGround <- GroundHeight(-300.0, 400.0, 0.0);"));
  EXPECT_NEAR(parked.z, DemoGame::Value("carGround") - 12.25f, 1);
  // Scripts cannot drive it: the vehicle has no such members (the error shows its box).
  ASSERT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
  EXPECT_FALSE(DemoGame::Run("field3d.car.engineForce = 2500.0;"));
  EXPECT_EQ(game.MessageBoxes(), 1u);

  // V far from the car does nothing; by it the robot gets in (it leaves the world) and the
  // arrows no longer move the point; V again lets it out beside the car.
  for (int frame = 0; frame < 4; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 2, kV}}), false));
  EXPECT_EQ(DemoGame::Value("field3d.riding ? 1 : 0"), 0);
  ASSERT_TRUE(DemoGame::Run("field3d.point.x = -300.0; field3d.point.y = 200.0;"));
  for (int frame = 0; frame < 20; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame({}, false));
  for (int frame = 0; frame < 30; ++frame)
    ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 2, kV}, {5, 30, kUp}}), frame == 29)) << frame;
  EXPECT_EQ(DemoGame::Value("field3d.riding ? 1 : 0"), 1);
  EXPECT_EQ(DemoGame::Value("chara3d.hero.isActive ? 1 : 0"), 0);
  EXPECT_NEAR(DemoGame::Value("field3d.point.x"), -300, 1);
  EXPECT_NEAR(DemoGame::Value("field3d.point.y"), 400, 1);
  for (int frame = 0; frame < 20; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 2, kV}}), false));
  EXPECT_EQ(DemoGame::Value("field3d.riding ? 1 : 0"), 0);
  EXPECT_EQ(DemoGame::Value("chara3d.hero.isActive ? 1 : 0"), 1);
  // Out on the car's left (the heading is +y: towards -x), on the ground, in the lamp's light.
  EXPECT_NEAR(DemoGame::Value("chara3d.hero.x"), -500, 5);
  EXPECT_NEAR(DemoGame::Value("chara3d.hero.y"), 400, 5);
  ASSERT_EQ(GetWorld()->lights.size(), 2u);
  // Turned towards the car (along +x) for the picture, then back. The car's textures load in
  // the background once it is drawn: the picture waits for them.
  ASSERT_TRUE(DemoGame::Run("field3d.heading = 0.0; PlaceCamera();"));
  ASSERT_NO_FATAL_FAILURE(game.Frame({}));
  for (int wait = 0; wait < 500 && CTextureManager::Instance().PendingCount() > 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NO_FATAL_FAILURE(game.Frame({}));
  const std::filesystem::path goldens = std::filesystem::path(testsupport::SourceDir()) / "tests" / "script" / "host" / "field3d_drive" / "golden";
  EXPECT_TRUE(testsupport::MatchesGolden(DemoGame::Picture(), 800, 600, (goldens / "out_by_the_car.png").string(), 8));
  ASSERT_TRUE(DemoGame::Run("field3d.heading = 90.0; PlaceCamera();"));
  EXPECT_NEAR(car()->position.x, parked.x, 3);
  EXPECT_NEAR(car()->position.y, parked.y, 3);

  // C calls the car: the old one is released (its kept instance emptied) and a new one stands
  // 400 ahead of the point.
  ASSERT_TRUE(DemoGame::Run("oldCar <- field3d.car;"));
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 2, kC}}), false));
  EXPECT_EQ(DemoGame::Value("field3d.carsMade"), 2);
  ASSERT_EQ(GetWorld()->vehicles.UpdateList().size(), 1u);
  // (It settles on the slope there, braked on its rear wheels.)
  EXPECT_NEAR(car()->position.x, -500, 15);
  EXPECT_NEAR(car()->position.y, 800, 15);
  EXPECT_FALSE(DemoGame::Run("oldCar.Release();"));
  EXPECT_EQ(GetWorld()->vehicles.UpdateList().size(), 1u);
  EXPECT_EQ(game.MessageBoxes(), 2u);

  // R: the world starts again with the robot in the car. It comes out, the car stands at its
  // place again, the lights are made anew, the characters stay and go back to the start.
  for (int frame = 0; frame < 30; ++frame)
    ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 2, kV}}), false));
  ASSERT_EQ(DemoGame::Value("field3d.riding ? 1 : 0"), 0);  // the car is 400 away
  ASSERT_TRUE(DemoGame::Run("field3d.point.x = -500.0; field3d.point.y = 650.0; heroBefore <- chara3d.hero;"));
  for (int frame = 0; frame < 20; ++frame)
    ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{10, 12, kV}}), false));
  ASSERT_EQ(DemoGame::Value("field3d.riding ? 1 : 0"), 1);
  for (int frame = 0; frame < 30; ++frame) ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 2, kR}}), false));
  EXPECT_EQ(DemoGame::Value("field3d.resets"), 1);
  EXPECT_EQ(DemoGame::Value("field3d.riding ? 1 : 0"), 0);
  EXPECT_EQ(DemoGame::Value("chara3d.hero == heroBefore && chara3d.hero.isActive ? 1 : 0"), 1);
  EXPECT_NEAR(DemoGame::Value("chara3d.hero.y"), -1200, 20);
  EXPECT_EQ(DemoGame::Value("field3d.carsMade"), 1);
  ASSERT_EQ(GetWorld()->vehicles.UpdateList().size(), 1u);
  EXPECT_NEAR(car()->position.x, -300, 2);
  EXPECT_NEAR(car()->position.y, 400, 2);
  EXPECT_EQ(GetWorld()->lights.size(), 2u);
  EXPECT_EQ(game.MessageBoxes(), 2u);

  // Out and in again: the movie plays, and Space skips it.
  for (int frame = 0; frame < 6; ++frame)
    ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{0, 2, kReturn}, {3, 5, kReturn}}), false));
  ASSERT_EQ(DemoGame::Value("field3d.visits"), 2);
  GetWorld()->movieClock = &MovieClock;
  ASSERT_EQ(DemoGame::Value("world.isPlayingMovie ? 1 : 0"), 1);
  for (int frame = 0; frame < 10; ++frame) {
    g_clock += 16;
    ASSERT_NO_FATAL_FAILURE(game.Frame(KeysAt(frame, {{4, 6, kSpace}}), false));
  }
  EXPECT_EQ(DemoGame::Value("field3d.moviesSkipped"), 1);
  EXPECT_EQ(DemoGame::Value("world.isPlayingMovie ? 1 : 0"), 0);
  EXPECT_EQ(DemoGame::Value("world.GetState()"), 0);
  EXPECT_EQ(game.MessageBoxes(), 2u);
}

}  // namespace
