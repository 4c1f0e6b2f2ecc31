#pragma once
// The process-wide input device set: keyboard, mouse and every joystick attached at start,
// created by engine init, polled once per frame by the game thread.
#include <cstdint>
#include <vector>

#include "platform/input/dinput.h"

using platform::dinput::DIJOYSTATE;
using platform::dinput::DIMOUSESTATE2;

bool InitDirectInput(void* window, void* instance);
bool InitKeyboard();
bool InitJoysticks();
bool InitMouse();
void PollJoysticks();
void PollInputDevices();
void ReleaseDirectInput();

// The value of joystick axis `index` (0..7): the six axes scaled to -1..1, then POV 0 as a
// horizontal and a vertical axis.
float GetJoystickAxis(const DIJOYSTATE& state, int32_t index);
// Whether joystick code `code` (buttons 0-31 and 768-799, axis directions 512-523, POV 524-527) is on.
bool GetJoystickButton(const DIJOYSTATE& state, int32_t code);

// The state the poll step fills.
const uint8_t* GetKeyboardState();     // 256 bytes, bit 7 set while a key is down
const DIMOUSESTATE2& GetMouseState();
int32_t GetJoystickCount();
const DIJOYSTATE& GetJoystickState(int32_t index);
