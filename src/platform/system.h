#pragma once
// Process-wide system services: message boxes, the millisecond clock, sleeping,
// auto-reset events, thread priorities.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Message box styles and answers, with the values the engine passes around.
enum : uint32_t {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbYesNo = 0x4,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// Receives every message box of the process. Title and text are CP932 bytes.
class IMessageBoxSink {
 public:
  virtual ~IMessageBoxSink() = default;
  virtual int Show(void* owner, const std::string& text, const std::string& title, uint32_t style) = 0;
};

// Shows a message box through the current sink and returns the answer.
// owner == nullptr means the main window (set with SetMessageBoxOwner), kNoOwner means none.
inline void* const kNoOwner = reinterpret_cast<void*>(~uintptr_t(0));
int MessageBox(void* owner, const std::string& text, const std::string& title, uint32_t style = kMbOk);
inline int MessageBox(const std::string& text, const std::string& title, uint32_t style = kMbOk) {
  return MessageBox(nullptr, text, title, style);
}

// Installs a sink (nullptr restores the default one) and returns the previous sink.
IMessageBoxSink* SetMessageBoxSink(IMessageBoxSink* sink);
// The window that owns message boxes by default (an SDL_Window*).
void SetMessageBoxOwner(void* window);

// The default sink: a line on stderr, and an SDL box when a real display is up and no quit
// has been requested.
class DefaultMessageBoxSink : public IMessageBoxSink {
 public:
  int Show(void* owner, const std::string& text, const std::string& title, uint32_t style) override;
};

// Ends the display boxes that are open now (a quit request does this): their Show returns the
// default answer.
void CloseOpenMessageBoxes();

// A sink for tests: records every box and answers at once.
class MessageBoxRecorder : public IMessageBoxSink {
 public:
  struct Record {
    std::string title;
    std::string text;
    uint32_t style;
  };
  int Show(void* owner, const std::string& text, const std::string& title, uint32_t style) override;
  std::vector<Record> Records() const;
  size_t Count() const;
  bool Contains(const std::string& title, const std::string& text) const;
  void Clear();
  int answer = kIdOk;

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Installs a recorder for the life of the scope.
class ScopedMessageBoxRecorder : public MessageBoxRecorder {
 public:
  ScopedMessageBoxRecorder() { previous_ = SetMessageBoxSink(this); }
  ~ScopedMessageBoxRecorder() override { SetMessageBoxSink(previous_); }

 private:
  IMessageBoxSink* previous_;
};

// Milliseconds since an arbitrary start, as a u32 that wraps after 49.7 days.
uint32_t TimeGetTime();
// Replaces the clock (tests); an empty function restores the real one.
void SetClockSource(std::function<uint32_t()> source);
// Sleeps the calling thread.
void Sleep(uint32_t milliseconds);

// An event that wakes one waiter and resets itself.
class CAutoResetEvent {
 public:
  explicit CAutoResetEvent(bool initiallySet = false) : word_(initiallySet ? kSet : 0u) {}
  CAutoResetEvent(const CAutoResetEvent&) = delete;
  CAutoResetEvent& operator=(const CAutoResetEvent&) = delete;
  void Set();
  void Reset();
  // Waits until set or until the timeout passes; returns whether it was set.
  bool Wait(uint32_t timeoutMs = kInfinite);
  // Waits until set or until a point of the monotonic clock; returns whether it was set.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

 private:
  // One word the waiters sleep on in the kernel: its low bit is set while the event is, the
  // rest counts the waiters asleep. A Set with nobody asleep makes no system call, a waiter is
  // woken with no lock to take again, and Set touches no memory of the event after the change
  // that lets a waiter return (which may then destroy the event).
  static constexpr uint32_t kSet = 1, kSleeper = 2;
  std::atomic<uint32_t> word_;
};

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };
// Sets the calling thread's priority as far as the system lets an ordinary user (best effort).
bool SetCurrentThreadPriority(ThreadPriority priority);
ThreadPriority GetCurrentThreadPriority();
// Names the calling thread for the system's tools (top, debuggers); at most 15 characters count.
void SetCurrentThreadName(const char* name);

}  // namespace platform
