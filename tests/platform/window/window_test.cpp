/*
 * Drives the windowing layer through real SDL windows and checks what reaches the window
 * procedure. Tests push SDL events or post messages, PumpAll dispatches them on the test's own
 * thread, RecordingProc stores each in g_seen under a mutex, and TakeSeen hands the list over and
 * empties it. A check therefore needs a pump before it reads the list. Several tests call in from
 * a second thread to show that the work is carried out by the thread that pumps.
 */
#include "platform/window/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cp932.h"
#include "platform/window/imm.h"

using namespace platform;

namespace {

struct Seen {
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
};
std::mutex g_seenMutex;
std::vector<Seen> g_seen;
// The thread that last ran the procedure; PostAndSendFromOtherThreads uses it to prove that a sent
// message does not run on the sender's thread.
std::thread::id g_procThread;

LRESULT RecordingProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  {
    // The lock ends with this inner block. If DefWindowProc below re-enters this procedure, a lock
    // still held would deadlock, since std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_seen.push_back({message, wParam, lParam});
    g_procThread = std::this_thread::get_id();
  }
  // An answer that depends on the argument, 21 giving 42, so a sender can tell a real result from
  // the 0 of a released send.
  if (message == kWmUser + 7) return LRESULT(wParam * 2);
  return DefWindowProc(window, message, wParam, lParam);
}

std::vector<Seen> TakeSeen() {
  std::lock_guard<std::mutex> lock(g_seenMutex);
  std::vector<Seen> out;
  // Taking and clearing happen under one lock, so no message is lost or returned twice between two
  // calls.
  out.swap(g_seen);
  return out;
}

bool SawMessage(const std::vector<Seen>& seen, uint32_t message, WPARAM wParam) {
  for (auto& s : seen)
    if (s.message == message && s.wParam == wParam) return true;
  return false;
}

// A quit message is removed but not dispatched, and it ends the loop, so messages queued behind it
// wait for the next call.
void PumpAll() {
  MSG msg;
  while (PeekMessage(&msg, kPmRemove)) {
    if (msg.message == kWmQuit) break;
    DispatchMessage(&msg);
  }
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static initialiser registers the class once per process; later SetUp calls reuse the
    // result, even after ShutdownWindowing has run in between.
    static bool registered = [] {
      WNDCLASSEX wc;
      wc.lpfnWndProc = RecordingProc;
      wc.lpszClassName = "KnTestWindow";
      wc.hIcon = wc.hIconSm = 101;
      RegisterIconResource(101, 2, 2, {0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u});
      return RegisterClassEx(wc);
    }();
    ASSERT_TRUE(registered);
    // The outer size is the client size plus the frame metrics. They must add up to 6 in width,
    // because ClientAreaTitleAndActivation expects 806 for a client width of 800.
    int outerW = 800 + GetSystemMetrics(kSmCxEdge) + GetSystemMetrics(kSmCxDlgFrame) + GetSystemMetrics(kSmCxBorder);
    int outerH = 600 + GetSystemMetrics(kSmCyEdge) + GetSystemMetrics(kSmCyDlgFrame) + GetSystemMetrics(kSmCyBorder) +
                 GetSystemMetrics(kSmCyCaption);
    window = CreateWindowEx(kWsExAppWindow, "KnTestWindow", "Kestrowyn ver1.00", kWsCaption | kWsSysMenu | kWsMinimizeBox,
                            kCwUseDefault, kCwUseDefault, outerW, outerH, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, kSwShowNormal);
    // Messages caused by creating and showing the window are dispatched and dropped here, so tests
    // that expect an exact count start from an empty list.
    PumpAll();
    TakeSeen();
  }
  void TearDown() override {
    ShutdownWindowing();
    // Emptied after the shutdown, so that messages the shutdown itself causes do not leak into the
    // next set-up.
    TakeSeen();
  }

  // Queues a key event for this window; it has no effect until the next pump. Only the scancode
  // and modifiers are filled in and keysym.sym stays zero, so the translation has to work from the
  // scancode.
  void PushKey(SDL_Scancode scancode, uint16_t mod, bool down = true) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(GetSdlWindow(window));
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }

  HWND window = nullptr;
};

TEST_F(WindowTest, ClientAreaTitleAndActivation) {
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
  RECT outer;
  ASSERT_TRUE(GetWindowRect(window, &outer));
  EXPECT_EQ(outer.right - outer.left, 806);
  EXPECT_EQ(outer.bottom - outer.top, 606 + GetSystemMetrics(kSmCyCaption));
  EXPECT_STREQ(SDL_GetWindowTitle(GetSdlWindow(window)), "Kestrowyn ver1.00");
  EXPECT_EQ(GetActiveWindow(), window);

  // A title set from another thread reaches SDL, converted, at the next pump.
  std::thread([&] { SetWindowText(window, "初期化"); }).join();
  // The stored text keeps its CP932 bytes and can be read back before any pump; the copy given to
  // SDL is the one that is converted to UTF-8.
  EXPECT_EQ(GetWindowText(window), std::string("初期化"));
  PumpAll();
  EXPECT_EQ(std::string(SDL_GetWindowTitle(GetSdlWindow(window))), Cp932ToUtf8("初期化"));
}

// SDL keyboard and window events become the messages the window procedure handles.
TEST_F(WindowTest, SdlEventsBecomeWindowMessages) {
  // altBit is checked apart from the message kind because the two can differ: F10 counts as a
  // system key without Alt, so it comes as kWmSysKeyDown with kKeyAltDown clear.
  struct Case {
    const char* name;
    SDL_Scancode scancode;
    uint16_t mod;
    uint32_t message;
    WPARAM vk;
    bool altBit;
  } cases[] = {
      {"Alt+Enter", SDL_SCANCODE_RETURN, KMOD_LALT, kWmSysKeyDown, kVkReturn, true},
      {"Alt alone", SDL_SCANCODE_LALT, KMOD_LALT, kWmSysKeyDown, kVkMenu, true},
      {"Alt+Space", SDL_SCANCODE_SPACE, KMOD_RALT, kWmSysKeyDown, kVkSpace, true},
      {"F10", SDL_SCANCODE_F10, KMOD_NONE, kWmSysKeyDown, kVkF10, false},
      {"plain A", SDL_SCANCODE_A, KMOD_NONE, kWmKeyDown, 'A', false},
      {"Escape", SDL_SCANCODE_ESCAPE, KMOD_NONE, kWmKeyDown, kVkEscape, false},
  };
  for (const Case& c : cases) {
    PushKey(c.scancode, c.mod);
    PumpAll();
    auto seen = TakeSeen();
    // Neither the translation nor DefWindowProc may add a second message for these keys, which is
    // why the whole list is counted.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].message, c.message) << c.name;
    EXPECT_EQ(seen[0].wParam, c.vk) << c.name;
    EXPECT_EQ((seen[0].lParam & kKeyAltDown) != 0, c.altBit) << c.name;
    EXPECT_TRUE(IsWindow(window)) << c.name;
  }
  // The release of Alt carries no Alt modifier any more, yet it must still arrive as a system key
  // message.
  PushKey(SDL_SCANCODE_LALT, KMOD_NONE, false);
  PumpAll();
  auto up = TakeSeen();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].message, kWmSysKeyUp);
}

// Alt+F4, the close box and SDL_QUIT all close through WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY.
TEST_F(WindowTest, CloseRoutesEndInDestroy) {
  // The value is printed on failure: 0 is Alt+F4, 1 the close box, 2 SDL_QUIT.
  enum Route { kAltF4, kCloseBox, kQuit };
  for (Route route : {kAltF4, kCloseBox, kQuit}) {
    SDL_Event e;
    SDL_zero(e);
    if (route == kAltF4) {
      PushKey(SDL_SCANCODE_F4, KMOD_LALT);
    } else if (route == kCloseBox) {
      e.type = SDL_WINDOWEVENT;
      e.window.event = SDL_WINDOWEVENT_CLOSE;
      e.window.windowID = SDL_GetWindowID(GetSdlWindow(window));
      SDL_PushEvent(&e);
    } else {
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
    }
    PumpAll();
    // PumpAll stops at a quit message, so a second call dispatches whatever was queued behind one.
    PumpAll();
    auto seen = TakeSeen();
    EXPECT_TRUE(SawMessage(seen, kWmSysCommand, kScClose)) << route;
    EXPECT_TRUE(SawMessage(seen, kWmClose, 0)) << route;
    EXPECT_TRUE(SawMessage(seen, kWmDestroy, 0)) << route;
    EXPECT_FALSE(IsWindow(window)) << route;
    // The route has destroyed the window, so the next one needs a full shutdown and a new window;
    // SetUp replaces the handle that PushKey and the checks use.
    TearDown();
    SetUp();
  }
}

TEST_F(WindowTest, PostAndSendFromOtherThreads) {
  std::thread poster([&] {
    for (WPARAM i = 0; i < 5; ++i) PostMessage(window, kWmUser + 100, i, 1);
  });
  // The join comes before the first pump, so posting must not wait for the procedure; all five
  // messages are queued by now.
  poster.join();
  // SendMessage waits for the procedure's result, so it needs a thread of its own while this one
  // pumps.
  auto answer = std::async(std::launch::async, [&] { return SendMessage(window, kWmUser + 7, 21, 0); });
  // The answer comes only when the window thread pumps.
  for (int i = 0; i < 200 && answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
    WaitMessage(10);
    PumpAll();
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(answer.get(), 42);
  EXPECT_EQ(g_procThread, std::this_thread::get_id());
  auto seen = TakeSeen();
  // Filtering by message leaves out the sent message and anything the window itself received, so
  // only the order of the posts is compared.
  std::vector<WPARAM> order;
  for (auto& s : seen)
    if (s.message == kWmUser + 100) order.push_back(s.wParam);
  EXPECT_EQ(order, (std::vector<WPARAM>{0, 1, 2, 3, 4}));
}

// A sender blocked on a window thread that stops pumping is released, never stuck.
TEST_F(WindowTest, SendCannotDeadlockShutdown) {
  auto blocked = std::async(std::launch::async, [&] { return SendMessage(window, kWmUser + 101, 0, 0); });
  // Nothing pumps during these 50 ms, so the timeout shows that the sender is really waiting.
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  CloseMessageQueue();
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), 0);
  // After the close, senders return at once.
  auto late = std::async(std::launch::async, [&] { return SendMessage(window, kWmUser + 7, 1, 0); });
  ASSERT_EQ(late.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The procedure would have answered 2 for an argument of 1, so 0 shows that it was not run.
  EXPECT_EQ(late.get(), 0);

  // A destroyed window releases its senders as well.
  TearDown();
  // The queue was closed above. The new set-up has to open it again, or the next send would return
  // at once instead of timing out.
  SetUp();
  auto toDestroyed = std::async(std::launch::async, [&] { return SendMessage(window, kWmUser + 7, 1, 0); });
  EXPECT_EQ(toDestroyed.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  DestroyWindow(window);
  // Only the release is checked here, not the value the sender gets.
  ASSERT_EQ(toDestroyed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(WindowTest, QuitMessageComesAfterPostedMessages) {
  PostMessage(window, kWmUser + 1, 0, 0);
  PostQuitMessage(3);
  MSG msg;
  // GetMessage returns 1 for an ordinary message and 0 for quit, which is what ends a message
  // loop.
  ASSERT_EQ(GetMessage(&msg), 1);
  EXPECT_EQ(msg.message, kWmUser + 1);
  // Looking with kPmNoRemove must leave the quit message queued, since GetMessage takes it next.
  // Once taken, it does not come again.
  ASSERT_TRUE(PeekMessage(&msg, kPmNoRemove));
  EXPECT_EQ(msg.message, kWmQuit);
  EXPECT_EQ(GetMessage(&msg), 0);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessage(&msg, kPmNoRemove));
}

TEST_F(WindowTest, CursorCounterAndUserData) {
  // The counter runs 0, -1, -2, -1, 0. Hides and shows have to be paired: SDL's cursor is hidden
  // at -2 and visible again at 0.
  EXPECT_EQ(ShowCursor(false), -1);
  EXPECT_EQ(ShowCursor(false), -2);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  EXPECT_EQ(ShowCursor(true), -1);
  EXPECT_EQ(ShowCursor(true), 0);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  // The return value is the previous one, 0 for a new window.
  EXPECT_EQ(SetWindowLongPtr(window, kGwlpUserData, 1), 0);
  EXPECT_EQ(std::async(std::launch::async, [&] { return GetWindowLongPtr(window, kGwlpUserData); }).get(), 1);
}

// The cursor position and clip, as the input objects use them from the game thread.
TEST_F(WindowTest, CursorPositionAndClipFromAnotherThread) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(GetSdlWindow(window));
  e.motion.x = 120;
  e.motion.y = 45;
  SDL_PushEvent(&e);
  // The position read by the other thread comes from this event, so it must be pumped first; the
  // real pointer is not moved.
  PumpAll();
  std::thread([&] {
    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    // GetCursorPos answers in screen coordinates, so 120, 45 comes back only after this
    // conversion, wherever the window stands.
    ASSERT_TRUE(ScreenToClient(window, &p));
    EXPECT_EQ(p.x, 120);
    EXPECT_EQ(p.y, 45);
    EXPECT_EQ(GetForegroundWindow(), window);
    POINT topLeft{16, 16}, bottomRight{784, 584};
    ClientToScreen(window, &topLeft);
    ClientToScreen(window, &bottomRight);
    // The clip is given by its edges in screen coordinates, while SDL keeps a window-relative
    // position and size: 784 - 16 gives the width 768 and 584 - 16 the height 568.
    RECT clip{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    EXPECT_TRUE(ClipCursor(&clip));
  }).join();
  PumpAll();
  const SDL_Rect* applied = SDL_GetWindowMouseRect(GetSdlWindow(window));
  ASSERT_NE(applied, nullptr);
  EXPECT_EQ(applied->x, 16);
  EXPECT_EQ(applied->y, 16);
  EXPECT_EQ(applied->w, 768);
  EXPECT_EQ(applied->h, 568);
  std::thread([] { ClipCursor(nullptr); }).join();
  PumpAll();
  EXPECT_EQ(SDL_GetWindowMouseRect(GetSdlWindow(window)), nullptr);
}

TEST_F(WindowTest, ObserversSeeRawEventsFirst) {
  std::vector<uint32_t> types;
  // The observer refers to the local vector, so it must be removed before the test returns. The X
  // key pushed after the removal shows that it is no longer called.
  int id = AddEventObserver([&](const SDL_Event& e) {
    if (e.type == SDL_KEYDOWN) types.push_back(e.key.keysym.scancode);
  });
  PushKey(SDL_SCANCODE_Z, KMOD_NONE);
  PumpAll();
  RemoveEventObserver(id);
  PushKey(SDL_SCANCODE_X, KMOD_NONE);
  PumpAll();
  EXPECT_EQ(types, (std::vector<uint32_t>{SDL_SCANCODE_Z}));
}

TEST_F(WindowTest, FullscreenToggle) {
  EXPECT_FALSE(IsWindowFullscreen(window));
  EXPECT_TRUE(SetWindowFullscreen(window, true));
  EXPECT_TRUE(IsWindowFullscreen(window));
  EXPECT_TRUE(SetWindowFullscreen(window, false));
  EXPECT_FALSE(IsWindowFullscreen(window));
}

TEST(FitPictureRect, LetterboxTable) {
  // The picture keeps its ratio and is centred. For 1920x1080 the height allows a scale of 1.8, so
  // 800 becomes 1440 and the spare 480 leaves 240 on each side. For 1600x1600 the scale is 2 and
  // the height 1200, which leaves 200 above and below. An output without width gives an empty
  // rectangle.
  struct Case {
    int outW, outH, picW, picH;
    RECT expected;
  } cases[] = {
      {800, 600, 800, 600, {0, 0, 800, 600}},
      {1920, 1080, 800, 600, {240, 0, 1680, 1080}},   // bars left and right
      {1600, 1600, 800, 600, {0, 200, 1600, 1400}},   // bars above and below
      {1024, 768, 800, 600, {0, 0, 1024, 768}},
      {0, 600, 800, 600, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    RECT r = FitPictureRect(c.outW, c.outH, c.picW, c.picH);
    EXPECT_EQ(r.left, c.expected.left) << c.outW << "x" << c.outH;
    EXPECT_EQ(r.top, c.expected.top) << c.outW << "x" << c.outH;
    EXPECT_EQ(r.right, c.expected.right) << c.outW << "x" << c.outH;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.outW << "x" << c.outH;
  }
}

// Text editing reaches the procedure only while the window's input context is taken.
TEST_F(WindowTest, TextEditingBecomesCompositionMessages) {
  auto pushEditing = [&](const char* utf8) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = SDL_GetWindowID(GetSdlWindow(window));
    SDL_strlcpy(e.edit.text, utf8, sizeof(e.edit.text));
    SDL_PushEvent(&e);
  };
  auto pushInput = [&](const char* utf8) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(GetSdlWindow(window));
    SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
    SDL_PushEvent(&e);
  };
  // The same text is pushed again once the context is taken, so the context is the one thing that
  // differs between silence and messages.
  pushEditing("\xE3\x81\x82");
  PumpAll();
  EXPECT_TRUE(TakeSeen().empty());

  HIMC context = ImmGetContext(window);
  ASSERT_NE(context, nullptr);
  CANDIDATEFORM form;
  form.dwStyle = kCfsExclude;
  form.rcArea = RECT{0, 0, 806, 631};
  EXPECT_TRUE(ImmSetCandidateWindow(context, &form));
  // SDL delivers UTF-8, hence the byte escapes, while the composition string is compared in the
  // CP932 form the game works with.
  pushEditing("\xE3\x81\x82");  // あ
  PumpAll();
  EXPECT_EQ(ImmGetCompositionString(context, kGcsCompStr), std::string("あ"));
  pushInput("\xE6\x84\x9B");  // 愛
  PumpAll();
  EXPECT_EQ(ImmGetCompositionString(context, kGcsResultStr), std::string("愛"));
  auto seen = TakeSeen();
  std::vector<uint32_t> messages;
  for (auto& s : seen) messages.push_back(s.message);
  // The editing event gives the start and the first composition message; the committed text gives
  // the second one and the end.
  EXPECT_EQ(messages, (std::vector<uint32_t>{kWmImeStartComposition, kWmImeComposition, kWmImeComposition,
                                             kWmImeEndComposition}));
  // With no composition open, committed text arrives as a plain character message.
  pushInput("a");
  PumpAll();
  seen = TakeSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, kWmChar);
  EXPECT_EQ(seen[0].wParam, WPARAM('a'));
  EXPECT_TRUE(ImmReleaseContext(window, context));
  // The context has already been given back, so a second release is refused.
  EXPECT_FALSE(ImmReleaseContext(window, context));
}

}  // namespace
