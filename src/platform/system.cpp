#include "platform/system.h"

#include <SDL.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/cp932.h"

namespace platform {

namespace {
DefaultMessageBoxSink g_defaultSink;
std::atomic<IMessageBoxSink*> g_sink{&g_defaultSink};
std::atomic<void*> g_owner{nullptr};

std::mutex g_clockMutex;
std::function<uint32_t()> g_clock;

thread_local ThreadPriority t_priority = ThreadPriority::Normal;

bool HasRealDisplay() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return false;
  std::string name = driver;
  return name != "offscreen" && name != "dummy";
}
}  // namespace

int MessageBox(void* owner, const std::string& text, const std::string& title, uint32_t style) {
  if (owner == nullptr) owner = g_owner.load();
  if (owner == kNoOwner) owner = nullptr;
  return g_sink.load()->Show(owner, text, title, style);
}

IMessageBoxSink* SetMessageBoxSink(IMessageBoxSink* sink) {
  IMessageBoxSink* previous = g_sink.exchange(sink ? sink : &g_defaultSink);
  return previous == &g_defaultSink ? nullptr : previous;
}

void SetMessageBoxOwner(void* window) { g_owner = window; }

int DefaultMessageBoxSink::Show(void* owner, const std::string& text, const std::string& title, uint32_t style) {
  std::string utf8Text = Cp932ToUtf8(text);
  std::string utf8Title = Cp932ToUtf8(title);
  if (HasRealDisplay()) {
    uint32_t flags = SDL_MESSAGEBOX_INFORMATION;
    if ((style & 0xF0) == kMbIconError) flags = SDL_MESSAGEBOX_ERROR;
    if ((style & 0xF0) == kMbIconWarning) flags = SDL_MESSAGEBOX_WARNING;
    bool twoButtons = (style & 0xF) == kMbYesNo || (style & 0xF) == kMbOkCancel;
    if (!twoButtons) {
      if (SDL_ShowSimpleMessageBox(flags, utf8Title.c_str(), utf8Text.c_str(), static_cast<SDL_Window*>(owner)) == 0)
        return kIdOk;
    } else {
      bool yesNo = (style & 0xF) == kMbYesNo;
      SDL_MessageBoxButtonData buttons[2] = {
          {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, yesNo ? kIdYes : kIdOk, yesNo ? "Yes" : "OK"},
          {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, yesNo ? kIdNo : kIdCancel, yesNo ? "No" : "Cancel"},
      };
      SDL_MessageBoxData data{flags, static_cast<SDL_Window*>(owner), utf8Title.c_str(), utf8Text.c_str(), 2, buttons, nullptr};
      int answer = 0;
      if (SDL_ShowMessageBox(&data, &answer) == 0) return answer;
    }
  }
  std::fprintf(stderr, "[%s] %s\n", utf8Title.c_str(), utf8Text.c_str());
  std::fflush(stderr);
  if ((style & 0xF) == kMbYesNo) return kIdYes;
  return kIdOk;
}

int MessageBoxRecorder::Show(void*, const std::string& text, const std::string& title, uint32_t style) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back({title, text, style});
  return answer;
}

std::vector<MessageBoxRecorder::Record> MessageBoxRecorder::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

size_t MessageBoxRecorder::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

bool MessageBoxRecorder::Contains(const std::string& title, const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : records_)
    if (r.title == title && r.text == text) return true;
  return false;
}

void MessageBoxRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

uint32_t TimeGetTime() {
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    if (g_clock) return g_clock();
  }
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  // Start at a non-zero value so that nothing relies on the clock being small.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now() - start).count()) + 10000u;
}

void SetClockSource(std::function<uint32_t()> source) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(source);
}

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void CAutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cond_.notify_one();
}

void CAutoResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool CAutoResetEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs == kInfinite) {
    cond_.wait(lock, [this] { return signalled_; });
  } else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
    return false;
  }
  signalled_ = false;
  return true;
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
  t_priority = priority;
  // Linux lets an ordinary user lower a thread's priority but not raise it; raising is best effort.
  static const int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  int nice = kNice[static_cast<int>(priority)];
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return true;
  return nice > 0 ? false : true;
}

ThreadPriority GetCurrentThreadPriority() { return t_priority; }

}  // namespace platform
