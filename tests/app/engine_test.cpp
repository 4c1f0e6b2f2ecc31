#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <regex>

#include "app/engine.h"
#include "app/window_proc.h"
#include "engine_fixture.h"
#include "platform/window/window.h"

using namespace apptest;

namespace {

// Ends a message loop that runs too long, so that a fault fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(uint32_t ms) : thread_([this, ms] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
        fired = true;
        platform::PostQuitMessage(99);
      }
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cond_.notify_all();
    thread_.join();
  }
  std::atomic<bool> fired{false};

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  std::thread thread_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { GetEngine().SetDevices(&devices); }
  void TearDown() override {
    GetEngine().SetDevices(nullptr);
    MSG msg;
    while (platform::PeekMessage(&msg, platform::kPmRemove)) {}  // no quit left for the next test
  }
  using MSG = platform::MSG;

  // Runs the engine until it ends by itself (or the watchdog ends it).
  void Run(BootConfig boot, uint32_t limitMs = 10000) {
    ASSERT_TRUE(InitEngine(boot));
    {
      Watchdog watchdog(limitMs);
      RunMessageLoop();
      EXPECT_FALSE(watchdog.fired) << "the engine did not end by itself";
    }
    TermEngine();
  }

  BootConfig Boot(std::map<int32_t, std::function<int32_t(int)>> scripts, uint32_t createDelayMs = 0) {
    BootConfig boot;
    boot.sceneManager = new TestSceneManager(log, std::move(scripts), createDelayMs);
    return boot;
  }

  bool Before(const std::string& a, const std::string& b) {
    int ia = log.Find(a), ib = log.Find(b);
    return ia >= 0 && ib >= 0 && ia < ib;
  }

  EventLog log;
  RecordingDevices devices{log};
};

TEST_F(EngineTest, FirstFrameSwapsThenUpdatesAndMinusOneEnds) {
  // The third update ends the program, but only once the idle-priority present thread has shown
  // a frame, so that a loaded machine cannot end the run before any present.
  Run(Boot({{0, [this](int n) {
               if (n < 3) return 0;
               for (int i = 0; i < 5000 && devices.presents.load() == 0; ++i) platform::Sleep(1);
               return -1;
             }}}));
  auto names = log.Names();
  const auto main = std::this_thread::get_id();

  // Init order, the first scene made synchronously on the main thread.
  for (auto [a, b] : {std::pair{"CreateGraphicsDevice", "InitializeRenderer"}, {"InitializeRenderer", "StartInput"},
                      {"StartInput", "StartSound"}, {"StartSound", "ManagerInit"}, {"ManagerInit", "Create0"}})
    EXPECT_TRUE(Before(a, b)) << a << " before " << b;
  EXPECT_EQ(log.ThreadOf("Create0"), main);

  // Frame 1 swaps the scene in and draws it; its first Update comes on frame 2.
  int enter = log.Find("Enter0(-1)");
  ASSERT_GE(enter, 0);
  ASSERT_LT(enter + 2, int(names.size()));
  EXPECT_EQ(names[enter + 1], "Render0");
  EXPECT_EQ(names[enter + 2], "Update0");
  const auto game = log.ThreadOf("Update0");
  EXPECT_NE(game, main);
  EXPECT_EQ(log.ThreadOf("Enter0(-1)"), game);
  EXPECT_EQ(log.ThreadOf("Render0"), game);

  // The update that returned -1 still has its frame drawn; then the game thread ends.
  EXPECT_EQ(log.Count("Update0"), 3);
  int lastUpdate = -1, lastRender = -1;
  for (int i = 0; i < int(names.size()); ++i) {
    if (names[i] == "Update0") lastUpdate = i;
    if (names[i] == "Render0") lastRender = i;
  }
  EXPECT_EQ(lastRender, lastUpdate + 1);

  // Shutdown: scene deleted on the main thread, then the manager, then the devices in order.
  EXPECT_EQ(log.ThreadOf("Delete0"), main);
  for (auto [a, b] : {std::pair{"Delete0", "ManagerTerm"}, {"ManagerTerm", "ManagerDeleted"},
                      {"ManagerDeleted", "ReleaseSound"}, {"ReleaseSound", "ReleaseInput"},
                      {"ReleaseInput", "FinalizeRenderer"}, {"FinalizeRenderer", "ReleaseGraphicsDevice"}})
    EXPECT_TRUE(Before(a, b)) << a << " before " << b;

  EXPECT_EQ(log.Count("RoundingNotUp"), 0);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_GT(devices.presents.load(), 0);
  EXPECT_GE(devices.polls.load(), 4);
  EXPECT_EQ(GetEngine().currentScene.load(), nullptr);
}

TEST_F(EngineTest, SwitchGoesThroughLoaderAndRetiresOnDestroyer) {
  Run(Boot({{0, [](int n) { return n == 2 ? 1 : 0; }}, {1, [](int n) { return n == 3 ? -1 : 1; }}}, 60));
  const auto main = std::this_thread::get_id();
  const auto game = log.ThreadOf("Update0");
  const auto loader = log.ThreadOf("Create1");
  const auto destroyer = log.ThreadOf("Delete0");
  EXPECT_NE(loader, main);
  EXPECT_NE(loader, game);
  EXPECT_NE(destroyer, main);
  EXPECT_NE(destroyer, game);
  EXPECT_NE(destroyer, loader);

  EXPECT_TRUE(Before("Create1", "Leave0(1)"));
  EXPECT_TRUE(Before("Leave0(1)", "Enter1(0)"));
  EXPECT_TRUE(Before("Enter1(0)", "Render1"));
  EXPECT_TRUE(Before("Render1", "Update1"));
  EXPECT_TRUE(Before("Delete0", "Delete1"));
  EXPECT_EQ(log.ThreadOf("Delete1"), main);

  // While the loader works the old scene is drawn but no longer updated.
  auto names = log.Names();
  int secondUpdate = -1, updates = 0;
  for (int i = 0; i < int(names.size()) && secondUpdate < 0; ++i)
    if (names[i] == "Update0" && ++updates == 2) secondUpdate = i;
  int leave = log.Find("Leave0(1)");
  ASSERT_GT(secondUpdate, 0);
  int rendersWhileLoading = 0;
  for (int i = secondUpdate + 1; i < leave; ++i) {
    EXPECT_NE(names[i], "Update0");
    rendersWhileLoading += names[i] == "Render0";
  }
  EXPECT_GE(rendersWhileLoading, 2);
  EXPECT_EQ(log.Count("Update0"), 2);
  EXPECT_EQ(log.Count("Update1"), 3);
}

TEST_F(EngineTest, UnknownSceneIdKeepsOldSceneDrawnUntilTheLoopEnds) {
  ASSERT_TRUE(InitEngine(Boot({{0, [](int) { return 5; }}})));
  std::thread closer([] {
    platform::Sleep(200);
    platform::PostQuitMessage(0);
  });
  RunMessageLoop();
  closer.join();
  TermEngine();
  EXPECT_EQ(log.Count("Create5"), 1);
  EXPECT_EQ(log.Count("Update0"), 1);
  EXPECT_GE(log.Count("Render0"), 4);
  EXPECT_EQ(log.ThreadOf("Delete0"), std::this_thread::get_id());
}

TEST_F(EngineTest, FailedInitStillShutsDownInOrder) {
  devices.createSucceeds = false;
  EXPECT_FALSE(InitEngine(Boot({{0, [](int) { return 0; }}})));
  TermEngine();
  EXPECT_EQ(log.Find("Create0"), -1);
  EXPECT_EQ(log.Find("StartInput"), -1);
  for (auto [a, b] : {std::pair{"ManagerTerm", "ManagerDeleted"}, {"ManagerDeleted", "ReleaseSound"},
                      {"ReleaseSound", "ReleaseInput"}, {"ReleaseInput", "FinalizeRenderer"},
                      {"FinalizeRenderer", "ReleaseGraphicsDevice"}})
    EXPECT_TRUE(Before(a, b)) << a << " before " << b;
}

TEST_F(EngineTest, IdleLoopResetsADeviceThatWaitsForReset) {
  devices.cooperativeLevel = kDeviceNotReset;
  Run(Boot({{0, [](int n) { return n >= 8 ? -1 : 0; }}}));
  EXPECT_EQ(log.Count("Reset"), 1);
  EXPECT_GT(devices.tests.load(), 1);
}

// A frame that ends more than period + 2 ms after it began does not wait: it wakes the timer
// and starts the next frame at once. The timer here never ticks by itself, so a frame that
// waited would stand still (the watchdog then wakes it and the test fails).
TEST_F(EngineTest, LateFramesWakeTheTimerInsteadOfWaiting) {
  CFrameTimer slowTimer(60000);
  std::atomic<uint32_t> now{100000};
  platform::SetClockSource([&] { return now.load(); });
  GetEngine().SetFrameTimer(&slowTimer);
  ASSERT_TRUE(InitEngine(Boot({{0, [&](int n) {
    now += 60003;  // every frame runs one millisecond past the limit
    return n >= 5 ? -1 : 0;
  }}})));
  std::atomic<bool> stuck{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && GetEngine().running; ++i) platform::Sleep(10);
    if (GetEngine().running) {
      stuck = true;
      platform::PostQuitMessage(0);
      for (int i = 0; i < 10; ++i) slowTimer.Wake();
    }
  });
  RunMessageLoop();
  TermEngine();
  watchdog.join();
  // The timer's own thread counts the wakes; on a loaded machine it may not have run yet.
  for (int i = 0; i < 500 && slowTimer.GetTickCount() == 0; ++i) platform::Sleep(10);
  platform::SetClockSource({});
  GetEngine().SetFrameTimer(nullptr);
  EXPECT_FALSE(stuck);
  EXPECT_EQ(log.Count("Update0"), 5);
  EXPECT_GE(slowTimer.GetTickCount(), 1u);
}

// A frame whose present keeps failing is tried 8 times, then dropped.
TEST_F(EngineTest, FailedPresentIsRetriedEightTimes) {
  devices.failPresents = true;
  // The present thread runs at idle priority: on a busy machine it may not run in the first
  // frames, so the scene ends once it has tried (or after ten seconds).
  Run(Boot({{0, [this](int n) { return n >= 4 && (devices.presents.load() >= 8 || n >= 600) ? -1 : 0; }}}));
  EXPECT_GE(devices.presents.load(), 8);
  EXPECT_EQ(devices.presents.load() % 8, 0);
  EXPECT_EQ(GetEngine().presentedFrames.load(), 0);
}

TEST_F(EngineTest, PresentThreadDrawsInModeOne) {
  BootConfig boot = Boot({{0, [](int n) { return n >= 10 ? -1 : 0; }}});
  boot.presentThreadDraws = 1;
  Run(boot);
  const auto game = log.ThreadOf("Update0");
  auto entries = log.Entries();
  int renders = 0;
  for (auto& e : entries)
    if (e.what == "Render0") {
      EXPECT_NE(e.thread, game);
      ++renders;
    }
  EXPECT_GT(renders, 0);
  EXPECT_GT(GetEngine().drawnFrames.load(), 0);
  EXPECT_EQ(GetEngine().presentedFrames.load(), 0);
}

// The frame-rate title: once a second when enabled, never otherwise.
TEST_F(EngineTest, FpsTitleReplacesTheProductTitleOnlyWhenEnabled) {
  static bool registered = [] {
    platform::WNDCLASSEX wc;
    wc.lpfnWndProc = MainWindowProc;
    wc.lpszClassName = "KnEngineTest";
    return platform::RegisterClassEx(wc);
  }();
  ASSERT_TRUE(registered);
  for (bool showFps : {false, true}) {
    platform::HWND window = platform::CreateWindowEx(0, "KnEngineTest", "Kestrowyn ver1.00", platform::kWsCaption, 0,
                                                     0, 806, 625, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    platform::ShowWindow(window, platform::kSwShow);
    BootConfig boot = Boot({{0, [](int n) { return n >= 70 ? -1 : 0; }}});  // a little over a second
    boot.hWnd = window;
    boot.showFps = showFps;
    Run(boot);
    std::string title = platform::GetWindowText(window);
    if (showFps) {
      EXPECT_TRUE(std::regex_match(title, std::regex("    Game:[0-9]+FPS    Draw:0\\+[0-9]+FPS"))) << title;
    } else {
      EXPECT_EQ(title, "Kestrowyn ver1.00");
    }
    EXPECT_TRUE(GetEngine().windowActive.load());
    platform::ShutdownWindowing();
  }
}

}  // namespace
