/*
 * Sends messages straight to MainWindowProc and checks the returned value, the full-screen toggles
 * noted in an event log and what is left in the message queue. The fixture gives each test its own
 * window and lends its recording devices to the global engine, then takes them back, because
 * engine, hook and windowing state outlive a test. SetWindowMode is checked through the same log.
 */
#include "app/window_proc.h"

#include <gtest/gtest.h>

#include "app/engine.h"
#include "engine_fixture.h"
#include "platform/window/window.h"

using namespace platform;
using namespace apptest;

namespace {

// Global because the hook is a plain function with no context argument; a test that installs it
// clears the list first.
std::vector<uint32_t> g_hooked;
int32_t TestHook(HWND, uint32_t message, WPARAM, LPARAM lParam) {
  g_hooked.push_back(message);
  return message == kWmUser + 100 && lParam != 0;  // handles only "show the cursor"
}

class WindowProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but the static initialiser registers the class name once per
    // process and later tests reuse its result.
    static bool registered = [] {
      WNDCLASSEX wc;
      wc.lpfnWndProc = MainWindowProc;
      wc.lpszClassName = "KnProcTest";
      return RegisterClassEx(wc);
    }();
    ASSERT_TRUE(registered);
    window = CreateWindowEx(kWsExAppWindow, "KnProcTest", "Kestrowyn ver1.00", kWsCaption | kWsSysMenu, kCwUseDefault,
                            kCwUseDefault, 806, 625, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    devices.created = true;
    GetEngine().SetDevices(&devices);
    GetEngine().bootConfig.useIme = 0;
  }
  void TearDown() override {
    // The hook and the engine's device pointer are global. Both are reset while the fixture's
    // members still exist, so the engine does not keep a pointer to destroyed devices.
    SetWindowMessageHook(nullptr);
    GetEngine().SetDevices(nullptr);
    ShutdownWindowing();
  }
  // Drains the queue while searching, so the messages it passes over are gone afterwards; it stops
  // early at a quit message.
  bool QueueHolds(uint32_t message, WPARAM wParam) {
    MSG msg;
    bool found = false;
    while (PeekMessage(&msg, kPmRemove)) {
      if (msg.message == message && msg.wParam == wParam) found = true;
      if (msg.message == kWmQuit) break;
    }
    return found;
  }

  EventLog log;
  RecordingDevices devices{log};
  HWND window = nullptr;
};

TEST_F(WindowProcTest, MessageTable) {
  struct Case {
    const char* name;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    int toggles;  // full-screen toggles expected so far
  } cases[] = {
      {"WM_CREATE", kWmCreate, 0, 0, 0, 0},
      {"Alt+Enter to full screen", kWmSysKeyDown, kVkReturn, kKeyAltDown, 0, 1},
      {"Alt+Enter back to windowed", kWmSysKeyDown, kVkReturn, kKeyAltDown, 0, 2},
      {"Alt alone", kWmSysKeyDown, kVkMenu, kKeyAltDown, 0, 2},
      {"Alt+Space", kWmSysKeyDown, kVkSpace, kKeyAltDown, 0, 2},
      {"Alt+A", kWmSysKeyDown, 'A', kKeyAltDown, 0, 2},
      {"F10", kWmSysKeyDown, kVkF10, 0, 0, 2},
      {"WM_SYSKEYUP", kWmSysKeyUp, kVkMenu, kKeyWasDown | kKeyReleased, 0, 2},
      {"screen saver refused", kWmSysCommand, kScScreenSave, 0, 1, 2},
      {"monitor power-off refused", kWmSysCommand, kScMonitorPower, 2, 1, 2},
      {"system menu by key", kWmSysCommand, kScKeyMenu, 0, 0, 2},
      {"WM_IME_NOTIFY", kWmImeNotify, 1, 0, 0, 2},
      {"cursor message without hook", kWmUser + 100, 0, 1, 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainWindowProc(window, c.message, c.wParam, c.lParam), c.result) << c.name;
    // The log is not cleared in the loop, so the expected counts are running totals: the two
    // Alt+Enter rows bring it to 2 and the rows after them must leave it there.
    EXPECT_EQ(log.Count("ToggleFullscreen"), c.toggles) << c.name;
    EXPECT_FALSE(QueueHolds(kWmSysCommand, kScClose)) << c.name;
    EXPECT_TRUE(IsWindow(window)) << c.name;
  }
  EXPECT_TRUE(devices.IsWindowed());

  // Alt+F4 goes to the default handling, which closes the window; WM_DESTROY posts the quit.
  EXPECT_EQ(MainWindowProc(window, kWmSysKeyDown, kVkF4, kKeyAltDown), 0);
  MSG msg;
  // GetMessage returns 0 for the quit message, which ends the loop and leaves msg holding it, so
  // wParam below is the exit code.
  int got;
  while ((got = GetMessage(&msg)) != 0) DispatchMessage(&msg);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(WindowProcTest, HookSeesMessagesFirst) {
  g_hooked.clear();
  SetWindowMessageHook(TestHook);
  // Handled by the hook: the procedure returns 0 without its own handling.
  EXPECT_EQ(MainWindowProc(window, kWmUser + 100, 0, 1), 0);
  // Not handled: the procedure goes on (the screen saver is still refused, Alt+Enter toggles).
  EXPECT_EQ(MainWindowProc(window, kWmSysCommand, kScScreenSave, 0), 1);
  EXPECT_EQ(MainWindowProc(window, kWmSysKeyDown, kVkReturn, kKeyAltDown), 0);
  EXPECT_EQ(log.Count("ToggleFullscreen"), 1);
  EXPECT_EQ(g_hooked, (std::vector<uint32_t>{kWmUser + 100, kWmSysCommand, kWmSysKeyDown}));
}

TEST_F(WindowProcTest, SetWindowModeToTheCurrentModeDoesNothing) {
  // The devices start windowed, so asking for windowed toggles nothing; the first false switches
  // and the second finds full screen already set.
  SetWindowMode(true);
  EXPECT_EQ(log.Count("ToggleFullscreen"), 0);
  SetWindowMode(false);
  SetWindowMode(false);
  EXPECT_EQ(log.Count("ToggleFullscreen"), 1);
  EXPECT_FALSE(devices.IsWindowed());
}

}  // namespace
