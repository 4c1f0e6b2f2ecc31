#pragma once
// The game window on SDL2, in the terms of the window interfaces the engine is written
// against: window classes and windows, one message queue with posted and sent messages, the
// default window procedure, the cursor show counter and desktop full screen.
//
// Threads: the thread that creates the first window is the window thread. Only it pumps
// (PeekMessage, GetMessage, WaitMessage) and dispatches; window procedures run there.
// PostMessage, SendMessage, SetWindowText, GetWindowText, GetActiveWindow, the window long
// values, GetClientRect and ShowCursor may be called from any thread. A SendMessage from
// another thread waits for the window thread's answer, but returns 0 at once when the window
// is gone or the message queue was closed, so a thread blocked in it never holds up shutdown.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win_types.h"

union SDL_Event;
struct SDL_Window;

namespace platform {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HINSTANCE = void*;
struct WindowObject;
using HWND = WindowObject*;
using WNDPROC = LRESULT (*)(HWND, uint32_t, WPARAM, LPARAM);

// Window messages, with the numbers the engine and the scripts use.
enum : uint32_t {
  kWmNull = 0x0000,
  kWmCreate = 0x0001,
  kWmDestroy = 0x0002,
  kWmSize = 0x0005,
  kWmActivate = 0x0006,
  kWmSetFocus = 0x0007,
  kWmKillFocus = 0x0008,
  kWmSetText = 0x000C,
  kWmPaint = 0x000F,
  kWmClose = 0x0010,
  kWmQuit = 0x0012,
  kWmActivateApp = 0x001C,
  kWmKeyDown = 0x0100,
  kWmKeyUp = 0x0101,
  kWmChar = 0x0102,
  kWmSysKeyDown = 0x0104,
  kWmSysKeyUp = 0x0105,
  kWmImeStartComposition = 0x010D,
  kWmImeEndComposition = 0x010E,
  kWmImeComposition = 0x010F,
  kWmSysCommand = 0x0112,
  kWmImeNotify = 0x0282,
  kWmUser = 0x0400,
};

// WM_SYSCOMMAND commands (the low four bits of wParam are reserved).
enum : uint32_t {
  kScMinimize = 0xF020,
  kScClose = 0xF060,
  kScKeyMenu = 0xF100,
  kScRestore = 0xF120,
  kScScreenSave = 0xF140,
  kScMonitorPower = 0xF170,
};

// WM_ACTIVATE states and WM_SIZE kinds.
enum : uint32_t { kWaInactive = 0, kWaActive = 1 };
enum : uint32_t { kSizeRestored = 0, kSizeMinimized = 1 };

// Virtual-key codes of the keys the window procedure and the stand-in look at.
enum : uint32_t {
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,  // Alt
  kVkPause = 0x13,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkF1 = 0x70,
  kVkF4 = 0x73,
  kVkF10 = 0x79,
};

// Key-message lParam bits.
constexpr LPARAM kKeyAltDown = LPARAM(1) << 29;
constexpr LPARAM kKeyWasDown = LPARAM(1) << 30;
constexpr LPARAM kKeyReleased = LPARAM(1) << 31;

// Window and class styles.
enum : uint32_t {
  kWsMaximizeBox = 0x00010000,
  kWsMinimizeBox = 0x00020000,
  kWsThickFrame = 0x00040000,
  kWsSysMenu = 0x00080000,
  kWsCaption = 0x00C00000,
  kWsExAppWindow = 0x00040000,
};
constexpr int kCwUseDefault = int(0x80000000u);

// ShowWindow commands.
enum : int { kSwHide = 0, kSwShowNormal = 1, kSwShow = 5 };

// SetWindowPos.
inline HWND const kHwndTop = nullptr;
inline HWND const kHwndNoTopMost = reinterpret_cast<HWND>(intptr_t(-2));
enum : uint32_t { kSwpNoSize = 0x0001, kSwpNoMove = 0x0002, kSwpNoZOrder = 0x0004, kSwpFrameChanged = 0x0020 };

// GetSystemMetrics indices.
enum : int {
  kSmCxScreen = 0,
  kSmCyScreen = 1,
  kSmCyCaption = 4,
  kSmCxBorder = 5,
  kSmCyBorder = 6,
  kSmCxDlgFrame = 7,
  kSmCyDlgFrame = 8,
  kSmCxEdge = 45,
  kSmCyEdge = 46,
};

// Window long values.
enum : int { kGwlpUserData = -21 };

// PeekMessage removal.
enum : uint32_t { kPmNoRemove = 0x0000, kPmRemove = 0x0001 };

struct MSG {
  HWND hwnd = nullptr;
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uint32_t time = 0;
};

// A window class. Icons are ids of images given to RegisterIconResource; 0 is none.
struct WNDCLASSEX {
  uint32_t style = 0;
  WNDPROC lpfnWndProc = nullptr;
  HINSTANCE hInstance = nullptr;
  int hIcon = 0;
  int hIconSm = 0;
  std::string lpszClassName;
};

// An icon image: width × height pixels of 0xAARRGGBB, rows from the top.
void RegisterIconResource(int id, int width, int height, std::vector<uint32_t> pixels);

bool RegisterClassEx(const WNDCLASSEX& windowClass);
// Creates a top-level window of outer size width × height; a window with a caption has a
// frame of the system metrics' size around its client area. Sends WM_CREATE; the window
// stays hidden until ShowWindow. Null when the class is unknown or SDL cannot make it.
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& title, uint32_t style, int x,
                    int y, int width, int height, HWND parent, HINSTANCE instance);
bool ShowWindow(HWND window, int command);
bool UpdateWindow(HWND window);
// Sends WM_DESTROY and hides the window; its SDL window lives on until ShutdownWindowing
// so that a device still bound to it can be released first.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);

// Titles are CP932 bytes; SDL gets them in UTF-8.
bool SetWindowText(HWND window, const std::string& text);
std::string GetWindowText(HWND window);
bool GetClientRect(HWND window, RECT* rect);
bool GetWindowRect(HWND window, RECT* rect);
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, uint32_t flags);
int GetSystemMetrics(int index);
// The window that has the keyboard focus in this process, whatever thread asks.
HWND GetActiveWindow();
intptr_t SetWindowLongPtr(HWND window, int index, intptr_t value);
intptr_t GetWindowLongPtr(HWND window, int index);

LRESULT DefWindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Pumps SDL events into the queue and answers messages sent from other threads, then
// reports the next posted message (WM_QUIT once the quit was posted and the queue is empty).
bool PeekMessage(MSG* msg, uint32_t remove);
// Waits for the next message; 0 for WM_QUIT, else 1.
int GetMessage(MSG* msg);
bool TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
// Waits until a message or an SDL event arrives or the timeout passes; true when one did.
bool WaitMessage(uint32_t timeoutMs);
// From now on messages sent from other threads are answered 0 at once (the window thread
// stops pumping); pending senders are released.
void CloseMessageQueue();

// The cursor position in screen coordinates, as the last mouse event left it (any thread).
bool GetCursorPos(POINT* point);
bool ScreenToClient(HWND window, POINT* point);
bool ClientToScreen(HWND window, POINT* point);
// Keeps the cursor inside a screen rectangle of the window's client area; null releases it.
// Applied by the window thread at its next pump when called from another thread.
bool ClipCursor(const RECT* screenRect);
// The window in front: the active one here.
HWND GetForegroundWindow();

// The cursor display counter: the cursor shows while it is 0 or more. Returns the new count.
int ShowCursor(bool show);

// Desktop full screen: no mode switch, the picture is scaled to fit by the device.
bool SetWindowFullscreen(HWND window, bool fullscreen);
bool IsWindowFullscreen(HWND window);
// Where a picture of picW × picH goes in an output of outW × outH: as large as fits with
// its aspect ratio kept, centred, the rest left black.
RECT FitPictureRect(int outW, int outH, int picW, int picH);

// Where a picture of picW × picH goes in the window's drawable area (FitPictureRect of it).
RECT GetPictureRect(HWND window, int picW, int picH);

// The SDL window behind a window (for the graphics device and message boxes).
SDL_Window* GetSdlWindow(HWND window);

// Raw SDL events, seen on the window thread while it pumps, before they become messages.
using EventObserver = std::function<void(const SDL_Event&)>;
int AddEventObserver(EventObserver observer);
void RemoveEventObserver(int id);

// Destroys every window and shuts SDL video down; the window thread calls it last.
void ShutdownWindowing();

}  // namespace platform
