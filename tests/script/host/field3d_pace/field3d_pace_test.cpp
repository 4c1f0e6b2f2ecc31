// The bundled game's 3D field for 600 frames on the program's OpenGL device (SDL's offscreen
// driver), the game thread drawing every frame and a present thread showing them as the
// engine's does: the game never gets more than two frames ahead of the GPU, and the memory
// the program holds stays where it was after the first frames.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/critical_section.h"
#include "platform/gfx/recording.h"
#include "support/demo_game.h"

namespace {

using testsupport::DemoGame;

// Resident memory of this process in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// The engine's present thread: woken after each drawn frame, a few tries 1 ms apart.
class Presenter {
 public:
  Presenter() : thread_([this] { Run(); }) {}
  ~Presenter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void FrameReady() {
    {
      QZ::CCriticalSectionLock guard(CGraphicsDevice::Instance().deviceLock);
      CRenderer::Instance().SetFrameReady(true);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++ready_;
    }
    cv_.notify_all();
  }
  int Presented() const { return presented_.load(); }

 private:
  void Run() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || ready_ != seen; });
        if (stop_) return;
        seen = ready_;
      }
      for (int attempt = 0; attempt < 8; ++attempt) {
        if (CRenderer::Instance().Present()) {
          ++presented_;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t ready_ = 0;
  bool stop_ = false;
  std::atomic<int> presented_{0};
  std::thread thread_;
};

TEST(Field3DPace, SixHundredFramesStayWithinTwoFramesOfTheGpuAndInFlatMemory) {
  // No picture is compared here: the rasteriser may use threads, which keeps 600 frames short.
  setenv("LP_NUM_THREADS", "4", 1);
  DemoGame game;
  if (!game.Start()) {
    if (game.skipped) GTEST_SKIP() << "no OpenGL device here";
    FAIL() << "the game did not start";
  }
  ASSERT_TRUE(DemoGame::Run("field3d.introMovie <- false; EnterField3D();"));
  ASSERT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 1);
  platform::IGfxTestControl* control = platform::GetGfxTestControl(CGraphicsDevice::Instance().device);
  size_t residentAt60 = 0;
  {
    Presenter presenter;
    for (int frame = 1; frame <= 600; ++frame) {
      // Up and Left now and then: the hero walks and turns over the terrain.
      ASSERT_NO_FATAL_FAILURE(game.Frame(testsupport::KeysAt(frame % 200, {{0, 60, 200}, {100, 130, 203}})));
      presenter.FrameReady();
      if (frame == 60) residentAt60 = ResidentBytes();
    }
    CGraphicsDevice::Instance().device->Flush();
    EXPECT_GT(presenter.Presented(), 0);
  }
  const size_t residentAt600 = ResidentBytes();
  const platform::FrameQueueStats stats = control->FrameQueue();
  EXPECT_LE(stats.mostPresentsQueued, 2u);
  EXPECT_LE(stats.mostScenesQueued, 2u);
  EXPECT_GE(stats.scenesDrawn, 600u);
  EXPECT_LT(residentAt600, residentAt60 + (32u << 20)) << "after frame 60: " << (residentAt60 >> 20)
                                                       << " MB, after frame 600: " << (residentAt600 >> 20) << " MB";
  EXPECT_EQ(DemoGame::Value("field3d.frames"), 600);
  EXPECT_EQ(game.MessageBoxes(), 0u) << game.FirstMessageBox();
}

}  // namespace
