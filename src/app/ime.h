#pragma once
// Input-method support of the game window, used only when the boot record switches it on:
// the window's input context is taken at engine start and released at shutdown, and the
// window procedure offers every message to the handler first.
#include <cstdint>

#include "platform/window/window.h"

// Takes the main window's input context and keeps the candidate list off the window.
void InitIme();
// Sees every window message first; true would end its handling. It takes none: the input
// method's messages get the window procedure's normal handling.
bool ImeWindowHandler(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam);
// Releases the main window's input context.
void ReleaseIme();
