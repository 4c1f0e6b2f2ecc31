#pragma once
// The input-method context of a window, on SDL's text input. Taking the context switches
// text input on for the window: SDL's text-editing events then reach the window procedure as
// WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION and WM_IME_ENDCOMPOSITION, and committed text
// typed without composing as WM_CHAR bytes. Releasing it switches text input off again.
#include <cstdint>
#include <string>

#include "platform/window/window.h"

namespace platform {

struct InputContext;
using HIMC = InputContext*;

struct CANDIDATEFORM {
  uint32_t dwIndex = 0;
  uint32_t dwStyle = 0;
  POINT ptCurrentPos{};
  RECT rcArea{};
};

enum : uint32_t { kCfsCandidatePos = 0x0040, kCfsExclude = 0x0080 };
// WM_IME_COMPOSITION lParam bits and ImmGetCompositionString indices.
enum : uint32_t { kGcsCompStr = 0x0008, kGcsResultStr = 0x0800 };

HIMC ImmGetContext(HWND window);
// The window that shows the input method's own user interface: the game window itself here.
HWND ImmGetDefaultIMEWnd(HWND window);
// The candidate list keeps out of the area of a CFS_EXCLUDE form.
bool ImmSetCandidateWindow(HIMC context, const CANDIDATEFORM* form);
bool ImmReleaseContext(HWND window, HIMC context);
// The text being composed (kGcsCompStr) or the text just committed (kGcsResultStr), CP932.
std::string ImmGetCompositionString(HIMC context, uint32_t index);

}  // namespace platform
