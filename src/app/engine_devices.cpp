#include "app/engine_devices.h"

#include "app/device_links.h"
#include "app/shell_graphics.h"

namespace {

// The program's devices: the graphics device, the input devices and the sound device.
class CProgramDevices : public IEngineDevices {
 public:
  bool CreateGraphicsDevice(platform::HWND window, int32_t width, int32_t height) override {
    return graphics_.Create(window, width, height);
  }
  bool InitializeRenderer() override { return true; }
  bool HasGraphicsDevice() override { return graphics_.HasDevice(); }
  int32_t TestCooperativeLevel() override { return graphics_.TestCooperativeLevel(); }
  bool ResetGraphicsDevice() override { return graphics_.Reset(); }
  bool IsWindowed() override { return graphics_.IsWindowed(); }
  void ToggleFullscreen() override { graphics_.ToggleFullscreen(); }
  void SetFrameReady(bool ready) override { graphics_.SetFrameReady(ready); }
  bool Present() override { return graphics_.Present(); }
  void FinalizeRenderer() override {}
  void ReleaseGraphicsDevice() override { graphics_.Release(); }

  bool StartInput(platform::HWND window, platform::HINSTANCE instance) override {
    return StartInputDevices(window, instance);
  }
  void PollInput() override { PollInputDevicesOnce(); }
  void ReleaseInput() override { ReleaseInputDevices(); }

  bool StartSound(platform::HWND window, uint32_t soundFlags) override { return StartSoundDevice(window, soundFlags); }
  void ReleaseSound() override { ReleaseSoundDevice(); }

 private:
  CShellGraphics graphics_;
};

}  // namespace

IEngineDevices& GetProgramDevices() {
  static CProgramDevices devices;
  return devices;
}
