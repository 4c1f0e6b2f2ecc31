#include "app/frame_timer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

TEST(FrameTimer, TicksWithoutSubscribers) {
  CFrameTimer timer(5);
  for (int i = 0; i < 400 && timer.GetTickCount() < 3; ++i) platform::Sleep(5);
  EXPECT_GE(timer.GetTickCount(), 3u);
}

// A wake signals at once and restarts the period, so the next signal is a whole period away.
TEST(FrameTimer, WakeSignalsAtOnceAndRestartsThePeriod) {
  CFrameTimer timer(60000);
  CFrameTimer::Event event = timer.Subscribe();
  EXPECT_FALSE(event->Wait(20));
  timer.Wake();
  EXPECT_TRUE(event->Wait(5000));
  EXPECT_FALSE(event->Wait(50));
  bool found = false;
  ASSERT_TRUE(timer.TryFindSubscription(event, &found));
  EXPECT_TRUE(found);
  EXPECT_TRUE(timer.Unsubscribe(event));
  EXPECT_FALSE(timer.Unsubscribe(event));
  ASSERT_TRUE(timer.TryFindSubscription(event, &found));
  EXPECT_FALSE(found);
}

// The game thread looks for its subscription right after each tick and skips its wait when
// the lock is busy; a tick must therefore leave the lock free before it wakes anyone.
TEST(FrameTimer, WokenSubscriberFindsTheLockFree) {
  CFrameTimer timer(4);
  CFrameTimer::Event event = timer.Subscribe();
  int busy = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(event->Wait(5000));
    bool found = false;
    if (!timer.TryFindSubscription(event, &found)) ++busy;
  }
  EXPECT_EQ(busy, 0);
  timer.Unsubscribe(event);
}

TEST(FrameTimer, UnsubscribeReleasesAWaiter) {
  CFrameTimer timer(60000);
  CFrameTimer::Event event = timer.Subscribe();
  auto waiter = std::async(std::launch::async, [event] { return event->Wait(10000); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_TRUE(timer.Unsubscribe(event));
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

TEST(FrameTimer, DestructionSignalsSubscribersLeft) {
  CFrameTimer::Event event;
  std::future<bool> waiter;
  {
    CFrameTimer timer(60000);
    event = timer.Subscribe();
    waiter = std::async(std::launch::async, [event] { return event->Wait(10000); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  }
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

}  // namespace
