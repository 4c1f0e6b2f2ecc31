/*
 * Gives each test a fresh 800 by 600 device that records its calls, in a window of its own. The
 * backend is chosen before the device is created, and TearDown releases the device before it
 * restores the backend and shuts windowing down. Tests draw through graphics and read the calls
 * back through control.
 */
#pragma once
// A graphics device on the recording backend for a window on SDL's offscreen driver.
#include <gtest/gtest.h>

#include "platform/gfx/recording.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"

namespace rendertest {

inline platform::LRESULT PlainProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                   platform::LPARAM lParam) {
  return platform::DefWindowProc(window, message, wParam, lParam);
}

class RecordingDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace platform;
    // The static registers the window class once per process, however many tests run.
    static bool registered = [] {
      WNDCLASSEX wc;
      wc.lpfnWndProc = PlainProc;
      wc.lpszClassName = "KnRenderTest";
      return RegisterClassEx(wc);
    }();
    ASSERT_TRUE(registered);
    SetDirect3DBackend(GfxBackend::Recording);
    // Clears failures an earlier test may have set.
    RecordingDirect3DSettings() = RecordingDirect3DFailures{};
    window = CreateWindowEx(0, "KnRenderTest", "t", kWsCaption, 0, 0, 806, 625, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(graphics.Create(window, 800, 600));
    control = GetGfxTestControl(graphics.device);
  }
  void TearDown() override {
    graphics.Release();
    platform::RecordingDirect3DSettings() = platform::RecordingDirect3DFailures{};
    platform::SetDirect3DBackend(platform::GfxBackend::OpenGL);
    platform::ShutdownWindowing();
  }
  platform::HWND window = nullptr;
  CGraphicsDevice graphics;
  platform::IGfxTestControl* control = nullptr;
};

}  // namespace rendertest
