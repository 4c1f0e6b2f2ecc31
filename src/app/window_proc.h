#pragma once
// The window procedure of the game window.
#include "platform/window/window.h"

platform::LRESULT MainWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam);
