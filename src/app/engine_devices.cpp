/*
 * Forwards the engine shell's device calls to the graphics device and renderer singletons and to
 * the free functions that start, poll and release input and sound. The adapter keeps no state of
 * its own, so the results it reports come straight from those subsystems. Success and failure pass
 * through unchanged, leaving the shell to decide what a failed start means.
 */
#include "app/engine_devices.h"

#include "app/device_links.h"
#include "core/critical_section.h"
#include "render/graphics_device.h"
#include "render/renderer.h"

namespace {

// The program's devices: the graphics device and renderer, the input devices and the sound device.
class CProgramDevices : public IEngineDevices {
 public:
  bool CreateGraphicsDevice(platform::HWND window, int32_t width, int32_t height) override {
    return Graphics().Create(window, width, height);
  }
  bool InitializeRenderer() override { return CRenderer::Instance().Initialize(); }
  bool HasGraphicsDevice() override { return Graphics().device != nullptr; }
  int32_t TestCooperativeLevel() override { return Graphics().TestCooperativeLevel(); }
  bool ResetGraphicsDevice() override { return Graphics().Reset(); }
  bool IsWindowed() override { return Graphics().IsWindowed(); }
  void ToggleFullscreen() override { Graphics().ToggleFullscreen(); }
  void SetFrameReady(bool ready) override {
    // The flag changes while the device lock is held, so code that holds the same lock sees it
    // stay put.
    QZ::CCriticalSectionLock guard(Graphics().deviceLock);
    CRenderer::Instance().SetFrameReady(ready);
  }
  bool Present() override { return CRenderer::Instance().Present(); }
  void DropQueuedFrames() override {
    // Without a device there is no queue to drop, so the call does nothing.
    if (platform::IDirect3DDevice9* device = Graphics().device) platform::DropQueuedFrames(device);
  }
  void FinalizeRenderer() override {
    // Finalize runs only after a completed initialization, so shutdown can call this even when
    // startup stopped early.
    if (CRenderer::Instance().IsInitialized()) CRenderer::Instance().Finalize();
  }
  void ReleaseGraphicsDevice() override { Graphics().Release(); }

  bool StartInput(platform::HWND window, platform::HINSTANCE instance) override {
    return StartInputDevices(window, instance);
  }
  void PollInput() override { PollInputDevicesOnce(); }
  void ReleaseInput() override { ReleaseInputDevices(); }

  bool StartSound(platform::HWND window, uint32_t soundFlags) override { return StartSoundDevice(window, soundFlags); }
  void ReleaseSound() override { ReleaseSoundDevice(); }

 private:
  static CGraphicsDevice& Graphics() { return CGraphicsDevice::Instance(); }
};

}  // namespace

// The object is built on the first call and lives until the process exits; callers borrow the
// reference and must not delete it.
IEngineDevices& GetProgramDevices() {
  static CProgramDevices devices;
  return devices;
}
