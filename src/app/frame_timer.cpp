#include "app/frame_timer.h"

#include <algorithm>
#include <chrono>

CFrameTimer::CFrameTimer(int32_t periodMs) : period(periodMs) {
  thread.Start([this] { ThreadProc(); });
}

CFrameTimer::~CFrameTimer() {
  running = false;
  wakeEvent.Set();  // end the current wait now rather than after up to a period
  thread.Join();
  QZ::CCriticalSectionLock guard(lock);
  for (auto& event : subscribers) event->Set();
  subscribers.clear();
}

CFrameTimer::Event CFrameTimer::Subscribe() {
  auto event = std::make_shared<platform::CAutoResetEvent>();
  QZ::CCriticalSectionLock guard(lock);
  subscribers.push_back(event);
  return event;
}

bool CFrameTimer::Unsubscribe(const Event& event) {
  QZ::CCriticalSectionLock guard(lock);
  auto it = std::find(subscribers.begin(), subscribers.end(), event);
  if (it == subscribers.end()) return false;
  (*it)->Set();
  subscribers.erase(it);
  return true;
}

void CFrameTimer::Wake() { wakeEvent.Set(); }

bool CFrameTimer::TryFindSubscription(const Event& event, bool* found) {
  if (!lock.TryEnter()) return false;
  *found = std::find(subscribers.begin(), subscribers.end(), event) != subscribers.end();
  lock.Leave();
  return true;
}

void CFrameTimer::ThreadProc() {
  using Clock = std::chrono::steady_clock;
  platform::SetCurrentThreadName("frame timer");
  platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
  std::vector<Event> signalled;
  signalled.reserve(16);
  const Clock::duration step = std::chrono::milliseconds(period);
  // Ticks fall on absolute deadlines of the monotonic clock, each the previous one plus the
  // period, so the lateness of one wake-up does not move the ones after it. A wake signals at
  // once and restarts the beat from then.
  Clock::time_point deadline = Clock::now() + step;
  while (running) {
    bool woken = wakeEvent.WaitUntil(deadline);
    Clock::time_point now = Clock::now();
    if (woken) {
      deadline = now + step;
    } else {
      deadline += step;
      // A timer held up for more than a period starts a new beat rather than ticking the
      // missed ones in a burst.
      if (deadline <= now) deadline = now + step;
    }
    // The list is copied under the lock and the events are signalled after it is released:
    // a woken subscriber that looks for its subscription at once then finds the lock free,
    // however the threads are scheduled, instead of skipping its next wait.
    {
      QZ::CCriticalSectionLock guard(lock);
      signalled.assign(subscribers.begin(), subscribers.end());
    }
    for (auto& event : signalled) event->Set();
    signalled.clear();
    ++ticks;
  }
}

namespace {
// Constructed at program load, before the entry runs, like the engine's other static objects.
CFrameTimer g_frameTimer;
}  // namespace

CFrameTimer& GetFrameTimer() { return g_frameTimer; }
