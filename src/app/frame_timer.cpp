#include "app/frame_timer.h"

#include <algorithm>

CFrameTimer::CFrameTimer(int32_t periodMs) : period(periodMs) {
  thread.Start([this] { ThreadProc(); });
}

CFrameTimer::~CFrameTimer() {
  running = false;
  thread.Join();  // ends after its current wait, at most one period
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
  platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
  while (running) {
    wakeEvent.Wait(static_cast<uint32_t>(period));
    QZ::CCriticalSectionLock guard(lock);
    for (auto& event : subscribers) event->Set();
    ++ticks;
  }
}

namespace {
// Constructed at program load, before the entry runs, like the engine's other static objects.
CFrameTimer g_frameTimer;
}  // namespace

CFrameTimer& GetFrameTimer() { return g_frameTimer; }
