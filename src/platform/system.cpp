#include "platform/system.h"

#include <SDL.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/cp932.h"
#include "platform/quit.h"

namespace platform {

namespace {
DefaultMessageBoxSink g_defaultSink;
std::atomic<IMessageBoxSink*> g_sink{&g_defaultSink};
std::atomic<void*> g_owner{nullptr};

std::mutex g_clockMutex;
std::function<uint32_t()> g_clock;

thread_local ThreadPriority t_priority = ThreadPriority::Normal;

// The kernel's wait on one word of this process: sleeps while *word == expected, until woken or
// until the deadline of the monotonic clock (the steady clock reads the same clock).
void FutexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected, std::chrono::steady_clock::time_point deadline) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the kernel waits on a plain word");
  timespec at{};
  timespec* timeout = nullptr;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    at.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout = &at;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, timeout,
          nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

// SDL shows a box on X11 in a forked child process. Children forked while this process shows
// a box end with it (even when it is killed) and write their ids to a pipe, so that a quit
// request can close the boxes that are open.
std::once_flag g_boxSetUp;
int g_boxPids[2] = {-1, -1};
pid_t g_boxParent = 0;
thread_local bool t_showingBox = false;
std::mutex g_boxMutex;
int g_openBoxes = 0;
std::vector<pid_t> g_boxChildren;

void BoxChildStarts() {
  if (!t_showingBox) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_boxParent) _exit(1);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  pid_t self = getpid();
  ssize_t written = write(g_boxPids[1], &self, sizeof self);
  (void)written;
}

void SetUpBoxChildren() {
  std::call_once(g_boxSetUp, [] {
    if (pipe2(g_boxPids, O_CLOEXEC | O_NONBLOCK) != 0) g_boxPids[0] = g_boxPids[1] = -1;
    pthread_atfork(nullptr, nullptr, BoxChildStarts);
  });
}

// With g_boxMutex held.
void CollectBoxChildren() {
  if (g_boxPids[0] < 0) return;
  pid_t pid;
  while (read(g_boxPids[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) g_boxChildren.push_back(pid);
}

// Shows a box on the display; false when it could not be shown.
bool ShowDisplayBox(SDL_Window* owner, const std::string& text, const std::string& title, uint32_t style, int* answer) {
  SetUpBoxChildren();
  {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    ++g_openBoxes;
  }
  g_boxParent = getpid();
  t_showingBox = true;
  uint32_t flags = SDL_MESSAGEBOX_INFORMATION;
  if ((style & 0xF0) == kMbIconError) flags = SDL_MESSAGEBOX_ERROR;
  if ((style & 0xF0) == kMbIconWarning) flags = SDL_MESSAGEBOX_WARNING;
  bool twoButtons = (style & 0xF) == kMbYesNo || (style & 0xF) == kMbOkCancel;
  bool shown;
  if (!twoButtons) {
    shown = SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), owner) == 0;
    *answer = kIdOk;
  } else {
    bool yesNo = (style & 0xF) == kMbYesNo;
    SDL_MessageBoxButtonData buttons[2] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, yesNo ? kIdYes : kIdOk, yesNo ? "Yes" : "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, yesNo ? kIdNo : kIdCancel, yesNo ? "No" : "Cancel"},
    };
    SDL_MessageBoxData data{flags, owner, title.c_str(), text.c_str(), 2, buttons, nullptr};
    shown = SDL_ShowMessageBox(&data, answer) == 0;
  }
  t_showingBox = false;
  std::lock_guard<std::mutex> lock(g_boxMutex);
  CollectBoxChildren();
  if (--g_openBoxes == 0) g_boxChildren.clear();  // every box child has ended and been reaped
  return shown;
}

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
  // Every box is also a line on stderr, so that whoever runs the game from a terminal reads it.
  std::fprintf(stderr, "[%s] %s\n", utf8Title.c_str(), utf8Text.c_str());
  std::fflush(stderr);
  // While the program ends, nothing waits for an answer.
  if (HasRealDisplay() && !QuitRequested()) {
    int answer = kIdOk;
    if (ShowDisplayBox(static_cast<SDL_Window*>(owner), utf8Text, utf8Title, style, &answer) && answer >= 0)
      return answer;
  }
  if ((style & 0xF) == kMbYesNo) return kIdYes;
  return kIdOk;
}

void CloseOpenMessageBoxes() {
  std::lock_guard<std::mutex> lock(g_boxMutex);
  if (g_openBoxes == 0) return;
  CollectBoxChildren();
  for (pid_t pid : g_boxChildren) kill(pid, SIGKILL);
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
  const uint32_t before = word_.fetch_or(kSet);
  if ((before & kSet) == 0 && before >= kSleeper) FutexWake(&word_);
}

void CAutoResetEvent::Reset() { word_.fetch_and(~kSet); }

bool CAutoResetEvent::Wait(uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return WaitUntil(std::chrono::steady_clock::time_point::max());
  return WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

bool CAutoResetEvent::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  const bool timed = deadline != std::chrono::steady_clock::time_point::max();
  uint32_t seen = word_.load();
  for (;;) {
    if (seen & kSet) {
      if (word_.compare_exchange_weak(seen, seen & ~kSet)) return true;
      continue;
    }
    if (timed && std::chrono::steady_clock::now() >= deadline) return false;
    // Counted as asleep before the kernel compares the word: a Set in between changes the word,
    // and the kernel then returns at once instead of sleeping through it.
    if (!word_.compare_exchange_weak(seen, seen + kSleeper)) continue;
    FutexWaitUntil(&word_, seen + kSleeper, deadline);
    seen = word_.fetch_sub(kSleeper) - kSleeper;
  }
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

void SetCurrentThreadName(const char* name) { prctl(PR_SET_NAME, name, 0, 0, 0); }

}  // namespace platform
