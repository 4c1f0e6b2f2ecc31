/*
 * Takes the main window's input context at start, sets the candidate list's exclusion area, and
 * gives the context back at shutdown.
 */
#include "app/ime.h"

#include "io/data_file.h"
#include "platform/window/imm.h"

namespace {
platform::HIMC g_imeContext = nullptr;
platform::HWND g_imeWindow = nullptr;
}  // namespace

void InitIme() {
  auto window = static_cast<platform::HWND>(GetMainWindowHandle());
  g_imeContext = platform::ImmGetContext(window);
  g_imeWindow = platform::ImmGetDefaultIMEWnd(window);
  platform::RECT rect;
  if (!platform::GetWindowRect(window, &rect)) return;
  platform::CANDIDATEFORM form;
  form.dwIndex = 0;
  form.dwStyle = platform::kCfsExclude;
  // The area is relative to the window's own corner: a window spanning 100 to 900 across gives 0
  // to 800.
  form.rcArea = platform::RECT{0, 0, rect.right - rect.left, rect.bottom - rect.top};
  platform::ImmSetCandidateWindow(g_imeContext, &form);
}

bool ImeWindowHandler(uint32_t, platform::WPARAM, platform::LPARAM) { return false; }

void ReleaseIme() {
  // A null context means nothing was taken or it was already released.
  if (!g_imeContext) return;
  platform::ImmReleaseContext(static_cast<platform::HWND>(GetMainWindowHandle()), g_imeContext);
  g_imeContext = nullptr;
  g_imeWindow = nullptr;
}
