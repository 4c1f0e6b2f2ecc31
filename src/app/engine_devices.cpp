#include "app/engine_devices.h"

#include "input/input_devices.h"
#include "platform/input/dinput.h"

namespace {

// The sound device's start and release: nothing to start until the sound subsystem is part
// of the program.
bool StartSoundDevice(platform::HWND, uint32_t) { return true; }
void ReleaseSoundDevice() {}

// The program's devices: input and sound devices of their subsystems; the input devices are
// fed from the window thread's event pump.
class CProgramDevices : public IEngineDevices {
 public:
  bool CreateGraphicsDevice(platform::HWND, int32_t, int32_t) override { return true; }
  bool InitializeRenderer() override { return true; }
  bool HasGraphicsDevice() override { return false; }
  int32_t TestCooperativeLevel() override { return 0; }
  bool ResetGraphicsDevice() override { return false; }
  bool IsWindowed() override { return true; }
  void ToggleFullscreen() override {}
  void SetFrameReady(bool) override {}
  bool Present() override { return true; }
  void FinalizeRenderer() override {}
  void ReleaseGraphicsDevice() override {}

  bool StartInput(platform::HWND window, platform::HINSTANCE instance) override {
    if (observer_ == 0) observer_ = platform::AddEventObserver(platform::dinput::HandleSdlEvent);
    if (!InitDirectInput(window, instance) || !InitKeyboard() || !InitJoysticks()) return false;
    InitMouse();  // a game without a mouse still runs
    return true;
  }
  void PollInput() override { PollInputDevices(); }
  void ReleaseInput() override {
    if (observer_ != 0) platform::RemoveEventObserver(observer_);
    observer_ = 0;
    ReleaseDirectInput();
  }

  bool StartSound(platform::HWND window, uint32_t soundFlags) override { return StartSoundDevice(window, soundFlags); }
  void ReleaseSound() override { ReleaseSoundDevice(); }

 private:
  int observer_ = 0;
};

}  // namespace

IEngineDevices& GetProgramDevices() {
  static CProgramDevices devices;
  return devices;
}
