#pragma once
// The devices the engine shell starts, drives and releases: graphics device and renderer,
// input devices, sound device. The shell reaches them only through this interface, so that
// tests can put a recording set in place of the real one.
#include <cstdint>

#include "platform/window/window.h"

class IEngineDevices {
 public:
  virtual ~IEngineDevices() = default;

  // Graphics: the device for the window (false after its own message box), then the renderer.
  virtual bool CreateGraphicsDevice(platform::HWND window, int32_t width, int32_t height) = 0;
  virtual bool InitializeRenderer() = 0;
  virtual bool HasGraphicsDevice() = 0;
  // The main thread's idle step: test the device and store the result as its last
  // cooperative-level result; the result tells whether it waits for a reset.
  virtual int32_t TestCooperativeLevel() = 0;
  virtual bool ResetGraphicsDevice() = 0;
  virtual bool IsWindowed() = 0;
  virtual void ToggleFullscreen() = 0;
  // The renderer's frame-ready flag, set and cleared under the device lock.
  virtual void SetFrameReady(bool ready) = 0;
  // Presents when the frame is ready and the device lock is free.
  virtual bool Present() = 0;
  // The program ends: frames queued for the GPU but not yet drawn are dropped, so that
  // shutting down never waits for them.
  virtual void DropQueuedFrames() {}
  virtual void FinalizeRenderer() = 0;
  virtual void ReleaseGraphicsDevice() = 0;

  // Input: input object, keyboard and joysticks must start; the mouse may fail.
  virtual bool StartInput(platform::HWND window, platform::HINSTANCE instance) = 0;
  // The game thread's per-frame read: joysticks, keyboard (cleared and re-acquired on
  // failure), mouse (re-acquired on failure).
  virtual void PollInput() = 0;
  virtual void ReleaseInput() = 0;

  virtual bool StartSound(platform::HWND window, uint32_t soundFlags) = 0;
  virtual void ReleaseSound() = 0;
};

// A cooperative-level result that asks for a reset.
constexpr int32_t kDeviceNotReset = int32_t(0x88760869u);
constexpr int32_t kDeviceLost = int32_t(0x88760868u);

// The devices of the program.
IEngineDevices& GetProgramDevices();
