/*
 * Runs a Win32-style window and message system on top of SDL2: one window thread pumps SDL events,
 * turns them into window messages and hands them to window procedures, while other threads may
 * post or send messages. Shared data sits in one State object behind a mutex, with atomics for
 * values read without it. Calls from other threads that touch the cursor, clip or title set a
 * dirty flag and wake the window thread, which applies the change inside PeekMessage. A program
 * registers a class, creates a window, then loops over GetMessage and DispatchMessage, and calls
 * ShutdownWindowing at the end.
 */
#include "platform/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cp932.h"
#include "platform/system.h"
#include "platform/window/imm.h"

namespace platform {

// The frame of a captioned window: half of edge + dialog frame + border on each side, and
// the caption on top, so that the outer size the engine computes gives its client size.
namespace {
constexpr int kEdge = 2;
constexpr int kDlgFrame = 3;
constexpr int kBorder = 1;
constexpr int kCaption = 19;
// (2 + 3 + 1) / 2 = 3 pixels a side. A captioned window of 646 x 505 outside therefore has a
// client area of 646 - 3 - 3 = 640 by 505 - 3 - 3 - 19 = 480.
constexpr int kSideFrame = (kEdge + kDlgFrame + kBorder) / 2;
}  // namespace

// Text passes through here from the SDL text events to the window procedure: a field is filled
// first, then a composition message tells the procedure which of the two strings to fetch with
// ImmGetCompositionString.
struct InputContext {
  HWND window = nullptr;
  bool composing = false;
  std::string composition;
  std::string result;
};

// An HWND is a pointer to this object. A destroyed window keeps its object, with alive false,
// until ShutdownWindowing, so the address of a dead window is not given to a new one in the
// meantime.
struct WindowObject {
  WNDPROC proc = nullptr;
  uint32_t style = 0;
  SDL_Window* sdl = nullptr;
  uint32_t sdlId = 0;
  std::atomic<bool> alive{true};
  std::atomic<intptr_t> userData{0};
  std::atomic<bool> fullscreen{false};
  std::string title;  // under the state lock
  bool titleDirty = false;
  // The screen position of the client area's origin, kept by the window thread.
  std::atomic<int32_t> originX{0};
  std::atomic<int32_t> originY{0};
  InputContext ime;
  bool imeTaken = false;
  int frameX() const { return (style & kWsCaption) ? kSideFrame : 0; }
  int frameTop() const { return (style & kWsCaption) ? kSideFrame + kCaption : 0; }
};

namespace {

// A message sent from another thread, shared by the waiting sender and the window thread. Shared
// ownership keeps it valid for whichever side finishes last; result and done are written under the
// state lock.
struct SentMessage {
  HWND window;
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// The mutex guards the fields that are not atomic. It is not recursive, so helpers that lock it
// themselves, such as Alive and Post, must not be called while it is held.
struct State {
  std::mutex mutex;
  std::condition_variable answered;
  std::map<std::string, WNDCLASSEX> classes;
  std::map<int, Icon> icons;
  std::vector<std::unique_ptr<WindowObject>> windows;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool cursorDirty = false;
  // The cursor shows while this is zero or more, so hiding and showing must balance: two hides
  // need two shows.
  int cursorCount = 0;
  bool quitPosted = false;
  int quitCode = 0;
  bool closed = false;
  bool hasOwner = false;
  std::thread::id owner;
  std::atomic<WindowObject*> active{nullptr};
  std::vector<std::pair<int, EventObserver>> observers;
  // The cursor in screen coordinates and the clip waiting for the window thread.
  std::atomic<int32_t> cursorX{0};
  std::atomic<int32_t> cursorY{0};
  bool clipDirty = false;
  bool clipOn = false;
  RECT clip{};
  int nextObserver = 1;
  std::atomic<uint32_t> wakeEvent{0};
};

// Never destroyed: other threads and static destructors may still post at exit.
State& S() {
  static State* state = new State;
  return *state;
}

// The first thread to ask becomes the window thread for good. CreateWindowEx and PeekMessage ask
// early for that reason; a worker thread that called in before them would take the role.
bool IsOwnerThread() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.hasOwner) {
    s.hasOwner = true;
    s.owner = std::this_thread::get_id();
  }
  return s.owner == std::this_thread::get_id();
}

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Wakes the window thread out of WaitMessage.
void Wake() {
  // Two kinds of waiter need waking: threads blocked on the condition variable, and the window
  // thread when it sleeps inside SDL, which only an SDL event can end.
  State& s = S();
  s.answered.notify_all();
  if (VideoUp() && s.wakeEvent != 0) {
    SDL_Event e;
    SDL_zero(e);
    e.type = s.wakeEvent;
    SDL_PushEvent(&e);
  }
}

// Looks the pointer up in the list before reading through it, so a null or unknown handle gives
// false without being dereferenced.
bool Alive(HWND window) {
  if (!window) return false;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& w : s.windows)
    if (w.get() == window) return w->alive.load();
  return false;
}

// Runs the procedure with the state lock released, because a procedure may post, send or destroy
// windows, and those calls take the lock. A dead window answers 0.
LRESULT CallProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (!Alive(window) || !window->proc) return 0;
  return window->proc(window, message, wParam, lParam);
}

// Queues without waking anyone. That is enough for events translated inside PeekMessage, which
// looks at the queue right after; PostMessage adds the wake for other callers.
void Post(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.posted.push_back({window, message, wParam, lParam, TimeGetTime()});
}

HWND WindowOfSdlId(uint32_t id) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& w : s.windows)
    if (w->alive && w->sdlId == id) return w.get();
  return nullptr;
}

HWND FirstWindow() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& w : s.windows)
    if (w->alive) return w.get();
  return nullptr;
}

// The flag is cleared and the count copied under the lock, then SDL is called outside it. A change
// made after the copy sets the flag again and is picked up on the next pass.
void ApplyCursor() {
  State& s = S();
  int count;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.cursorDirty) return;
    s.cursorDirty = false;
    count = s.cursorCount;
  }
  if (VideoUp()) SDL_ShowCursor(count >= 0 ? SDL_ENABLE : SDL_DISABLE);
}

void ApplyTitles() {
  State& s = S();
  // Titles are copied out because they may change on another thread once the lock is released.
  std::vector<std::pair<SDL_Window*, std::string>> titles;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& w : s.windows)
      if (w->titleDirty) {
        w->titleDirty = false;
        if (w->sdl) titles.emplace_back(w->sdl, w->title);
      }
  }
  for (auto& [sdl, title] : titles) SDL_SetWindowTitle(sdl, Cp932ToUtf8(title).c_str());
}

// Caches the client origin in atomics, which lets other threads convert coordinates without
// calling SDL.
void RefreshOrigin(HWND window) {
  int x = 0, y = 0;
  SDL_GetWindowPosition(window->sdl, &x, &y);
  window->originX = x;
  window->originY = y;
}

void ApplyClip() {
  State& s = S();
  bool on;
  RECT clip;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.clipDirty) return;
    s.clipDirty = false;
    on = s.clipOn;
    clip = s.clip;
  }
  HWND window = FirstWindow();
  if (!window) return;
  if (!on) {
    SDL_SetWindowMouseRect(window->sdl, nullptr);
    return;
  }
  // SDL wants the rectangle relative to the window. With the origin at (100, 50), a screen clip of
  // (100, 50)-(740, 530) becomes x 0, y 0, width 640, height 480.
  SDL_Rect rect{clip.left - window->originX, clip.top - window->originY, clip.right - clip.left,
                clip.bottom - clip.top};
  SDL_SetWindowMouseRect(window->sdl, &rect);
}

// Answers messages that other threads sent, on the window thread.
void AnswerSentMessages() {
  State& s = S();
  // Takes one message per turn and holds no lock while its procedure runs, so messages that arrive
  // meanwhile are answered by the same loop.
  for (;;) {
    std::shared_ptr<SentMessage> m;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.sent.empty()) return;
      m = s.sent.front();
      s.sent.pop_front();
    }
    LRESULT result = CallProc(m->window, m->message, m->wParam, m->lParam);
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // The result is stored before done is set, both under the lock, so a sender that sees done
      // also sees its result.
      m->result = result;
      m->done = true;
    }
    s.answered.notify_all();
  }
}

// Asks the window procedure whether the screen saver and monitor power-off may run while
// the window is active; a procedure that refuses either keeps both off.
void UpdateScreenSaver(HWND window) {
  // A nonzero answer means refusal, and the second question is skipped once the first is refused.
  // A null window counts as no refusal.
  bool refused = window && (CallProc(window, kWmSysCommand, kScScreenSave, 0) != 0 ||
                            CallProc(window, kWmSysCommand, kScMonitorPower, 2) != 0);
  if (!VideoUp()) return;
  if (refused)
    SDL_DisableScreenSaver();
  else
    SDL_EnableScreenSaver();
}

// Does nothing when the state already matches, so the activation made by ShowWindow and the SDL
// focus event that follows it do not notify the procedure twice. The active window is changed
// before the calls, so GetActiveWindow gives the new state inside the handlers.
void Activate(HWND window, bool active) {
  State& s = S();
  if (active) {
    if (s.active.load() == window) return;
    s.active = window;
    CallProc(window, kWmActivateApp, 1, 0);
    CallProc(window, kWmActivate, kWaActive, 0);
    CallProc(window, kWmSetFocus, 0, 0);
    UpdateScreenSaver(window);
  } else {
    if (s.active.load() != window) return;
    s.active = nullptr;
    CallProc(window, kWmActivate, kWaInactive, 0);
    CallProc(window, kWmActivateApp, 0, 0);
    CallProc(window, kWmKillFocus, 0, 0);
    if (VideoUp()) SDL_EnableScreenSaver();
  }
}

// Maps a physical key to a virtual-key code, with 0 for keys that have none. The range tests rely
// on SDL numbering each run in order: SDL_SCANCODE_C is two after A and gives 'C'. The digit 0
// comes after 9 in SDL, on the main row and the keypad alike, so both zeros are handled in the
// switch.
uint32_t VkFromScancode(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return kVkF1 + (sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return 0x7C + (sc - SDL_SCANCODE_F13);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 0x61 + (sc - SDL_SCANCODE_KP_1);
  switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return kVkReturn;
    case SDL_SCANCODE_ESCAPE: return kVkEscape;
    case SDL_SCANCODE_BACKSPACE: return kVkBack;
    case SDL_SCANCODE_TAB: return kVkTab;
    case SDL_SCANCODE_SPACE: return kVkSpace;
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return kVkShift;
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return kVkControl;
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return kVkMenu;
    case SDL_SCANCODE_PAUSE: return kVkPause;
    case SDL_SCANCODE_CAPSLOCK: return 0x14;
    case SDL_SCANCODE_PAGEUP: return 0x21;
    case SDL_SCANCODE_PAGEDOWN: return 0x22;
    case SDL_SCANCODE_END: return 0x23;
    case SDL_SCANCODE_HOME: return 0x24;
    case SDL_SCANCODE_LEFT: return 0x25;
    case SDL_SCANCODE_UP: return 0x26;
    case SDL_SCANCODE_RIGHT: return 0x27;
    case SDL_SCANCODE_DOWN: return 0x28;
    case SDL_SCANCODE_PRINTSCREEN: return 0x2C;
    case SDL_SCANCODE_INSERT: return 0x2D;
    case SDL_SCANCODE_DELETE: return 0x2E;
    case SDL_SCANCODE_LGUI: return 0x5B;
    case SDL_SCANCODE_RGUI: return 0x5C;
    case SDL_SCANCODE_APPLICATION: return 0x5D;
    case SDL_SCANCODE_KP_0: return 0x60;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
    case SDL_SCANCODE_KP_PLUS: return 0x6B;
    case SDL_SCANCODE_KP_MINUS: return 0x6D;
    case SDL_SCANCODE_KP_PERIOD: return 0x6E;
    case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 0x90;
    case SDL_SCANCODE_SCROLLLOCK: return 0x91;
    case SDL_SCANCODE_SEMICOLON: return 0xBA;
    case SDL_SCANCODE_EQUALS: return 0xBB;
    case SDL_SCANCODE_COMMA: return 0xBC;
    case SDL_SCANCODE_MINUS: return 0xBD;
    case SDL_SCANCODE_PERIOD: return 0xBE;
    case SDL_SCANCODE_SLASH: return 0xBF;
    case SDL_SCANCODE_GRAVE: return 0xC0;
    case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
    case SDL_SCANCODE_BACKSLASH: return 0xDC;
    case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
    case SDL_SCANCODE_APOSTROPHE: return 0xDE;
    case SDL_SCANCODE_INTERNATIONAL1: return 0xE2;
    default: return 0;
  }
}

void TranslateKey(const SDL_KeyboardEvent& key, bool down) {
  // An event without a known window goes to the active one, then to the first living one, so a key
  // is dropped only when there is no window.
  HWND window = key.windowID ? WindowOfSdlId(key.windowID) : nullptr;
  if (!window) window = S().active.load();
  if (!window) window = FirstWindow();
  if (!window) return;
  uint32_t vk = VkFromScancode(key.keysym.scancode);
  if (vk == 0) return;
  bool alt = (key.keysym.mod & KMOD_ALT) != 0;
  // Alt combinations, Alt itself and F10 are system keys, as the menu bar would take them.
  bool system = alt || vk == kVkMenu || vk == kVkF10;
  // Bit 0 is a repeat count of one and bits 16 to 23 hold the SDL scancode, not a PC keyboard scan
  // code. For the A key, whose SDL scancode is 4, this gives 0x00040001.
  LPARAM lParam = 1 | (LPARAM(key.keysym.scancode & 0xFF) << 16);
  if (alt) lParam |= kKeyAltDown;
  // A release reports the key as down before and now let go; a press reports it as down before
  // only when it is an automatic repeat.
  if (!down) lParam |= kKeyWasDown | kKeyReleased;
  else if (key.repeat) lParam |= kKeyWasDown;
  uint32_t message = down ? (system ? kWmSysKeyDown : kWmKeyDown) : (system ? kWmSysKeyUp : kWmKeyUp);
  Post(window, message, vk, lParam);
}

// Gives the context only between ImmGetContext and ImmReleaseContext; otherwise null, and the text
// handlers drop their event.
InputContext* TakenContext(HWND window) {
  if (!window) return nullptr;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return window->imeTaken ? &window->ime : nullptr;
}

// Keeps the start, update and end messages in order around a composition. The first text that is
// not empty sends a start, each edit sends an update, and an empty edit sends a last update and
// then the end. The fields change before each call, so the procedure reads the new state.
void TranslateTextEditing(const SDL_TextEditingEvent& edit) {
  HWND window = WindowOfSdlId(edit.windowID);
  if (!window) window = S().active.load();
  InputContext* ime = TakenContext(window);
  if (!ime) return;
  std::string text = Utf8ToCp932(edit.text);
  if (text.empty()) {
    // An empty edit with nothing in progress has no composition to end, so no message is sent.
    if (!ime->composing) return;
    ime->composition.clear();
    CallProc(window, kWmImeComposition, 0, kGcsCompStr);
    ime->composing = false;
    CallProc(window, kWmImeEndComposition, 0, 0);
    return;
  }
  if (!ime->composing) {
    ime->composing = true;
    CallProc(window, kWmImeStartComposition, 0, 0);
  }
  ime->composition = text;
  CallProc(window, kWmImeComposition, 0, kGcsCompStr);
}

// Text committed during a composition is delivered whole as the result string, followed by the end
// message. Without a composition it becomes character messages.
void TranslateTextInput(const SDL_TextInputEvent& input) {
  HWND window = WindowOfSdlId(input.windowID);
  if (!window) window = S().active.load();
  InputContext* ime = TakenContext(window);
  if (!ime) return;
  std::string text = Utf8ToCp932(input.text);
  if (ime->composing) {
    ime->result = text;
    ime->composition.clear();
    CallProc(window, kWmImeComposition, 0, kGcsResultStr);
    ime->composing = false;
    CallProc(window, kWmImeEndComposition, 0, 0);
    return;
  }
  // One message per code page 932 byte, so a double-byte character arrives as two: the bytes 0x82
  // and 0xA0 are posted in that order and the receiver has to join them.
  for (char c : text) Post(window, kWmChar, static_cast<uint8_t>(c), 1);
}

void Translate(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      // A request to quit is posted as a close command, so the window procedure can still decide
      // what happens.
      if (HWND window = FirstWindow()) Post(window, kWmSysCommand, kScClose, 0);
      break;
    case SDL_KEYDOWN:
      TranslateKey(e.key, true);
      break;
    case SDL_KEYUP:
      TranslateKey(e.key, false);
      break;
    case SDL_TEXTEDITING:
      TranslateTextEditing(e.edit);
      break;
    case SDL_TEXTINPUT:
      TranslateTextInput(e.text);
      break;
    case SDL_MOUSEMOTION:
      if (HWND window = WindowOfSdlId(e.motion.windowID)) {
        // Event positions are relative to the window; adding the cached origin gives screen
        // coordinates. GetCursorPos returns this stored value, so it is as fresh as the last
        // motion event pumped.
        S().cursorX = window->originX + e.motion.x;
        S().cursorY = window->originY + e.motion.y;
      }
      break;
    case SDL_WINDOWEVENT: {
      HWND window = WindowOfSdlId(e.window.windowID);
      if (!window) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          RefreshOrigin(window);
          break;
        case SDL_WINDOWEVENT_CLOSE:
          Post(window, kWmSysCommand, kScClose, 0);
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          Activate(window, true);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          Activate(window, false);
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          // Focus and size changes call the procedure at once, while keys and close commands wait
          // in the queue for DispatchMessage.
          CallProc(window, kWmSize, kSizeMinimized, 0);
          break;
        case SDL_WINDOWEVENT_RESTORED: {
          RECT r{};
          GetClientRect(window, &r);
          // Height goes in the high 16 bits and width in the low 16: 640 x 480 gives 0x01E00280.
          CallProc(window, kWmSize, kSizeRestored, (LPARAM(r.bottom) << 16) | (r.right & 0xFFFF));
          break;
        }
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
}

void PumpSdlEvents() {
  if (!VideoUp()) return;
  State& s = S();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // The wake event carries no data; its work is done once it has ended the wait, so observers
    // never see it.
    if (e.type == s.wakeEvent) continue;
    // Observers are called from a copy with the lock released, so one may add or remove observers.
    // One removed during this event can still be called for it.
    std::vector<EventObserver> observers;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      for (auto& [id, fn] : s.observers) observers.push_back(fn);
    }
    for (auto& fn : observers) fn(e);
    Translate(e);
  }
}

bool StartVideo() {
  if (VideoUp()) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "kestrowyn: SDL video: %s\n", SDL_GetError());
    return false;
  }
  State& s = S();
  // The event type is registered once and reused if video is started again. When SDL has none left
  // it stays 0, Wake pushes nothing, and waits in SDL end by other events or their timeout.
  if (s.wakeEvent == 0) {
    uint32_t type = SDL_RegisterEvents(1);
    if (type != uint32_t(-1)) s.wakeEvent = type;
  }
  return true;
}

// The caller must hold the state lock.
bool QueueHasWork() {
  State& s = S();
  return !s.posted.empty() || s.quitPosted || !s.sent.empty() || s.cursorDirty || s.clipDirty;
}

}  // namespace

void RegisterIconResource(int id, int width, int height, std::vector<uint32_t> pixels) {
  // The pixel count must match exactly, since the icon surface is later read as width x height
  // pixels straight from this buffer.
  if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height)) return;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.icons[id] = Icon{width, height, std::move(pixels)};
}

bool RegisterClassEx(const WNDCLASSEX& windowClass) {
  if (windowClass.lpszClassName.empty() || !windowClass.lpfnWndProc) return false;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A name already taken is refused and the first registration stays.
  if (s.classes.count(windowClass.lpszClassName)) return false;
  s.classes[windowClass.lpszClassName] = windowClass;
  return true;
}

HWND CreateWindowEx(uint32_t, const std::string& className, const std::string& title, uint32_t style, int x, int y,
                    int width, int height, HWND, HINSTANCE) {
  State& s = S();
  WNDCLASSEX windowClass;
  Icon icon;
  {
    // The class and icon are copied, so the lock need not be held during the slow SDL calls below.
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.classes.find(className);
    if (it == s.classes.end()) return nullptr;
    windowClass = it->second;
    auto iconIt = s.icons.find(windowClass.hIcon);
    if (iconIt != s.icons.end()) icon = iconIt->second;
  }
  IsOwnerThread();
  if (!StartVideo()) return nullptr;

  auto window = std::make_unique<WindowObject>();
  window->proc = windowClass.lpfnWndProc;
  window->style = style;
  window->title = title;
  // x, y, width and height describe the outer frame, but SDL takes the client area. A captioned
  // 646 x 505 window at (100, 100) becomes 640 x 480 at (103, 122). At least one pixel is kept
  // each way.
  int clientW = std::max(1, width - 2 * window->frameX());
  int clientH = std::max(1, height - window->frameX() - window->frameTop());
  int sx = x == kCwUseDefault ? int(SDL_WINDOWPOS_CENTERED) : x + window->frameX();
  int sy = y == kCwUseDefault ? int(SDL_WINDOWPOS_CENTERED) : y + window->frameTop();
  std::string utf8 = Cp932ToUtf8(title);
  // The graphics device draws with OpenGL; a driver without it still gets a plain window.
  SDL_Window* sdl = SDL_CreateWindow(utf8.c_str(), sx, sy, clientW, clientH, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
  if (!sdl) sdl = SDL_CreateWindow(utf8.c_str(), sx, sy, clientW, clientH, SDL_WINDOW_HIDDEN);
  if (!sdl) {
    std::fprintf(stderr, "kestrowyn: SDL window: %s\n", SDL_GetError());
    return nullptr;
  }
  if (!icon.pixels.empty()) {
    // The surface borrows icon.pixels without copying them, so it has to be freed while the local
    // icon still exists. A row is four bytes per pixel.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(icon.pixels.data(), icon.width, icon.height, 32,
                                                              icon.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (surface) {
      SDL_SetWindowIcon(sdl, surface);
      SDL_FreeSurface(surface);
    }
  }
  // Text input (and with it the input method) stays off until a window takes its context.
  SDL_StopTextInput();
  window->sdl = sdl;
  window->sdlId = SDL_GetWindowID(sdl);
  RefreshOrigin(window.get());
  window->ime.window = window.get();
  HWND handle = window.get();
  {
    // The window has to be in the list before the create message: CallProc finds living windows
    // there and would otherwise answer 0 without calling the procedure.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.windows.push_back(std::move(window));
    s.closed = false;
  }
  // A procedure that answers -1 cancels the creation.
  if (CallProc(handle, kWmCreate, 0, 0) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  return handle;
}

// Returns whether the window was visible before the call, not whether the call worked; a dead
// window also gives false.
bool ShowWindow(HWND window, int command) {
  if (!Alive(window)) return false;
  bool wasVisible = (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_SHOWN) != 0;
  if (command == kSwHide) {
    SDL_HideWindow(window->sdl);
    Activate(window, false);
  } else {
    SDL_ShowWindow(window->sdl);
    // A shown top-level window becomes the active one; focus events correct this later.
    if (!S().active.load()) Activate(window, true);
  }
  return wasVisible;
}

bool UpdateWindow(HWND window) { return Alive(window); }

// Works on the window thread only. The procedure hears of the destruction while the window still
// counts as alive, since CallProc ignores dead ones. The SDL window is merely hidden here;
// ShutdownWindowing destroys it.
bool DestroyWindow(HWND window) {
  if (!Alive(window) || !IsOwnerThread()) return false;
  CallProc(window, kWmDestroy, 0, 0);
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Changed under the lock because SendMessage tests it under the same lock while waiting; the
    // later notify then cannot slip in between its test and its sleep.
    window->alive = false;
  }
  // ImmReleaseContext does not ask whether the window is alive, so it still works at this point.
  if (window->imeTaken) ImmReleaseContext(window, &window->ime);
  if (s.active.load() == window) s.active = nullptr;
  SDL_HideWindow(window->sdl);
  SetMessageBoxOwner(nullptr);
  s.answered.notify_all();
  return true;
}

bool IsWindow(HWND window) { return Alive(window); }

bool SetWindowText(HWND window, const std::string& text) {
  if (!Alive(window)) return false;
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    window->title = text;
    window->titleDirty = true;
  }
  // The window thread applies the title at once; another thread leaves the dirty flag for the next
  // PeekMessage.
  if (IsOwnerThread())
    ApplyTitles();
  else
    Wake();
  return true;
}

std::string GetWindowText(HWND window) {
  if (!Alive(window)) return {};
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return window->title;
}

bool GetClientRect(HWND window, RECT* rect) {
  if (!Alive(window) || !rect) return false;
  int w = 0, h = 0;
  SDL_GetWindowSize(window->sdl, &w, &h);
  *rect = RECT{0, 0, w, h};
  return true;
}

// Adds the frame back around the client area, with the caption on top only. A captioned 640 x 480
// client at (103, 122) gives (100, 100)-(746, 605).
bool GetWindowRect(HWND window, RECT* rect) {
  if (!Alive(window) || !rect) return false;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window->sdl, &x, &y);
  SDL_GetWindowSize(window->sdl, &w, &h);
  *rect = RECT{x - window->frameX(), y - window->frameTop(), x + w + window->frameX(), y + h + window->frameX()};
  return true;
}

// Takes outer sizes and positions, as CreateWindowEx does, and leaves out whichever part the flags
// exclude. The origin is refreshed at once, without waiting for the SDL move event.
bool SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, uint32_t flags) {
  if (!Alive(window)) return false;
  if (!(flags & kSwpNoSize))
    SDL_SetWindowSize(window->sdl, std::max(1, cx - 2 * window->frameX()),
                      std::max(1, cy - window->frameX() - window->frameTop()));
  if (!(flags & kSwpNoMove)) SDL_SetWindowPosition(window->sdl, x + window->frameX(), y + window->frameTop());
  RefreshOrigin(window);
  return true;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case kSmCxScreen:
    case kSmCyScreen: {
      SDL_DisplayMode mode;
      if (VideoUp() && SDL_GetDesktopDisplayMode(0, &mode) == 0) return index == kSmCxScreen ? mode.w : mode.h;
      // Stands in for the desktop size while video is not started or SDL cannot tell it.
      return index == kSmCxScreen ? 1024 : 768;
    }
    case kSmCyCaption: return kCaption;
    case kSmCxBorder: case kSmCyBorder: return kBorder;
    case kSmCxDlgFrame: case kSmCyDlgFrame: return kDlgFrame;
    case kSmCxEdge: case kSmCyEdge: return kEdge;
    default: return 0;
  }
}

HWND GetActiveWindow() { return S().active.load(); }

intptr_t SetWindowLongPtr(HWND window, int index, intptr_t value) {
  if (!Alive(window) || index != kGwlpUserData) return 0;
  // Swaps in one atomic step and returns the previous value; 0 can also mean a dead window or an
  // index other than user data.
  return window->userData.exchange(value);
}

intptr_t GetWindowLongPtr(HWND window, int index) {
  if (!Alive(window) || index != kGwlpUserData) return 0;
  return window->userData.load();
}

// The fallback for messages a procedure does not handle. Closing takes three steps: Alt+F4 posts a
// close command, the command sends kWmClose, and kWmClose destroys the window. A procedure can
// stop it by handling one of them itself.
LRESULT DefWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kWmSysKeyDown:
      // Alt+F4 asks the window to close; other system keys would only open the system menu.
      if (wParam == kVkF4 && (lParam & kKeyAltDown)) PostMessage(window, kWmSysCommand, kScClose, 0);
      return 0;
    case kWmSysCommand:
      // The low four bits are masked off, so a command still matches when they are set.
      switch (wParam & 0xFFF0) {
        case kScClose: return SendMessage(window, kWmClose, 0, 0);
        case kScMinimize: if (Alive(window)) SDL_MinimizeWindow(window->sdl); return 0;
        case kScRestore: if (Alive(window)) SDL_RestoreWindow(window->sdl); return 0;
        default: return 0;  // screen saver and monitor power-off may run
      }
    case kWmClose:
      DestroyWindow(window);
      return 0;
    default:
      return 0;
  }
}

bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // A null window is allowed: the message reaches the loop through GetMessage, but DispatchMessage
  // has no procedure to give it to.
  if (window && !Alive(window)) return false;
  Post(window, message, wParam, lParam);
  Wake();
  return true;
}

// On the window thread this is a plain call. Another thread queues the message and blocks until
// PeekMessage answers it, so it must not hold a lock that the window procedure needs.
LRESULT SendMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (!Alive(window)) return 0;
  if (IsOwnerThread()) return CallProc(window, message, wParam, lParam);
  State& s = S();
  auto m = std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam});
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.closed) return 0;
  s.sent.push_back(m);
  lock.unlock();
  Wake();
  lock.lock();
  // The condition is tested before sleeping, so an answer given while the lock was released is not
  // missed. A closed queue or a dead window also ends the wait.
  s.answered.wait(lock, [&] { return m->done || s.closed || !window->alive.load(); });
  if (!m->done) {
    // An unanswered message is taken back out of the queue, if the window thread has not already
    // removed it, and the sender gets 0.
    s.sent.erase(std::remove(s.sent.begin(), s.sent.end(), m), s.sent.end());
    return 0;
  }
  return m->result;
}

// Quitting is a flag rather than a queued message, so repeated calls merge into one and the last
// exit code wins.
void PostQuitMessage(int exitCode) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.quitPosted = true;
    s.quitCode = exitCode;
  }
  Wake();
}

// Does the window thread's housekeeping first: SDL events, sent messages, then cursor, title and
// clip. A loop that stops calling this leaves senders on other threads blocked.
bool PeekMessage(MSG* msg, uint32_t remove) {
  IsOwnerThread();
  PumpSdlEvents();
  AnswerSentMessages();
  ApplyCursor();
  ApplyTitles();
  ApplyClip();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.posted.empty()) {
    if (msg) *msg = s.posted.front();
    // Without the remove flag the message stays at the front and the next call returns it again.
    if (remove & kPmRemove) s.posted.pop_front();
    return true;
  }
  // Looked at only once the posted queue is empty, so messages posted before the quit are still
  // delivered.
  if (s.quitPosted) {
    if (msg) *msg = MSG{nullptr, kWmQuit, WPARAM(s.quitCode), 0, TimeGetTime()};
    if (remove & kPmRemove) s.quitPosted = false;
    return true;
  }
  return false;
}

int GetMessage(MSG* msg) {
  MSG local;
  if (!msg) msg = &local;
  while (!PeekMessage(msg, kPmRemove)) WaitMessage(100);
  return msg->message == kWmQuit ? 0 : 1;
}

// Only reports whether the message is a key press. Character messages come from SDL text input, so
// nothing is posted here.
bool TranslateMessage(const MSG* msg) {
  return msg && (msg->message == kWmKeyDown || msg->message == kWmSysKeyDown);
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Returns true when there may be work and false on timeout. Before video starts there is no SDL
// queue to wait on, so the condition variable is used instead.
bool WaitMessage(uint32_t timeoutMs) {
  State& s = S();
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (QueueHasWork()) return true;
    if (!VideoUp()) return s.answered.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return QueueHasWork(); });
  }
  // Passing null leaves the event in the SDL queue for PumpSdlEvents. A wake pushed after the
  // check above also stays there, so this returns at once. The limit keeps the timeout from
  // turning negative as an int.
  if (SDL_WaitEventTimeout(nullptr, int(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF))) == 1) return true;
  std::lock_guard<std::mutex> lock(s.mutex);
  return QueueHasWork();
}

// Releases senders that are waiting, who then get 0, and turns later ones away until
// CreateWindowEx opens the queue again.
void CloseMessageQueue() {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.closed = true;
  }
  s.answered.notify_all();
}

bool GetCursorPos(POINT* point) {
  if (!point) return false;
  *point = POINT{S().cursorX.load(), S().cursorY.load()};
  return true;
}

// Uses the cached origin: with the client area at (103, 122), the screen point (110, 130) becomes
// (7, 8).
bool ScreenToClient(HWND window, POINT* point) {
  if (!Alive(window) || !point) return false;
  point->x -= window->originX;
  point->y -= window->originY;
  return true;
}

bool ClientToScreen(HWND window, POINT* point) {
  if (!Alive(window) || !point) return false;
  point->x += window->originX;
  point->y += window->originY;
  return true;
}

bool ClipCursor(const RECT* screenRect) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    bool on = screenRect != nullptr;
    // The input objects clip every frame: the same clip again changes nothing.
    if (on == s.clipOn && (!on || (s.clip.left == screenRect->left && s.clip.top == screenRect->top &&
                                   s.clip.right == screenRect->right && s.clip.bottom == screenRect->bottom)))
      return true;
    // A null rectangle turns clipping off and keeps the old coordinates, which do not count while
    // it is off.
    s.clipOn = on;
    if (screenRect) s.clip = *screenRect;
    s.clipDirty = true;
  }
  if (IsOwnerThread())
    ApplyClip();
  else
    Wake();
  return true;
}

HWND GetForegroundWindow() { return S().active.load(); }

// Returns the new count, not the visibility: from 0, a hide gives -1 and the cursor disappears.
int ShowCursor(bool show) {
  State& s = S();
  int count;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cursorCount += show ? 1 : -1;
    count = s.cursorCount;
    s.cursorDirty = true;
  }
  if (IsOwnerThread())
    ApplyCursor();
  else
    Wake();
  return count;
}

bool SetWindowFullscreen(HWND window, bool fullscreen) {
  if (!Alive(window)) return false;
  if (window->fullscreen == fullscreen) return true;
  // Desktop fullscreen covers the screen at its current resolution instead of switching the
  // display mode. The flag is stored only after SDL succeeds.
  if (SDL_SetWindowFullscreen(window->sdl, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
  window->fullscreen = fullscreen;
  RefreshOrigin(window);
  return true;
}

bool IsWindowFullscreen(HWND window) { return Alive(window) && window->fullscreen; }

// Finds the largest centred rectangle with the picture's proportions, or an empty one when a size
// is not positive. For 640 x 480 on 1920 x 1080, 1920 * 480 is more than 1080 * 640, so height
// decides: the width is 1080 * 640 / 480 = 1440 and the result is (240, 0)-(1680, 1080). The
// products use 64 bits so that large sizes do not overflow.
RECT FitPictureRect(int outW, int outH, int picW, int picH) {
  if (outW <= 0 || outH <= 0 || picW <= 0 || picH <= 0) return RECT{};
  // Compare outW/picW with outH/picH without rounding.
  int64_t w, h;
  if (int64_t(outW) * picH <= int64_t(outH) * picW) {
    w = outW;
    h = int64_t(outW) * picH / picW;
  } else {
    h = outH;
    w = int64_t(outH) * picW / picH;
  }
  int32_t left = int32_t((outW - w) / 2);
  int32_t top = int32_t((outH - h) / 2);
  return RECT{left, top, left + int32_t(w), top + int32_t(h)};
}

RECT GetPictureRect(HWND window, int picW, int picH) {
  if (!Alive(window)) return RECT{};
  int w = 0, h = 0;
  // OpenGL draws in pixels, which can outnumber the window's own units on a high-density display,
  // so the drawable size is the one to fit.
  if (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_OPENGL)
    SDL_GL_GetDrawableSize(window->sdl, &w, &h);
  else
    SDL_GetWindowSize(window->sdl, &w, &h);
  return FitPictureRect(w, h, picW, picH);
}

SDL_Window* GetSdlWindow(HWND window) { return Alive(window) ? window->sdl : nullptr; }

int AddEventObserver(EventObserver observer) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Numbers are handed out in rising order and not reused after removal, so an old id does not
  // remove a newer observer.
  int id = s.nextObserver++;
  s.observers.emplace_back(id, std::move(observer));
  return id;
}

void RemoveEventObserver(int id) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.observers.erase(std::remove_if(s.observers.begin(), s.observers.end(), [id](auto& p) { return p.first == id; }),
                    s.observers.end());
}

// The order matters: windows are destroyed first so their procedures still hear of it, then the
// queue is closed to release senders, and the SDL windows go before the video subsystem they
// belong to. Handles are invalid afterwards.
void ShutdownWindowing() {
  State& s = S();
  // The handles are collected first because DestroyWindow takes the lock itself.
  std::vector<HWND> alive;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& w : s.windows)
      if (w->alive) alive.push_back(w.get());
  }
  for (HWND w : alive) DestroyWindow(w);
  CloseMessageQueue();
  std::vector<std::unique_ptr<WindowObject>> windows;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Moves the window objects out of the shared list, so they can be freed after the lock is
    // released.
    windows.swap(s.windows);
    s.posted.clear();
    s.sent.clear();
    s.quitPosted = false;
    s.cursorCount = 0;
    s.cursorDirty = false;
    s.clipDirty = false;
    s.clipOn = false;
  }
  for (auto& w : windows)
    if (w->sdl) SDL_DestroyWindow(w->sdl);
  if (VideoUp()) {
    SDL_ShowCursor(SDL_ENABLE);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

// The input context: the window's text input.

HIMC ImmGetContext(HWND window) {
  // Marks the context as taken, which lets text events through, and turns SDL text input on.
  // ImmReleaseContext undoes both. The pointer returned lies inside the window object and shares
  // its lifetime.
  if (!Alive(window)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    window->imeTaken = true;
  }
  if (VideoUp()) SDL_StartTextInput();
  return &window->ime;
}

HWND ImmGetDefaultIMEWnd(HWND window) { return Alive(window) ? window : nullptr; }

bool ImmSetCandidateWindow(HIMC context, const CANDIDATEFORM* form) {
  if (!context || !form || !Alive(context->window)) return false;
  if (!VideoUp()) return true;
  SDL_Rect rect;
  // With an exclude area the whole rectangle is passed on, so the candidate list can keep clear of
  // it; otherwise a single pixel marks the position.
  if (form->dwStyle & kCfsExclude) {
    rect = SDL_Rect{form->rcArea.left, form->rcArea.top, form->rcArea.right - form->rcArea.left,
                    form->rcArea.bottom - form->rcArea.top};
  } else {
    rect = SDL_Rect{form->ptCurrentPos.x, form->ptCurrentPos.y, 1, 1};
  }
  SDL_SetTextInputRect(&rect);
  return true;
}

bool ImmReleaseContext(HWND window, HIMC context) {
  if (!window || context != &window->ime) return false;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    // A second release returns false and leaves text input as it is.
    if (!window->imeTaken) return false;
    window->imeTaken = false;
  }
  // Leftover text is dropped so that the next taker starts without a composition in progress.
  context->composing = false;
  context->composition.clear();
  context->result.clear();
  if (VideoUp()) SDL_StopTextInput();
  return true;
}

// Returns a copy of the current text. The result string stays until the next commit or release, so
// it should be read while handling the message that announces it.
std::string ImmGetCompositionString(HIMC context, uint32_t index) {
  if (!context) return {};
  if (index == kGcsCompStr) return context->composition;
  if (index == kGcsResultStr) return context->result;
  return {};
}

}  // namespace platform
