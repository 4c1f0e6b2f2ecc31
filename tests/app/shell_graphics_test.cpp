/*
 * Runs CShellGraphics against a recording Direct3D backend and a platform window, covering device
 * creation, reset, presenting and the full-screen toggle. The fixture gives every test its own
 * window and graphics object. Tests inject failures through the backend's settings or the device's
 * test control, then check return values, message boxes, recorded calls and window state. The
 * backend settings and the recorded device creations are shared by the whole process, so they are
 * reset around tests to keep one test's failures out of the next.
 */
#include "app/shell_graphics.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/gfx/recording.h"
#include "platform/system.h"
#include "platform/window/window.h"

using namespace platform;

namespace {

LRESULT PlainProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

class ShellGraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static initializer runs once per process; later tests reuse its result, which relies on
    // the window class outlasting ShutdownWindowing().
    static bool registered = [] {
      WNDCLASSEX wc;
      wc.lpfnWndProc = PlainProc;
      wc.lpszClassName = "KnGfxTest";
      return RegisterClassEx(wc);
    }();
    ASSERT_TRUE(registered);
    SetDirect3DBackend(GfxBackend::Recording);
    RecordingDirect3DSettings() = RecordingDirect3DFailures{};
    ClearRecordedCreateDeviceCalls();
    // The outer size includes the frame: 806x625 leaves the 800x600 client area that the creation
    // test expects, so 6 and 25 pixels go to borders and caption.
    window = CreateWindowEx(0, "KnGfxTest", "t", kWsCaption, 0, 0, 806, 625, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // The fixture's members are destroyed only after TearDown(), so the device must be released
    // here, while its window still exists.
    graphics.Release();
    RecordingDirect3DSettings() = RecordingDirect3DFailures{};
    ShutdownWindowing();
  }
  HWND window = nullptr;
  CShellGraphics graphics;
};

TEST_F(ShellGraphicsTest, CreationFailuresShowTheirBoxes) {
  // Each row makes one creation step fail and leaves the others at 0. The device count is 3
  // because creation makes three attempts; with 2 failures the last one would still succeed.
  struct Case {
    int direct3D, displayMode, device;
    const char* text;
  } cases[] = {
      {1, 0, 0, "D3Dオブジェクトの作成に失敗"},
      {0, 1, 0, "ディスプレイモードの取得に失敗"},
      {0, 0, 3, "D3Dデバイスの作成に失敗"},
  };
  for (const Case& c : cases) {
    RecordingDirect3DSettings().createDirect3D = c.direct3D;
    RecordingDirect3DSettings().getDisplayMode = c.displayMode;
    RecordingDirect3DSettings().createDevice = c.device;
    ScopedMessageBoxRecorder boxes;
    CShellGraphics g;
    EXPECT_FALSE(g.Create(window, 0, 0)) << c.text;
    EXPECT_TRUE(boxes.Contains("DirectX-Error", c.text)) << c.text;
    EXPECT_FALSE(g.HasDevice());
    g.Release();
  }
}

TEST_F(ShellGraphicsTest, CreationFallsBackToSoftwareThenReferenceAndTakesTheClientSize) {
  // Two failures use up both HAL attempts, so the third call, with the REF type, succeeds.
  RecordingDirect3DSettings().createDevice = 2;
  ASSERT_TRUE(graphics.Create(window, 0, 0));
  auto calls = RecordedCreateDeviceCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], std::make_pair(D3DDEVTYPE_HAL, DWORD(0x44)));
  EXPECT_EQ(calls[1], std::make_pair(D3DDEVTYPE_HAL, DWORD(0x24)));
  EXPECT_EQ(calls[2], std::make_pair(D3DDEVTYPE_REF, DWORD(0x24)));
  EXPECT_EQ(graphics.GetPresentParameters().BackBufferWidth, 800u);
  EXPECT_EQ(graphics.GetPresentParameters().BackBufferHeight, 600u);
  EXPECT_TRUE(graphics.IsWindowed());
}

// The idle loop's cycle: lost (no reset possible), then resettable, then reset.
TEST_F(ShellGraphicsTest, LostDeviceIsResetOnlyOnceItCanBe) {
  ASSERT_TRUE(graphics.Create(window, 800, 600));
  EXPECT_EQ(graphics.TestCooperativeLevel(), D3D_OK);
  graphics.GetDevice()->SimulateDeviceLost();
  EXPECT_EQ(graphics.TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_FALSE(graphics.Reset());
  graphics.GetDevice()->SimulateDeviceRestorable();
  EXPECT_EQ(graphics.TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_TRUE(graphics.Reset());
  EXPECT_EQ(graphics.TestCooperativeLevel(), D3D_OK);
}

TEST_F(ShellGraphicsTest, PresentNeedsAReadyFrameAndAFreeLock) {
  ASSERT_TRUE(graphics.Create(window, 800, 600));
  IGfxTestControl* control = GetGfxTestControl(graphics.GetDevice());
  EXPECT_FALSE(graphics.Present());  // nothing ready
  graphics.SetFrameReady(true);
  control->FailPresent(1);
  EXPECT_FALSE(graphics.Present());  // failed: the frame stays ready
  EXPECT_TRUE(graphics.Present());
  EXPECT_FALSE(graphics.Present());  // a success clears the flag
  graphics.SetFrameReady(true);
  // The first promise proves the other thread owns the lock before Present() is tried; the second
  // keeps it held until that call has returned.
  std::promise<void> held, release;
  std::thread holder([&] {
    graphics.deviceLock.Enter();
    held.set_value();
    release.get_future().wait();
    graphics.deviceLock.Leave();
  });
  held.get_future().wait();
  EXPECT_FALSE(graphics.Present());  // never waits for the lock
  release.set_value();
  holder.join();
  // The ready flag was not set again, so this success shows that the refusal on a busy lock kept
  // the frame.
  EXPECT_TRUE(graphics.Present());
}

TEST_F(ShellGraphicsTest, ToggleFullscreenFlipsTheDeviceAndTheWindow) {
  ASSERT_TRUE(graphics.Create(window, 800, 600));
  graphics.ToggleFullscreen();
  EXPECT_FALSE(graphics.IsWindowed());
  EXPECT_TRUE(IsWindowFullscreen(window));
  EXPECT_EQ(graphics.GetPresentParameters().BackBufferWidth, 800u);
  // Full screen presents the whole picture into the fitted part of the desktop.
  IGfxTestControl* control = GetGfxTestControl(graphics.GetDevice());
  // Drops calls recorded earlier, so that exactly one Present is counted below.
  control->ClearCalls();
  graphics.SetFrameReady(true);
  ASSERT_TRUE(graphics.Present());
  RECT fit = GetPictureRect(window, 800, 600);
  EXPECT_GT(fit.right, fit.left);
  auto presents = control->CallsNamed("Present");
  ASSERT_EQ(presents.size(), 1u);
  // The first four numbers are the source rectangle, the last four the destination in the window.
  EXPECT_EQ(presents[0].args, (std::vector<double>{0, 0, 800, 600, double(fit.left), double(fit.top),
                                                    double(fit.right), double(fit.bottom)}));
  graphics.ToggleFullscreen();
  EXPECT_TRUE(graphics.IsWindowed());
  EXPECT_FALSE(IsWindowFullscreen(window));
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);

  // A toggle whose reset fails leaves mode and window as they were.
  graphics.GetDevice()->SimulateDeviceLost();
  graphics.TestCooperativeLevel();
  graphics.ToggleFullscreen();
  EXPECT_TRUE(graphics.IsWindowed());
  EXPECT_FALSE(IsWindowFullscreen(window));
}

}  // namespace
