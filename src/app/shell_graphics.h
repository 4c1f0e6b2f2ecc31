#pragma once
// The graphics device as the engine shell drives it: creation for the game window, the idle
// loop's loss test and reset, the full-screen toggle, the frame-ready flag and present, all
// under the device lock. It stands in for the renderer's device object until the renderer
// takes over these steps.
#include <atomic>
#include <cstdint>

#include "core/critical_section.h"
#include "platform/gfx/d3d9.h"
#include "platform/window/window.h"

class CShellGraphics {
 public:
  // Creates the device (three tries: hardware, software vertex processing, reference);
  // false after a "DirectX-Error" box. A width or height below 1 takes the client size.
  bool Create(platform::HWND window, int32_t width, int32_t height);
  bool HasDevice() const { return device != nullptr; }
  // Stores and returns the device's cooperative level.
  int32_t TestCooperativeLevel();
  int32_t GetCooperativeLevel() const { return cooperativeLevel.load(); }
  // Re-applies the present parameters for the current mode; refused while the device is lost.
  bool Reset();
  bool IsWindowed() const { return params.Windowed != 0; }
  // Flips windowed and full screen (desktop full screen, the picture scaled to fit); a failed
  // reset flips back and leaves the window alone.
  void ToggleFullscreen();
  void SetFrameReady(bool ready);
  // Presents the ready frame when the device lock is free at once; a success clears the flag.
  bool Present();
  void Release();

  platform::IDirect3DDevice9* GetDevice() const { return device; }
  const platform::D3DPRESENT_PARAMETERS& GetPresentParameters() const { return params; }

  QZ::CCriticalSection deviceLock;

 private:
  platform::HWND window_ = nullptr;
  platform::IDirect3D9* d3d = nullptr;
  platform::IDirect3DDevice9* device = nullptr;
  platform::IDirect3DSwapChain9* swapChain = nullptr;
  platform::D3DPRESENT_PARAMETERS params{};
  platform::D3DDISPLAYMODE displayMode{};
  std::atomic<int32_t> cooperativeLevel{0};
  int32_t requestedWidth = 0;
  int32_t requestedHeight = 0;
  bool frameReady = false;  // under the device lock
};
