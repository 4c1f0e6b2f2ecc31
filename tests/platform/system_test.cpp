#include "platform/system.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/cp932.h"
#include "platform/quit.h"

namespace {

TEST(MessageBoxSink, RecorderSeesTitleAndText) {
  platform::ScopedMessageBoxRecorder recorder;
  EXPECT_EQ(platform::MessageBox("ObjectAlreadyRelease", "ReferenceCount-Error"), platform::kIdOk);
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_TRUE(recorder.Contains("ReferenceCount-Error", "ObjectAlreadyRelease"));
}

TEST(Clock, InjectedSourceAndWrap) {
  uint32_t now = 0xFFFFFFF0u;
  platform::SetClockSource([&] { return now; });
  uint32_t start = platform::TimeGetTime();
  now += 0x20;  // wraps
  EXPECT_EQ(platform::TimeGetTime() - start, 0x20u);
  platform::SetClockSource({});
  uint32_t a = platform::TimeGetTime();
  platform::Sleep(5);
  EXPECT_GE(platform::TimeGetTime() - a, 4u);
}

TEST(AutoResetEvent, WakesOneWaitThenResets) {
  platform::CAutoResetEvent event;
  EXPECT_FALSE(event.Wait(1));
  std::thread t([&] { event.Set(); });
  EXPECT_TRUE(event.Wait(1000));
  t.join();
  EXPECT_FALSE(event.Wait(1));

  platform::CAutoResetEvent preset(true);
  preset.Set();  // a second set before a wait is the same set
  EXPECT_TRUE(preset.WaitUntil(std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(preset.Wait(0));
  preset.Set();
  preset.Reset();
  EXPECT_FALSE(preset.Wait(1));
}

// Two threads hand a turn back and forth: a lost wake-up would leave one asleep. With several
// waiters on one event, each set lets exactly one of them through.
TEST(AutoResetEvent, NoWakeIsLostAndEachSetWakesOne) {
  platform::CAutoResetEvent ping, pong;
  std::atomic<int> stalls{0};
  std::thread partner([&] {
    for (int i = 0; i < 5000; ++i) {
      if (!ping.Wait(5000)) ++stalls;
      pong.Set();
    }
  });
  for (int i = 0; i < 5000; ++i) {
    ping.Set();
    if (!pong.Wait(5000)) ++stalls;
  }
  partner.join();
  EXPECT_EQ(stalls.load(), 0);

  platform::CAutoResetEvent gate;
  std::atomic<int> passed{0};
  std::atomic<bool> done{false};
  std::atomic<int> left{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < 4; ++w)
    waiters.emplace_back([&] {
      for (;;) {
        gate.Wait();
        if (done) break;
        ++passed;
      }
      ++left;
    });
  for (int i = 1; i <= 500; ++i) {
    gate.Set();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (passed.load() < i && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(passed.load(), i);
  }
  done = true;
  while (left.load() < 4) {
    gate.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed.load(), 500);
}

TEST(Cp932, LeadBytesAndStepping) {
  const std::string s = "aあb";  // あ is 0x82 0xA0
  ASSERT_EQ(s.size(), 4u);
  EXPECT_TRUE(platform::IsLeadByte(s[1]));
  EXPECT_FALSE(platform::IsLeadByte('a'));
  const char* p = s.c_str();
  EXPECT_EQ(platform::CharNext(p + 1), p + 3);
  EXPECT_EQ(platform::CharPrev(p, p + 3), p + 1);
  EXPECT_EQ(platform::CharPrev(p, p), p);
  EXPECT_EQ(platform::Cp932ToUtf8("初期化失敗"), "\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE5\xA4\xB1\xE6\x95\x97");
  EXPECT_EQ(platform::Utf8ToCp932("\xE5\x88\x9D"), "初");
  EXPECT_EQ(platform::Cp932ToCodePoints("aあ"), std::u32string(U"a\u3042"));
}

// A quit request runs the listeners (also one added later) and forgets nothing until cleared.
TEST(QuitRequest, ListenersRunOnTheRequest) {
  std::atomic<int> runs{0};
  int id = platform::AddQuitListener([&] { ++runs; });
  EXPECT_FALSE(platform::QuitRequested());
  platform::RequestQuit();
  EXPECT_TRUE(platform::QuitRequested());
  EXPECT_EQ(runs.load(), 1);
  int late = platform::AddQuitListener([&] { runs += 10; });
  EXPECT_EQ(runs.load(), 11);
  platform::RemoveQuitListener(id);
  platform::RemoveQuitListener(late);
  platform::ClearQuitRequest();
  EXPECT_FALSE(platform::QuitRequested());
}

// When a signal's quit does not end the process, the grace period does, with exit code 0
// and a line naming what held it up.
TEST(QuitRequestDeathTest, TheGracePeriodEndsAProgramThatHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::InstallQuitSignals(200);
        platform::SetQuitStallReporter([] { return std::string("the script \"loop.nut\""); });
        kill(getpid(), SIGTERM);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "the script \"loop.nut\" did not stop after the quit request");
}

}  // namespace
