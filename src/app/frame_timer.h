#pragma once
// The 16 ms beat of the game: one time-critical thread that signals every subscriber's event
// each period. A wake ends the current wait at once, so a late frame restarts the period.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/critical_section.h"
#include "core/thread.h"
#include "platform/system.h"

class CFrameTimer {
 public:
  // A subscriber's auto-reset event. Shared, so that a waiter released by Unsubscribe or by
  // the timer's end still holds a valid event.
  using Event = std::shared_ptr<platform::CAutoResetEvent>;

  explicit CFrameTimer(int32_t periodMs = 16);
  ~CFrameTimer();
  CFrameTimer(const CFrameTimer&) = delete;
  CFrameTimer& operator=(const CFrameTimer&) = delete;

  // A new event, not signalled, appended to the subscribers.
  Event Subscribe();
  // Signals the event (releasing a waiter), drops it and returns true; false when absent.
  bool Unsubscribe(const Event& event);
  // Ends the current wait: subscribers are signalled at once and the next tick is a period later.
  void Wake();
  // Whether the event is subscribed, asked only when the lock is free: false when it is busy.
  bool TryFindSubscription(const Event& event, bool* found);

  int32_t GetPeriod() const { return period; }
  // Ticks signalled since construction (for tests and benchmarks).
  uint64_t GetTickCount() const { return ticks.load(); }

 private:
  void ThreadProc();

  QZ::CCriticalSection lock;
  CThread thread;
  int32_t period;
  std::vector<Event> subscribers;
  std::atomic<bool> running{true};
  platform::CAutoResetEvent wakeEvent;
  std::atomic<uint64_t> ticks{0};
};

// The process-wide frame timer, running from program load.
CFrameTimer& GetFrameTimer();
