/*
 * Opens the keyboard, mouse and joysticks through DirectInput and keeps the last state read from
 * each in one static DeviceSet. InitDirectInput has to come first, because the other set-up calls
 * create their devices from its input object and window. PollInputDevices refreshes the stored
 * states, and the getters at the end return them without touching a device. Joystick axes and
 * buttons are worked out from a stored state on request, with the hat also serving as two axes and
 * four buttons.
 */
#include "input/input_devices.h"

#include <cstring>

#include "platform/system.h"

namespace di = platform::dinput;

namespace {

struct DeviceSet {
  void* window = nullptr;
  di::IDirectInput8* input = nullptr;
  di::IDirectInputDevice8* keyboard = nullptr;
  di::IDirectInputDevice8* mouse = nullptr;
  std::vector<di::IDirectInputDevice8*> joysticks;
  uint8_t joystickCount = 0;
  uint8_t keys[256] = {};
  DIMOUSESTATE2 mouseState = {};
  std::vector<DIJOYSTATE> joystickStates;

  ~DeviceSet() { Release(); }
  void Release();
};

DeviceSet& Devices() {
  static DeviceSet set;
  return set;
}

bool Fail(const char* text) {
  platform::MessageBox(text, "DInput-Error", platform::kMbOk);
  return false;
}

void ReleaseDevice(di::IDirectInputDevice8*& device) {
  if (!device) return;
  device->Unacquire();
  device->Release();
  device = nullptr;
}

// Devices go before the input object that created them. Nulling each pointer lets the set be
// opened again later, and a repeated call finds nothing left to release.
void DeviceSet::Release() {
  ReleaseDevice(mouse);
  ReleaseDevice(keyboard);
  for (auto*& j : joysticks) ReleaseDevice(j);
  joysticks.clear();
  joystickStates.clear();
  joystickCount = 0;
  if (input) {
    input->Release();
    input = nullptr;
  }
}

// Looks at the low 16 bits only, so 0xFFFF and 0xFFFFFFFF both count as centred.
bool PovCentred(uint32_t pov) { return (pov & 0xFFFF) == 0xFFFF; }

}  // namespace

bool InitDirectInput(void* window, void* /*instance*/) {
  DeviceSet& d = Devices();
  if (d.input) return true;
  d.window = window;
  if (!di::Succeeded(di::DirectInput8Create(&d.input))) {
    d.input = nullptr;
    return Fail("DirectInputオブジェクトの作成に失敗#0");
  }
  di::OpenAttachedJoysticks();
  return true;
}

bool InitKeyboard() {
  DeviceSet& d = Devices();
  if (d.keyboard) return true;
  if (!d.input || !di::Succeeded(d.input->CreateDevice(di::GUID_SysKeyboard, &d.keyboard))) {
    d.keyboard = nullptr;
    return Fail("キーボードの初期化に失敗");
  }
  if (!di::Succeeded(d.keyboard->SetDataFormat(di::c_dfDIKeyboard))) return Fail("データフォーマットの設定に失敗");
  if (!di::Succeeded(d.keyboard->SetCooperativeLevel(d.window, di::DISCL_NONEXCLUSIVE | di::DISCL_FOREGROUND | di::DISCL_NOWINKEY)))
    return Fail("協調レベルの設定に失敗");
  // The result is not needed: foreground access can be refused while the window is behind another,
  // and PollInputDevices acquires again after a failed read.
  d.keyboard->Acquire();
  return true;
}

bool InitJoysticks() {
  DeviceSet& d = Devices();
  // Having no input object counts as having no joysticks, not as an error, unlike for the keyboard
  // and mouse.
  if (!d.input) return true;
  auto onDevice = [&d](const di::DeviceInstance& instance) -> int32_t {
    if (!d.input) return di::DIENUM_STOP;
    // The slot is added first so that CreateDevice can write into it, and is removed again on
    // failure. That ends the enumeration but keeps the joysticks found before.
    d.joysticks.push_back(nullptr);
    if (!di::Succeeded(d.input->CreateDevice(instance.guidInstance, &d.joysticks.back()))) {
      d.joysticks.pop_back();
      return di::DIENUM_STOP;
    }
    di::IDirectInputDevice8* joystick = d.joysticks.back();
    joystick->SetDataFormat(di::c_dfDIJoystick);
    joystick->SetCooperativeLevel(d.window, di::DISCL_EXCLUSIVE | di::DISCL_FOREGROUND);
    joystick->EnumAxes([joystick](const di::DeviceObjectInstance& axis) -> int32_t {
      // The other functions rely on this range: GetJoystickAxis scales by 0.001 to reach -1 to 1,
      // and GetJoystickButton takes 500 as half way.
      return di::Succeeded(joystick->SetAxisRange(axis.type, -1000, 1000)) ? di::DIENUM_CONTINUE : di::DIENUM_STOP;
    });
    return di::DIENUM_CONTINUE;
  };
  if (!di::Succeeded(d.input->EnumGameControllers(onDevice))) return Fail("デバイスの列挙に失敗");
  d.joystickCount = static_cast<uint8_t>(d.joysticks.size());
  d.joystickStates.assign(d.joystickCount, DIJOYSTATE{});
  return true;
}

bool InitMouse() {
  DeviceSet& d = Devices();
  if (d.mouse) return true;
  if (!d.input || !di::Succeeded(d.input->CreateDevice(di::GUID_SysMouse, &d.mouse))) {
    d.mouse = nullptr;
    return Fail("マウスの初期化に失敗");
  }
  if (!di::Succeeded(d.mouse->SetDataFormat(di::c_dfDIMouse2))) return Fail("データフォーマットの設定に失敗");
  if (!di::Succeeded(d.mouse->SetCooperativeLevel(d.window, di::DISCL_NONEXCLUSIVE | di::DISCL_FOREGROUND)))
    return Fail("協調レベルの設定に失敗");
  if (!di::Succeeded(d.mouse->SetRelativeAxisMode(true))) return Fail("プロパティの設定に失敗");
  d.mouse->Acquire();
  return true;
}

void PollJoysticks() {
  DeviceSet& d = Devices();
  if (!d.input || d.joystickCount == 0) return;
  for (size_t i = 0; i < d.joystickCount && i < d.joysticks.size(); ++i) {
    di::IDirectInputDevice8* joystick = d.joysticks[i];
    if (!joystick) continue;
    // A failed poll usually means the device was lost, so it is acquired again before the read. If
    // the read fails too, the previous state stays.
    if (!di::Succeeded(joystick->Poll())) joystick->Acquire();
    DIJOYSTATE state;
    if (di::Succeeded(joystick->GetDeviceState(sizeof state, &state))) d.joystickStates[i] = state;
  }
}

void PollInputDevices() {
  DeviceSet& d = Devices();
  PollJoysticks();
  // Clearing the keys on a failed read keeps a key that was down when the window lost focus from
  // staying down.
  if (d.keyboard && !di::Succeeded(d.keyboard->GetDeviceState(256, d.keys))) {
    d.keyboard->Acquire();
    std::memset(d.keys, 0, sizeof d.keys);
  }
  if (d.mouse) {
    DIMOUSESTATE2 state;
    if (di::Succeeded(d.mouse->GetDeviceState(sizeof state, &state))) d.mouseState = state;
    else d.mouse->Acquire();
  }
}

void ReleaseDirectInput() { Devices().Release(); }

float GetJoystickAxis(const DIJOYSTATE& s, int32_t index) {
  uint32_t pov = s.rgdwPOV[0];
  bool centred = PovCentred(pov);
  switch (index) {
    case 0: return s.lX * 0.001f;
    case 1: return s.lY * 0.001f;
    case 2: return s.lZ * 0.001f;
    case 3: return s.lRx * 0.001f;
    case 4: return s.lRy * 0.001f;
    case 5: return s.lRz * 0.001f;
    // The hat gives its angle in hundredths of a degree, clockwise from up. Case 6 is its
    // horizontal axis and case 7 its vertical one, with up negative: 4500 (up and right) gives 1
    // and -1, while 18000 (down) gives 0 and 1.
    case 6:
      if (centred) return 0.0f;
      if (pov > 18000) return -1.0f;
      if (pov > 0 && pov < 18000) return 1.0f;
      return 0.0f;
    case 7:
      if (centred) return 0.0f;
      if (pov < 9000 || pov > 27000) return -1.0f;
      if (pov > 9000 && pov < 27000) return 1.0f;
      return 0.0f;
    default: return 0.0f;
  }
}

bool GetJoystickButton(const DIJOYSTATE& s, int32_t code) {
  // Codes 0 to 31 and 768 to 799 name the same 32 buttons: 770 reads button 2.
  if (code >= 0 && code <= 31) return s.rgbButtons[code] != 0;
  if (code >= 768 && code <= 799) return s.rgbButtons[code - 768] != 0;
  uint32_t pov = s.rgdwPOV[0];
  bool centred = PovCentred(pov);
  switch (code) {
    // An axis counts as pressed only past half way, so 500 is up and 501 is down. Codes 524 to 527
    // are the hat's up, right, down and left; a diagonal such as 4500 presses both 524 and 525.
    case 512: return s.lX > 500;
    case 513: return s.lY > 500;
    case 514: return s.lZ > 500;
    case 515: return s.lX < -500;
    case 516: return s.lY < -500;
    case 517: return s.lZ < -500;
    case 518: return s.lRx > 500;
    case 519: return s.lRy > 500;
    case 520: return s.lRz > 500;
    case 521: return s.lRx < -500;
    case 522: return s.lRy < -500;
    case 523: return s.lRz < -500;
    case 524: return !centred && (pov < 9000 || pov > 27000);
    case 525: return !centred && pov > 0 && pov < 18000;
    case 526: return !centred && pov > 9000 && pov < 27000;
    case 527: return !centred && pov > 18000;
    default: return false;
  }
}

const uint8_t* GetKeyboardState() { return Devices().keys; }
const DIMOUSESTATE2& GetMouseState() { return Devices().mouseState; }
int32_t GetJoystickCount() { return Devices().joystickCount; }
const DIJOYSTATE& GetJoystickState(int32_t index) {
  static const DIJOYSTATE kNone{};
  DeviceSet& d = Devices();
  if (index < 0 || static_cast<size_t>(index) >= d.joystickStates.size()) return kNone;
  // Refers into the vector itself, so the next poll changes what the caller sees, and
  // InitJoysticks or ReleaseDirectInput may leave the reference dangling.
  return d.joystickStates[index];
}
