/*
 * Handles the game window's messages. The input method sees them first if enabled, then the
 * installed hook, and whichever claims a message ends its handling with 0.
 */
#include "app/window_proc.h"

#include "app/engine.h"
#include "app/ime.h"

using namespace platform;

LRESULT MainWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  CEngine& engine = GetEngine();
  if (engine.bootConfig.useIme && ImeWindowHandler(message, wParam, lParam)) return 0;
  if (WindowMessageHook hook = engine.windowMessageHook.load(); hook && hook(window, message, wParam, lParam) != 0)
    return 0;
  switch (message) {
    case kWmCreate:
      return 0;
    case kWmDestroy:
      // Destroying the window posts the quit message that ends a message loop.
      PostQuitMessage(0);
      return 0;
    case kWmSysKeyDown:
      if (wParam == kVkReturn) {
        // Alt+Enter asks for the opposite of the current mode.
        SetWindowMode(!engine.IsWindowed());
        return 0;
      }
      // Alt+F4 keeps its default handling, which closes the window.
      if (wParam == kVkF4) return DefWindowProc(window, message, wParam, lParam);
      return 0;  // the Alt key never opens the system menu
    case kWmSysKeyUp:
      return 0;
    case kWmSysCommand:
      // Windows uses the low four bits of the command internally, so they are masked off before
      // comparing.
      switch (wParam & 0xFFF0) {
        case kScScreenSave:
        case kScMonitorPower:
          return 1;  // no screen saver or monitor power-off while the game is active
        default:
          return DefWindowProc(window, message, wParam, lParam);
      }
    case kWmImeNotify:
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}
