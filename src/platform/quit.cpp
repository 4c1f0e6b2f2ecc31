/*
 * Turns SIGTERM, SIGINT and in-process requests into one quit flag, a round of listener calls and
 * a forced exit once the grace period runs out. The signal handler only writes a byte to a pipe;
 * the watcher thread reads it and does the real work outside signal context. RequestQuit does that
 * work on its own thread and writes to the pipe just to start the countdown. The pipe must exist
 * before the watcher and the handlers start using it.
 */
#include "platform/quit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cp932.h"
#include "platform/system.h"

namespace platform {

namespace {

std::atomic<bool> g_quit{false};
std::mutex g_mutex;
std::vector<std::pair<int, std::function<void()>>> g_listeners;
int g_nextListener = 1;
std::function<std::string()> g_reporter;

// The watcher's wake-up pipe: 'S' a signal, 'Q' a request from a thread, 'X' the end.
int g_pipe[2] = {-1, -1};
std::thread g_watcher;
uint32_t g_graceMs = 3000;
struct sigaction g_previous[2];

void Wake(char what) {
  if (g_pipe[1] < 0) return;
  ssize_t written = write(g_pipe[1], &what, 1);
  (void)written;  // a full pipe already holds a wake-up
}

void OnSignal(int) {
  // write may change errno, which the interrupted code might be about to read.
  int saved = errno;
  Wake('S');
  errno = saved;
}

void RunListeners() {
  // Listeners run from a copy, without g_mutex, so one may add or remove listeners without
  // deadlock.
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& entry : g_listeners) listeners.push_back(entry.second);
  }
  for (auto& listener : listeners) listener();
}

void MarkQuit() {
  // Set before the list is copied: AddQuitListener registers first and reads the flag after, so a
  // listener added meanwhile is not missed, though it may run twice.
  g_quit = true;
  CloseOpenMessageBoxes();
  RunListeners();
}

[[noreturn]] void EndAfterGrace() {
  std::string what;
  {
    // The reporter runs under g_mutex, so it must not call functions that take it.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_reporter) what = g_reporter();
  }
  if (what.empty())
    std::fprintf(stderr, "kestrowyn: the program did not end in time after the quit request; ending it now\n");
  else
    std::fprintf(stderr, "kestrowyn: %s did not stop after the quit request; ending the program now\n",
                 Cp932ToUtf8(what).c_str());
  std::fflush(stderr);
  // _exit skips static destructors and exit handlers, which could wait on the thread that is
  // stuck.
  _exit(0);
}

void WatcherMain() {
  using Clock = std::chrono::steady_clock;
  bool armed = false;
  Clock::time_point deadline;
  for (;;) {
    int timeout = -1;
    if (armed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A negative timeout would make poll wait forever.
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{g_pipe[0], POLLIN, 0};
    int n = poll(&p, 1, timeout);
    if (n == 0) EndAfterGrace();
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char buffer[64];
    ssize_t got = read(g_pipe[0], buffer, sizeof buffer);
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == 'X') return;
      if (buffer[i] == 'S') MarkQuit();
      // Only the first request sets the deadline: with 3000 ms of grace, a second one 1000 ms
      // later still leaves 2000.
      if (!armed) {
        armed = true;
        deadline = Clock::now() + std::chrono::milliseconds(g_graceMs);
      }
    }
  }
}

}  // namespace

int AddQuitListener(std::function<void()> listener) {
  int id;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    id = g_nextListener++;
    g_listeners.emplace_back(id, listener);
  }
  if (g_quit) listener();
  return id;
}

void RemoveQuitListener(int id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto it = g_listeners.begin(); it != g_listeners.end(); ++it) {
    if (it->first == id) {
      g_listeners.erase(it);
      return;
    }
  }
}

void SetQuitStallReporter(std::function<std::string()> reporter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_reporter = std::move(reporter);
}

void RequestQuit() {
  MarkQuit();
  Wake('Q');
}

bool QuitRequested() { return g_quit.load(); }
void ClearQuitRequest() { g_quit = false; }

void InstallQuitSignals(uint32_t graceMs) {
  if (g_watcher.joinable()) return;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  g_graceMs = graceMs;
  g_watcher = std::thread(WatcherMain);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &g_previous[0]);
  sigaction(SIGINT, &action, &g_previous[1]);
}

void UninstallQuitSignals() {
  if (!g_watcher.joinable()) return;
  // Handlers are restored first so that later signals no longer write to the pipe; the join
  // precedes the closes because the watcher still polls it.
  sigaction(SIGTERM, &g_previous[0], nullptr);
  sigaction(SIGINT, &g_previous[1], nullptr);
  Wake('X');
  g_watcher.join();
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace platform
