#pragma once
// The program's graphics device, and optionally its renderer, on the recording backend (or the
// GL backend, on the offscreen driver) with a window of the program's size: for suites of tests
// of code that draws through them.
#include "platform/gfx/recording.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"
#include "render/renderer.h"

namespace testsupport {

inline platform::LRESULT PlainWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                         platform::LPARAM lParam) {
  return platform::DefWindowProc(window, message, wParam, lParam);
}

// The window the device was made for, or null when something could not be made.
inline platform::HWND StartProgramDevice(bool withRenderer,
                                         platform::GfxBackend backend = platform::GfxBackend::Recording) {
  using namespace platform;
  static const bool registered = [] {
    WNDCLASSEX wc;
    wc.lpfnWndProc = PlainWindowProc;
    wc.lpszClassName = "KnProgramDeviceTest";
    return RegisterClassEx(wc);
  }();
  if (!registered) return nullptr;
  SetDirect3DBackend(backend);
  HWND window = CreateWindowEx(0, "KnProgramDeviceTest", "t", kWsCaption, 0, 0, 806, 625, nullptr, nullptr);
  if (!window || !CGraphicsDevice::Instance().Create(window, 800, 600)) return nullptr;
  if (withRenderer && !CRenderer::Instance().Initialize()) return nullptr;
  return window;
}

inline void StopProgramDevice(bool withRenderer) {
  if (withRenderer) {
    CRenderer::Instance().Finalize();
    CRenderer::Instance().device = nullptr;
  }
  CGraphicsDevice::Instance().Release();
  platform::SetDirect3DBackend(platform::GfxBackend::OpenGL);
  platform::ShutdownWindowing();
}

}  // namespace testsupport
