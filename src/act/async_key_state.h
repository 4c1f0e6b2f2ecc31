#pragma once
// The asynchronous key state that act scripts read by virtual-key code, taken from the
// frame's keyboard state.
#include <cstdint>

// Negative while the key is down; bit 0 set when it went down since the previous call for
// that key. 0 for codes without a keyboard key.
int32_t AsyncKeyState(int32_t virtualKey);
// The DirectInput key code of a virtual-key code, 0 when there is none.
uint8_t VirtualKeyToDik(int32_t virtualKey);
