#include "app/device_links.h"
#include "input/input_devices.h"
#include "platform/input/dinput.h"
#include "platform/window/window.h"

namespace {
int g_observer = 0;
}  // namespace

bool StartInputDevices(void* window, void* instance) {
  // The devices are fed from the window thread's event pump.
  if (g_observer == 0) g_observer = platform::AddEventObserver(platform::dinput::HandleSdlEvent);
  if (!InitDirectInput(window, instance) || !InitKeyboard() || !InitJoysticks()) return false;
  InitMouse();  // a game without a mouse still runs
  return true;
}

void PollInputDevicesOnce() { PollInputDevices(); }

void ReleaseInputDevices() {
  if (g_observer != 0) platform::RemoveEventObserver(g_observer);
  g_observer = 0;
  ReleaseDirectInput();
}
