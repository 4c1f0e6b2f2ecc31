#pragma once
// Input as scripts see it: the global Input object (`input`, `inputGlobal`), DeviceMapping,
// InputSingle and InputMulti, refreshed once per frame, and the raw input natives.
#include <cstdint>
#include <vector>

#include "input/input_manager.h"
#include "binding/sqrat_object.h"

// The script face of a device mapping: the same record, its buttons reached one by one.
struct DeviceMapping : DEVICEMAP {
  DeviceMapping() = default;
  explicit DeviceMapping(const DEVICEMAP& m) : DEVICEMAP(m) {}
  template <int I>
  int32_t GetButton() const {
    return buttons[I];
  }
  template <int I>
  void SetButton(int32_t v) {
    buttons[I] = v;
  }
};
static_assert(sizeof(DeviceMapping) == sizeof(DEVICEMAP), "DeviceMapping adds no fields");

// Default mappings.
DEVICEMAP KeyboardDeviceMap(bool unusedButtonsAre255);
DEVICEMAP JoystickDeviceMap(int32_t index);
// A mapping that names a joystick that does not exist becomes no device with all codes 0.
DEVICEMAP CheckedDeviceMap(const DEVICEMAP& map);

class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  void AssignDefaultDevices();
  void Update();
  void Clear();
  void SetDeviceAssign(const DeviceMapping& map);
  void EnableMouse(bool on);

  CInputManager keyboard;
  std::vector<CInputManager> joysticks;
  CInputManagerCluster cluster;

  int32_t lastDevice = -2;
  int32_t x = 0, y = 0, z = 0, xr = 0, yr = 0, dx = 0, dy = 0;
  float ax = 0.0f, ay = 0.0f, direction = 0.0f, power = 0.0f;
  float rotateRatioMouse = 0.1f, rotateRatio = 1.0f, rotatePowerMax = 5.0f;
  int32_t b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, b7 = 0, b8 = 0, b9 = 0, b10 = 0, b11 = 0;
  int32_t b0r = 0, b1r = 0, b2r = 0, b3r = 0, b4r = 0, b5r = 0, b6r = 0, b7r = 0, b8r = 0, b9r = 0, b10r = 0,
          b11r = 0;
  int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0, s8 = 0, s9 = 0;
  int32_t cursorX = 0, cursorY = 0;
  float rotatePair[2] = {};
  bool mouse = false;
};

class InputBase {
 public:
  InputBase() = default;
  InputBase(const InputBase&) = default;
  InputBase& operator=(const InputBase&) = delete;
  virtual ~InputBase();
  virtual void Update();
  virtual void Clear();

  CInputManager* manager = nullptr;
  int32_t x = 0, y = 0, xr = 0, yr = 0;
  float ax = 0.0f, ay = 0.0f, direction = 0.0f, power = 0.0f;
  int32_t b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, b7 = 0, b8 = 0, b9 = 0, b10 = 0, b11 = 0;
  int32_t b0r = 0, b1r = 0, b2r = 0, b3r = 0, b4r = 0, b5r = 0, b6r = 0, b7r = 0, b8r = 0, b9r = 0, b10r = 0,
          b11r = 0;

 protected:
  void ClearValues();
};

class InputSingle : public InputBase {
 public:
  InputSingle();
  InputSingle(const InputSingle& other);
  void Clear() override;
  void SetDeviceAssign(const DeviceMapping& map);
  void SetDeviceAssignDefault(int32_t device);

  CInputManager own;
};

class InputMulti : public InputBase {
 public:
  InputMulti();
  InputMulti(const InputMulti& other);
  ~InputMulti() override;
  void Update() override;
  void Clear() override;
  void Append(Sqrat::Object object);
  int32_t GetLastDevice() { return own.lastDevice; }

  // Whether `target` is this object or is reached through the appended inputs.
  bool Reaches(const InputBase* target) const;
  // Drops every entry of an input that is being deleted.
  void Forget(const InputBase* gone);

  struct Entry {
    HSQOBJECT instance;  // one reference held by the entry
    InputBase* input;
  };
  CInputManagerCluster own;
  std::vector<Entry> entries;
};

// Registers Input (unnamed), "DeviceMapping", "InputSingle" and "InputMulti".
void BindInput();
// The global Input object under `input` and `inputGlobal`, and the watched keys.
void CreateInput();
// Deletes the engine-owned inputs and the global Input object.
void ReleaseInput();
Input* GetGlobalInput();
// Lets the 3D camera read the devices and show or hide the cursor.
void InstallCameraHost();

// Root natives.
// A cursor point of the window's client area (clientW x clientH) on the 800 x 600 picture shown
// there: full screen scales the picture to fit, centred, black bars beside it. scale, when
// is the picture pixels per window pixel, for mouse motion.
struct PictureCursor {
  int32_t x = 0, y = 0;
  float scale = 1;
};
PictureCursor ClientToPicture(int32_t x, int32_t y, int32_t clientW, int32_t clientH);

bool IsKeyDown(int32_t key);
bool IsPushKey(int32_t key);
int32_t GetKeyboardStateNative();
int32_t GetJoyAxisState();
int32_t GetJoyButtonState();
void SetMouseSpeed(int32_t speed);
void SetReverseCameraH(bool on);
void SetReverseCameraV(bool on);
Sqrat::Object CreateSingleInput();
void ReleaseSingleInput(Sqrat::Object object);
