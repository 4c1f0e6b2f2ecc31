#pragma once
// The engine's holder of one thread. Threads end on their owner's run flag; the owner clears
// the flag, wakes the thread and joins it here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class CThread {
 public:
  using Routine = std::function<void()>;

  CThread() = default;
  ~CThread() { Join(); }
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Joins any thread still held, then starts a new one running `routine`.
  bool Start(Routine routine);
  // Lifts the thread to time-critical priority and waits until it has ended; false when empty.
  bool Join();
  bool IsRunning() const { return state_ && !state_->finished.load(); }
  bool Empty() const { return !thread_.joinable(); }
  uint32_t ThreadId() const { return threadId_; }

 private:
  struct State {
    std::atomic<bool> finished{false};
    std::atomic<int> tid{0};
  };
  std::thread thread_;
  std::shared_ptr<State> state_;
  uint32_t threadId_ = 0;
};
