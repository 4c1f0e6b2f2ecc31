// Linked into every test executable: ends the run when one test case runs longer than
// KN_TEST_CASE_TIMEOUT seconds (set by CTest), naming the case, so that a loader caught in a
// loop fails with its name instead of stalling the suite until CTest's limit.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The watching thread and its state live for the whole process (never destroyed, so the
// thread can wait on them up to the exit); the listener that gtest owns only reports to them.
class Watchdog {
 public:
  explicit Watchdog(int seconds) : limit_(seconds) { std::thread([this] { Watch(); }).detach(); }
  void Start(const ::testing::TestInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    deadline_ = std::chrono::steady_clock::now() + limit_;
    running_ = true;
    wake_.notify_all();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!running_) {
        wake_.wait(lock);
      } else if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && running_ &&
                 std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "\n%s ran longer than %d s: stopped\n", name_.c_str(), static_cast<int>(limit_.count()));
        std::fflush(stderr);
        _exit(124);
      }
    }
  }
  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string name_;
  std::chrono::steady_clock::time_point deadline_;
  bool running_ = false;
};

Watchdog* gWatchdog = nullptr;

class WatchdogListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override { gWatchdog->Start(info); }
  void OnTestEnd(const ::testing::TestInfo&) override { gWatchdog->End(); }
};

const bool gInstalled = [] {
  const char* value = std::getenv("KN_TEST_CASE_TIMEOUT");
  const int seconds = value ? std::atoi(value) : 0;
  if (seconds > 0) {
    gWatchdog = new Watchdog(seconds);
    ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener);
  }
  return true;
}();

}  // namespace
