/*
 * Turns SDL events, or whole scripted frames, into keyboard, mouse and joystick state that
 * DirectInput-style device objects read back. HandleSdlEvent and ApplyFeedFrame write into one
 * shared Hub, and each Device copies its part out in GetDeviceState, so the hub's mutex is the
 * meeting point of the two sides. A device needs SetDataFormat and then a successful Acquire
 * before it can be read. Losing the window (for foreground devices) or the joystick drops the
 * acquisition, and the caller has to acquire again. Joysticks are known by their position in the
 * hub's list, which is what a DeviceGuid carries.
 */
#include "platform/input/dinput.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::dinput {

namespace {

constexpr int kAxisCount = static_cast<int>(JoystickAxis::Count);
constexpr uint32_t kPovCentred = 0xFFFFFFFFu;

// One joystick as the main thread sees it: raw SDL axis values (-32768..32767), hats, buttons.
struct JoystickSource {
  SDL_Joystick* joystick = nullptr;
  // When set, the raw joystick events of this device are ignored and the controller events fill
  // the axes, buttons and dpad instead.
  SDL_GameController* controller = nullptr;
  SDL_JoystickID id = -1;
  std::string name;
  bool attached = true;
  bool scripted = false;        // state given whole by a feed, axes already in device units
  DIJOYSTATE scriptedState{};
  int32_t axes[kAxisCount] = {};
  uint32_t pov[4] = {kPovCentred, kPovCentred, kPovCentred, kPovCentred};
  uint8_t buttons[32] = {};
  bool dpad[4] = {};            // up, right, down, left of a game controller
};

// Everything the devices read, filled on the main thread and read by the game thread.
struct Hub {
  std::mutex mutex;
  bool active = true;
  uint8_t keys[256] = {};
  // Movement summed since the last mouse read; GetDeviceState hands it out and sets it back to
  // zero.
  int32_t mouseDx = 0, mouseDy = 0, mouseDz = 0;
  uint8_t mouseButtons[8] = {};
  std::vector<JoystickSource> joysticks;
};

// Returns the hub unlocked. Callers take hub.mutex themselves, and since std::mutex is not
// recursive, a function that holds it must not call another one that locks.
Hub& TheHub() {
  static Hub hub;
  return hub;
}

// Angles are hundredths of a degree clockwise from up, so right is 9000 and left is 27000.
// Centred, or a combination SDL does not name, gives kPovCentred.
uint32_t HatToPov(uint8_t hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return kPovCentred;
  }
}

// Builds an SDL hat mask so that diagonals come from HatToPov: up and right together give 4500.
// Opposite directions held together match no hat value and read as centred.
uint32_t DpadToPov(const bool d[4]) {
  uint8_t hat = SDL_HAT_CENTERED;
  if (d[0]) hat |= SDL_HAT_UP;
  if (d[1]) hat |= SDL_HAT_RIGHT;
  if (d[2]) hat |= SDL_HAT_DOWN;
  if (d[3]) hat |= SDL_HAT_LEFT;
  return HatToPov(hat);
}

// Looks up by SDL instance id, not by list position. Scripted entries are skipped so that a real
// SDL event cannot alter a state given by a feed.
JoystickSource* FindJoystick(Hub& hub, SDL_JoystickID id) {
  for (auto& j : hub.joysticks)
    if (j.id == id && !j.scripted) return &j;
  return nullptr;
}

// Mouse button numbering: left, right, middle, then the extra buttons.
int MouseButtonIndex(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    // SDL's extra buttons start at 4, so 4 becomes slot 3 and 8 becomes slot 7, the last of the
    // eight; other numbers give -1 and are dropped by the caller.
    default: return sdlButton >= 4 && sdlButton <= 8 ? sdlButton - 1 : -1;
  }
}

// One reader of the hub. The settings and the acquired flag live here, and some are written
// without the hub's lock, so calls on one device should come from one thread.
class Device : public IDirectInputDevice8 {
 public:
  // The initial range 0..65535 makes Scale a plain shift of the raw value by 32768.
  explicit Device(DeviceGuid guid) : guid_(guid) {
    for (int i = 0; i < kAxisCount; ++i) {
      rangeMin_[i] = 0;
      rangeMax_[i] = 65535;
    }
  }

  HRESULT SetDataFormat(DataFormat format) override {
    // The kind of device fixes the single format it accepts; Acquire refuses to work until that
    // format has been set.
    DataFormat expected = guid_.kind == DeviceKind::Keyboard ? DataFormat::Keyboard
                          : guid_.kind == DeviceKind::Mouse  ? DataFormat::Mouse2
                                                             : DataFormat::Joystick;
    if (format != expected) return DIERR_INVALIDPARAM;
    format_ = format;
    return DI_OK;
  }
  HRESULT SetCooperativeLevel(void*, uint32_t flags) override {
    foreground_ = (flags & DISCL_FOREGROUND) != 0;
    return DI_OK;
  }
  HRESULT SetAxisRange(uint32_t objectType, int32_t minimum, int32_t maximum) override {
    // An empty or reversed range is refused, which keeps the span in Scale positive.
    if (guid_.kind != DeviceKind::Joystick || objectType >= static_cast<uint32_t>(kAxisCount) || minimum >= maximum)
      return DIERR_INVALIDPARAM;
    rangeMin_[objectType] = minimum;
    rangeMax_[objectType] = maximum;
    return DI_OK;
  }
  HRESULT SetRelativeAxisMode(bool relative) override {
    relative_ = relative;
    return DI_OK;
  }
  HRESULT EnumAxes(const std::function<int32_t(const DeviceObjectInstance&)>& callback) override {
    if (guid_.kind != DeviceKind::Joystick) return DI_OK;
    static const char* kNames[] = {"X Axis", "Y Axis", "Z Axis", "X Rotation", "Y Rotation", "Z Rotation", "Slider", "Slider"};
    // Six axes are reported for game controllers and scripted joysticks; a plain SDL joystick
    // reports its own count, at most eight.
    int axes = 6;
    {
      Hub& hub = TheHub();
      std::lock_guard<std::mutex> lock(hub.mutex);
      if (auto* j = Source(hub); j && j->joystick && !j->controller)
        axes = std::clamp(SDL_JoystickNumAxes(j->joystick), 0, kAxisCount);
    }
    // The lock is released by now, so the callback may call methods that take it. The index passed
    // as type is the one SetAxisRange accepts.
    for (int i = 0; i < axes; ++i) {
      DeviceObjectInstance object{static_cast<uint32_t>(i), static_cast<JoystickAxis>(i), kNames[i]};
      if (callback(object) != DIENUM_CONTINUE) break;
    }
    return DI_OK;
  }
  HRESULT Acquire() override {
    if (format_ == DataFormat::None) return DIERR_INVALIDPARAM;
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (foreground_ && !hub.active) return DIERR_NOTACQUIRED;
    if (guid_.kind == DeviceKind::Joystick) {
      auto* j = Source(hub);
      if (!j || !j->attached) return DIERR_INPUTLOST;
    }
    // This test comes after the focus and attachment checks, so a device already acquired still
    // learns that it has lost its source. It also returns before the mouse reset below, so a
    // repeated Acquire discards no movement.
    if (acquired_) return DI_NOEFFECT;
    acquired_ = true;
    if (guid_.kind == DeviceKind::Mouse) hub.mouseDx = hub.mouseDy = hub.mouseDz = 0;  // movement starts now
    return DI_OK;
  }
  HRESULT Unacquire() override {
    if (!acquired_) return DI_NOEFFECT;
    acquired_ = false;
    return DI_OK;
  }
  // Fetches nothing, since events fill the hub on their own; it only reports whether the device is
  // still acquired, and can end the acquisition.
  HRESULT Poll() override {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> lock(hub.mutex);
    return CheckAcquired(hub);
  }
  HRESULT GetDeviceState(uint32_t size, void* data) override {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (HRESULT hr = CheckAcquired(hub); hr != DI_OK) return hr;
    switch (guid_.kind) {
      case DeviceKind::Keyboard:
        if (size != 256) return DIERR_INVALIDPARAM;
        std::memcpy(data, hub.keys, 256);
        return DI_OK;
      case DeviceKind::Mouse: {
        if (size != sizeof(DIMOUSESTATE2)) return DIERR_INVALIDPARAM;
        DIMOUSESTATE2 state{};
        state.lX = hub.mouseDx;
        state.lY = hub.mouseDy;
        state.lZ = hub.mouseDz;
        std::memcpy(state.rgbButtons, hub.mouseButtons, 8);
        // Reading consumes the movement: a second read with no motion in between returns zeros,
        // while the buttons keep their state.
        hub.mouseDx = hub.mouseDy = hub.mouseDz = 0;
        std::memcpy(data, &state, sizeof state);
        return DI_OK;
      }
      case DeviceKind::Joystick: {
        if (size != sizeof(DIJOYSTATE)) return DIERR_INVALIDPARAM;
        // Not null here: CheckAcquired has found this entry under the same lock.
        JoystickSource* j = Source(hub);
        DIJOYSTATE state{};
        if (j->scripted) {
          // Copied as it stands, so a range set with SetAxisRange has no effect on scripted axes.
          state = j->scriptedState;
        } else {
          int32_t* out[kAxisCount] = {&state.lX, &state.lY, &state.lZ, &state.lRx, &state.lRy, &state.lRz,
                                      &state.rglSlider[0], &state.rglSlider[1]};
          for (int i = 0; i < kAxisCount; ++i) *out[i] = Scale(i, j->axes[i]);
          for (int i = 0; i < 4; ++i) state.rgdwPOV[i] = j->pov[i];
          // A controller's direction pad takes the place of its first hat.
          if (j->controller) state.rgdwPOV[0] = DpadToPov(j->dpad);
          std::memcpy(state.rgbButtons, j->buttons, 32);
        }
        std::memcpy(data, &state, sizeof state);
        return DI_OK;
      }
    }
    return DIERR_GENERIC;
  }
  void Release() override { delete this; }

 private:
  // The pointer is good only while the hub is locked, because the list can grow, shrink or be
  // cleared by the main thread.
  JoystickSource* Source(Hub& hub) {
    if (guid_.joystick < 0 || static_cast<size_t>(guid_.joystick) >= hub.joysticks.size()) return nullptr;
    return &hub.joysticks[guid_.joystick];
  }
  HRESULT CheckAcquired(Hub& hub) {
    if (!acquired_) return DIERR_NOTACQUIRED;
    bool lost = foreground_ && !hub.active;
    if (guid_.kind == DeviceKind::Joystick) {
      auto* j = Source(hub);
      lost = lost || !j || !j->attached;
    }
    // The loss is reported once as DIERR_INPUTLOST; later calls get DIERR_NOTACQUIRED until
    // Acquire succeeds.
    if (lost) {
      acquired_ = false;
      return DIERR_INPUTLOST;
    }
    return DI_OK;
  }
  // Maps raw -32768..32767 linearly onto the axis range, rounding to nearest. With a range of
  // -1000..1000 the span is 2000: raw 0 shifts to 32768, the division gives 1000, and the result
  // is 0. The ends map exactly to -1000 and 1000. The 64-bit arithmetic keeps the product from
  // overflowing for wide ranges.
  int32_t Scale(int axis, int32_t raw) const {
    int64_t span = static_cast<int64_t>(rangeMax_[axis]) - rangeMin_[axis];
    int64_t shifted = static_cast<int64_t>(raw) + 32768;  // 0..65535
    return static_cast<int32_t>(rangeMin_[axis] + (shifted * span + 32767) / 65535);
  }

  DeviceGuid guid_;
  DataFormat format_ = DataFormat::None;
  bool foreground_ = false;
  bool acquired_ = false;
  bool relative_ = false;
  int32_t rangeMin_[kAxisCount];
  int32_t rangeMax_[kAxisCount];
};

class DirectInput : public IDirectInput8 {
 public:
  HRESULT CreateDevice(const DeviceGuid& guid, IDirectInputDevice8** device) override {
    if (!device) return DIERR_INVALIDPARAM;
    *device = nullptr;
    if (guid.kind == DeviceKind::Joystick) {
      Hub& hub = TheHub();
      std::lock_guard<std::mutex> lock(hub.mutex);
      // Only the index is checked; whether the joystick is still attached is decided in Acquire.
      if (guid.joystick < 0 || static_cast<size_t>(guid.joystick) >= hub.joysticks.size()) return DIERR_GENERIC;
    }
    *device = new Device(guid);
    return DI_OK;
  }
  HRESULT EnumGameControllers(const std::function<int32_t(const DeviceInstance&)>& callback) override {
    // Collected under the lock and reported after it, because a callback that calls CreateDevice
    // for a joystick locks the same mutex. The index is the place in the hub's list, so joystick 1
    // keeps its number when joystick 0 is gone.
    std::vector<DeviceInstance> attached;
    {
      Hub& hub = TheHub();
      std::lock_guard<std::mutex> lock(hub.mutex);
      for (size_t i = 0; i < hub.joysticks.size(); ++i)
        if (hub.joysticks[i].attached)
          attached.push_back({{DeviceKind::Joystick, static_cast<int32_t>(i)}, hub.joysticks[i].name});
    }
    for (const auto& d : attached)
      if (callback(d) != DIENUM_CONTINUE) break;
    return DI_OK;
  }
  void Release() override { delete this; }
};

// Axes past the eighth are ignored, and the clamp keeps values within what Scale expects.
void SetAxis(JoystickSource& j, int axis, int32_t value) {
  if (axis >= 0 && axis < kAxisCount) j.axes[axis] = std::clamp(value, -32768, 32767);
}

}  // namespace

HRESULT DirectInput8Create(IDirectInput8** out) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = new DirectInput();
  return DI_OK;
}

void OpenAttachedJoysticks() {
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER) && SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0)
    return;  // no joystick support: the game runs with keyboard and mouse
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.mutex);
  int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    JoystickSource source;
    if (SDL_IsGameController(i)) {
      source.controller = SDL_GameControllerOpen(i);
      if (source.controller) source.joystick = SDL_GameControllerGetJoystick(source.controller);
    }
    // Reached for plain joysticks and also when opening as a game controller failed; the device
    // then runs on raw joystick events.
    if (!source.joystick) source.joystick = SDL_JoystickOpen(i);
    if (!source.joystick) continue;
    source.id = SDL_JoystickInstanceID(source.joystick);
    const char* name = source.controller ? SDL_GameControllerName(source.controller) : SDL_JoystickName(source.joystick);
    source.name = name ? name : "Joystick";
    hub.joysticks.push_back(source);
  }
}

void CloseJoysticks() {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.mutex);
  for (auto& j : hub.joysticks) {
    // Closing a controller also closes the joystick beneath it, so only one of the two is closed
    // here.
    if (j.controller) SDL_GameControllerClose(j.controller);
    else if (j.joystick) SDL_JoystickClose(j.joystick);
  }
  hub.joysticks.clear();
}

void HandleSdlEvent(const SDL_Event& e) {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.mutex);
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // 0x80 is the pressed state. Scancodes without a key code give 0 and are skipped.
      if (uint8_t dik = ScancodeToDik(e.key.keysym.scancode)) hub.keys[dik] = e.type == SDL_KEYDOWN ? 0x80 : 0;
      break;
    case SDL_MOUSEMOTION:
      hub.mouseDx += e.motion.xrel;
      hub.mouseDy += e.motion.yrel;
      break;
    case SDL_MOUSEWHEEL: {
      // SDL reports the opposite sign when scrolling is flipped, so it is turned back; one notch
      // counts as 120, two as 240.
      int32_t notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      hub.mouseDz += notches * 120;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int i = MouseButtonIndex(e.button.button);
      if (i >= 0) hub.mouseButtons[i] = e.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
      break;
    }
    case SDL_JOYAXISMOTION:
      // SDL sends raw joystick events for game controllers too. Skipping them here, and for hats
      // and buttons below, keeps the raw numbering from overwriting the controller mapping.
      if (auto* j = FindJoystick(hub, e.jaxis.which); j && !j->controller) SetAxis(*j, e.jaxis.axis, e.jaxis.value);
      break;
    case SDL_JOYHATMOTION:
      if (auto* j = FindJoystick(hub, e.jhat.which); j && !j->controller && e.jhat.hat < 4)
        j->pov[e.jhat.hat] = HatToPov(e.jhat.value);
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      if (auto* j = FindJoystick(hub, e.jbutton.which); j && !j->controller && e.jbutton.button < 32)
        j->buttons[e.jbutton.button] = e.type == SDL_JOYBUTTONDOWN ? 0x80 : 0;
      break;
    case SDL_CONTROLLERAXISMOTION:
      if (auto* j = FindJoystick(hub, e.caxis.which)) {
        switch (e.caxis.axis) {
          case SDL_CONTROLLER_AXIS_LEFTX: SetAxis(*j, 0, e.caxis.value); break;
          case SDL_CONTROLLER_AXIS_LEFTY: SetAxis(*j, 1, e.caxis.value); break;
          case SDL_CONTROLLER_AXIS_RIGHTX: SetAxis(*j, 3, e.caxis.value); break;
          case SDL_CONTROLLER_AXIS_RIGHTY: SetAxis(*j, 4, e.caxis.value); break;
          case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
          case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: {
            // Both triggers share the Z axis: left pushes it one way, right the other.
            SDL_GameController* c = j->controller;
            int32_t left = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
            int32_t right = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
            // The pair rests at 0 and each trigger spans 0..32767, so left alone reaches 32767,
            // right alone -32767, and both fully pressed cancel out.
            SetAxis(*j, 2, left - right);
            break;
          }
          default: break;
        }
      }
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (auto* j = FindJoystick(hub, e.cbutton.which)) {
        bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
        // Indexed by SDL's controller button: start is 6 there and lands in slot 7, the left
        // shoulder is 9 and lands in slot 4.
        static const int kButtons[] = {
            0,  1,  2,  3,   // A B X Y
            6,  10, 7,       // back guide start
            8,  9,           // stick presses
            4,  5,           // shoulders
        };
        uint8_t b = e.cbutton.button;
        if (b < sizeof(kButtons) / sizeof(kButtons[0])) {
          j->buttons[kButtons[b]] = down ? 0x80 : 0;
        } else if (b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT) {
          // Reorders to the up, right, down, left layout of dpad, so SDL's left, third in its
          // order, goes to index 3.
          static const int kDpad[] = {0, 2, 3, 1};  // SDL order: up, down, left, right
          j->dpad[kDpad[b - SDL_CONTROLLER_BUTTON_DPAD_UP]] = down;
        } else if (b < 32) {
          j->buttons[b] = down ? 0x80 : 0;
        }
      }
      break;
    case SDL_JOYDEVICEREMOVED:
      // The entry is marked, not erased, so the indices held by other devices still point at the
      // same joysticks.
      if (auto* j = FindJoystick(hub, e.jdevice.which)) j->attached = false;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) hub.active = true;
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        hub.active = false;
        std::memset(hub.keys, 0, sizeof hub.keys);  // no key stays down while another window has the keyboard
      }
      break;
    default: break;
  }
}

void SetWindowActive(bool active) {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.mutex);
  hub.active = active;
  // Key releases may go to another window after this, so held keys are let go now.
  if (!active) std::memset(hub.keys, 0, sizeof hub.keys);
}

bool IsWindowActive() {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.mutex);
  return hub.active;
}

void ApplyFeedFrame(const FeedFrame& frame) {
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.mutex);
  hub.active = frame.active;
  std::memcpy(hub.keys, frame.keys, 256);
  // Added, not assigned, so that movement from several frames survives until the game thread reads
  // it; keys and buttons are simply replaced.
  hub.mouseDx += frame.mouse.lX;
  hub.mouseDy += frame.mouse.lY;
  hub.mouseDz += frame.mouse.lZ;
  std::memcpy(hub.mouseButtons, frame.mouse.rgbButtons, 8);
  // When the count shrinks, a device whose index falls off the end reports lost input at its next
  // poll or read.
  hub.joysticks.resize(frame.joysticks.size());
  for (size_t i = 0; i < frame.joysticks.size(); ++i) {
    JoystickSource& j = hub.joysticks[i];
    j.scripted = true;
    j.attached = true;
    j.name = "Scripted joystick";
    j.scriptedState = frame.joysticks[i];
  }
}

void ResetDevices() {
  // Called before the lock is taken, because CloseJoysticks locks the same mutex itself.
  CloseJoysticks();
  Hub& hub = TheHub();
  std::lock_guard<std::mutex> lock(hub.mutex);
  hub.active = true;
  std::memset(hub.keys, 0, sizeof hub.keys);
  std::memset(hub.mouseButtons, 0, sizeof hub.mouseButtons);
  hub.mouseDx = hub.mouseDy = hub.mouseDz = 0;
}

}  // namespace platform::dinput
