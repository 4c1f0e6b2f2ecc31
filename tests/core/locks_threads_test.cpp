#include <gtest/gtest.h>

#include <atomic>

#include "core/critical_section.h"
#include "core/thread.h"
#include "platform/system.h"

namespace {

TEST(CriticalSection, GuardsAndTryEnter) {
  QZ::CCriticalSection section;
  {
    QZ::CCriticalSectionLock lock(section);
    EXPECT_TRUE(section.TryEnter());  // the holder may enter again
    section.Leave();
    std::atomic<bool> other{true};
    CThread t;
    t.Start([&] { other = section.TryEnter(); });
    t.Join();
    EXPECT_FALSE(other) << "another thread must not get a held section";
  }
  std::atomic<bool> other{false};
  CThread t;
  t.Start([&] {
    other = section.TryEnter();
    if (other) section.Leave();
  });
  t.Join();
  EXPECT_TRUE(other);
}

TEST(Thread, JoinEmptyStartWaitsForPrevious) {
  CThread t;
  EXPECT_FALSE(t.Join());
  EXPECT_TRUE(t.Empty());

  std::atomic<int> stage{0};
  platform::CAutoResetEvent go;
  std::atomic<bool> run{true};
  ASSERT_TRUE(t.Start([&] {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Idle);
    while (run) go.Wait(1000);
    stage = 1;
  }));
  EXPECT_TRUE(t.IsRunning());
  // The stop idiom: clear the flag, wake the thread, join.
  run = false;
  go.Set();
  // Start joins the running thread first, so the first routine has finished before the second runs.
  ASSERT_TRUE(t.Start([&] { stage = stage * 10 + 2; }));
  EXPECT_TRUE(t.Join());
  EXPECT_EQ(stage, 12);
  EXPECT_FALSE(t.Join());
}

}  // namespace
