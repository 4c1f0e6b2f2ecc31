#pragma once
// Keyboard, mouse and joystick devices shaped like DirectInput 8's, for the engine's input code.
// The main thread feeds them (SDL events, or a scripted feed in tests); the game thread reads
// snapshots of their state. Foreground devices read nothing while the window is inactive.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win_types.h"

union SDL_Event;

namespace platform::dinput {

using platform::HRESULT;
constexpr HRESULT DI_OK = 0;
constexpr HRESULT DI_NOEFFECT = 1;
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001Eu);
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DIERR_GENERIC = static_cast<HRESULT>(0x80004005u);
inline bool Succeeded(HRESULT hr) { return hr >= 0; }

enum class DeviceKind : uint8_t { Keyboard, Mouse, Joystick };

// Names one device: the system keyboard, the system mouse, or joystick n in enumeration order.
struct DeviceGuid {
  DeviceKind kind = DeviceKind::Keyboard;
  int32_t joystick = -1;
  bool operator==(const DeviceGuid&) const = default;
};
inline constexpr DeviceGuid GUID_SysKeyboard{DeviceKind::Keyboard, -1};
inline constexpr DeviceGuid GUID_SysMouse{DeviceKind::Mouse, -1};

enum class DataFormat : uint8_t { None, Keyboard, Mouse2, Joystick };
inline constexpr DataFormat c_dfDIKeyboard = DataFormat::Keyboard;
inline constexpr DataFormat c_dfDIMouse2 = DataFormat::Mouse2;
inline constexpr DataFormat c_dfDIJoystick = DataFormat::Joystick;

enum : uint32_t {
  DISCL_EXCLUSIVE = 0x01,
  DISCL_NONEXCLUSIVE = 0x02,
  DISCL_FOREGROUND = 0x04,
  DISCL_BACKGROUND = 0x08,
  DISCL_NOWINKEY = 0x10,
};
enum : int32_t { DIENUM_STOP = 0, DIENUM_CONTINUE = 1 };

struct DIMOUSESTATE2 {
  int32_t lX, lY, lZ;
  uint8_t rgbButtons[8];
};

struct DIJOYSTATE {
  int32_t lX, lY, lZ;
  int32_t lRx, lRy, lRz;
  int32_t rglSlider[2];
  uint32_t rgdwPOV[4];
  uint8_t rgbButtons[32];
};
static_assert(sizeof(DIMOUSESTATE2) == 20 && sizeof(DIJOYSTATE) == 80, "device state layouts");

// The axes a joystick reports, as object identifiers for the range property.
enum class JoystickAxis : uint8_t { X, Y, Z, Rx, Ry, Rz, Slider0, Slider1, Count };
struct DeviceObjectInstance {
  uint32_t type;  // identifier of the object, passed back to SetAxisRange
  JoystickAxis axis;
  std::string name;
};

struct DeviceInstance {
  DeviceGuid guidInstance;
  std::string productName;
};

class IDirectInputDevice8 {
 public:
  virtual ~IDirectInputDevice8() = default;
  virtual HRESULT SetDataFormat(DataFormat format) = 0;
  virtual HRESULT SetCooperativeLevel(void* window, uint32_t flags) = 0;
  // DIPROP_RANGE by object identifier.
  virtual HRESULT SetAxisRange(uint32_t objectType, int32_t minimum, int32_t maximum) = 0;
  // DIPROP_AXISMODE of the whole device: relative (the mouse) or absolute.
  virtual HRESULT SetRelativeAxisMode(bool relative) = 0;
  virtual HRESULT EnumAxes(const std::function<int32_t(const DeviceObjectInstance&)>& callback) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT Poll() = 0;
  virtual HRESULT GetDeviceState(uint32_t size, void* data) = 0;
  virtual void Release() = 0;
};

class IDirectInput8 {
 public:
  virtual ~IDirectInput8() = default;
  virtual HRESULT CreateDevice(const DeviceGuid& guid, IDirectInputDevice8** device) = 0;
  // Game controllers only, attached ones only.
  virtual HRESULT EnumGameControllers(const std::function<int32_t(const DeviceInstance&)>& callback) = 0;
  virtual void Release() = 0;
};

// Creates the input object (CoCreateInstance plus Initialize in one step).
HRESULT DirectInput8Create(IDirectInput8** out);

// ---- Feeding the devices (main thread) ----

// Turns one SDL event into device state: keys, mouse motion, wheel and buttons, joystick and
// game-controller axes, hats and buttons, device arrival and removal, window focus.
void HandleSdlEvent(const SDL_Event& event);
// Opens the joysticks attached now, in SDL's device order (main thread).
void OpenAttachedJoysticks();
void CloseJoysticks();

// The DirectInput key code of an SDL scancode, 0 when it has none.
uint8_t ScancodeToDik(int scancode);

// The window's activation, which the foreground devices depend on.
void SetWindowActive(bool active);
bool IsWindowActive();

// One frame of a scripted device feed: replaces SDL in tests.
struct FeedFrame {
  uint8_t keys[256] = {};
  DIMOUSESTATE2 mouse = {};
  std::vector<DIJOYSTATE> joysticks;
  bool active = true;
};
// Installs the state of one frame as if the events of that frame had arrived: key bytes,
// the mouse movement since the last read, joystick states (the count follows the vector),
// window activation.
void ApplyFeedFrame(const FeedFrame& frame);
// Drops the scripted and SDL state: no keys down, no joysticks, window active.
void ResetDevices();

}  // namespace platform::dinput
