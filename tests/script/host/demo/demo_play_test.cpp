// The bundled game played by the boot scene on the program's own OpenGL device (SDL's
// offscreen driver) for 600 frames of a scripted input feed: the hero walks right, jumps and
// meets a slime. The hero's position and the game's counts are read back from the script, and
// frame 600 is compared with a golden picture. Skips where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "input/input_devices.h"
#include "io/io_fixtures.h"
#include "platform/system.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "script/boot_scene.h"
#include "script/script_globals.h"
#include "support/golden_image.h"
#include "support/test_env.h"
#include "squirrel/squirrel.h"
#include "script/script_vm.h"
#include "support/script_run.h"

using namespace platform;

namespace {

namespace fs = std::filesystem;

LRESULT PlainProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

// The back buffer as 0x00RRGGBB values.
std::vector<uint32_t> ReadBackBuffer(IDirect3DDevice9* device, uint32_t width, uint32_t height) {
  std::vector<uint32_t> out(size_t(width) * height);
  IDirect3DSurface9* back = nullptr;
  if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return out;
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  device->CreateOffscreenPlainSurface(width, height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  D3DLOCKED_RECT locked{};
  if (copy && device->GetRenderTargetData(back, copy) == D3D_OK &&
      copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        out[size_t(y) * width + x] =
            reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch))[x] &
            0xFFFFFF;
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  back->Release();
  return out;
}

namespace di = dinput;

// A number the game's script computes; -999 when the expression fails.
float ScriptValue(const char* expression) {
  return testsupport::EvaluateFloat(GetScriptVM(), expression);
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
  setenv("LP_NUM_THREADS", "0", 0);
  SetDirect3DBackend(GfxBackend::OpenGL);
  WNDCLASSEX wc;
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "KnDemoTest";
  ASSERT_TRUE(RegisterClassEx(wc));
  HWND window = CreateWindowEx(0, "KnDemoTest", "t", kWsCaption, 0, 0, 806, 625, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ScopedMessageBoxRecorder boxes;
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  if (!graphics.Create(window, 800, 600)) GTEST_SKIP() << "no OpenGL device here";
  ASSERT_TRUE(CRenderer::Instance().Initialize());

  // The game's sources and the generated data as loose files.
  iotest::TempGameFolder folder;
  const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  fs::copy(fs::path(testsupport::SourceDir()) / "data" / "demo", folder.Path(), options);
  const fs::path generated = fs::path(testsupport::BinaryDir()) / "data" / "generated";
  ASSERT_TRUE(fs::exists(generated / "data")) << "the demo data are made by the build (target demo_data)";
  fs::copy(generated, folder.Path(), options);
  // The program runs in its game folder, which relative resource paths are taken from.
  const fs::path previousFolder = fs::current_path();
  fs::current_path(folder.Path());
  di::ResetDevices();
  di::ApplyFeedFrame(di::FeedFrame{});
  ASSERT_TRUE(InitDirectInput(nullptr, nullptr));
  ASSERT_TRUE(InitKeyboard());
  ResetQuitFlag();

  IScene* scene = CreateBootScene();
  ASSERT_EQ(boxes.Count(), 0u) << boxes.Records()[0].title << ": " << boxes.Records()[0].text;
  ASSERT_EQ(ScriptValue("coinCount"), 8);
  const float startX = ScriptValue("hero.x");
  float highest = 1e9f, afterFirstWalk = 0;
  for (int frame = 0; frame < 600; ++frame) {
    di::ApplyFeedFrame(FeedFor(frame));
    PollInputDevices();
    ASSERT_EQ(scene->Update(), 0) << frame;
    ASSERT_TRUE(scene->Render()) << frame;
    highest = std::min(highest, ScriptValue("hero.bottom"));
    if (frame == 249) afterFirstWalk = ScriptValue("hero.x");
  }
  const std::vector<uint32_t> p = ReadBackBuffer(graphics.device, 800, 600);
  const float heroX = ScriptValue("hero.x"), heroBottom = ScriptValue("hero.bottom");
  const float jumps = ScriptValue("jumps"), bumps = ScriptValue("bumps"), collisions = ScriptValue("collisions");
  const float coins = ScriptValue("coins"), falls = ScriptValue("falls");
  const float frames = ScriptValue("world2d.count");
  delete scene;
  fs::current_path(previousFolder);
  ReleaseDirectInput();
  CRenderer::Instance().Finalize();
  graphics.Release();
  ShutdownWindowing();

  EXPECT_EQ(boxes.Count(), 0u);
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
  const std::string golden = testsupport::SourceDir() + "/tests/script/host/demo/golden/demo_frame_600.png";
  EXPECT_TRUE(testsupport::MatchesGolden(p, 800, 600, golden, 8));
}

}  // namespace
