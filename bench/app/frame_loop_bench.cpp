// The engine's frame loop on an idle scene: 600 frames paced by the frame timer. Prints the
// mean and 99th-percentile interval between frames and the process CPU time per frame, and,
// to read that figure against, what this machine charges for the waits a frame is made of.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/engine.h"

namespace {

constexpr int kFrames = 600;

// Devices that do nothing: the loop's own cost is what is measured.
class IdleDevices : public IEngineDevices {
 public:
  bool CreateGraphicsDevice(platform::HWND, int32_t, int32_t) override { return true; }
  bool InitializeRenderer() override { return true; }
  bool HasGraphicsDevice() override { return false; }
  int32_t TestCooperativeLevel() override { return 0; }
  bool ResetGraphicsDevice() override { return true; }
  bool IsWindowed() override { return true; }
  void ToggleFullscreen() override {}
  void SetFrameReady(bool) override {}
  bool Present() override { return true; }
  void FinalizeRenderer() override {}
  void ReleaseGraphicsDevice() override {}
  bool StartInput(platform::HWND, platform::HINSTANCE) override { return true; }
  void PollInput() override {}
  void ReleaseInput() override {}
  bool StartSound(platform::HWND, uint32_t) override { return true; }
  void ReleaseSound() override {}
};

using Clock = std::chrono::steady_clock;

// Run time of every thread of the process so far, by thread name, in microseconds (the
// scheduler's own count, finer than the clock ticks of getrusage's thread figures).
std::map<std::string, double> ThreadRunTimes() {
  std::map<std::string, double> times;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return times;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::string name;
    double ns = 0;
    std::ifstream comm(base + "/comm"), sched(base + "/schedstat");
    if (!std::getline(comm, name) || !(sched >> ns)) continue;
    times[name] += ns / 1000;
  }
  closedir(dir);
  return times;
}

// Frames between the two looks at the threads' run times: the start-up and the end are left out.
constexpr size_t kSampleFrom = 100, kSampleTo = 500;

class TimedScene : public IScene {
 public:
  TimedScene(std::vector<Clock::time_point>& stamps, std::map<std::string, double>& perThread)
      : stamps_(stamps), perThread_(perThread) {}
  int32_t Update() override {
    stamps_.push_back(Clock::now());
    if (stamps_.size() == kSampleFrom) perThread_ = ThreadRunTimes();
    if (stamps_.size() == kSampleTo) {
      for (const auto& [name, us] : ThreadRunTimes()) perThread_[name] = (us - perThread_[name]) / double(kSampleTo - kSampleFrom);
    }
    return int(stamps_.size()) > kFrames ? -1 : 0;
  }
  bool Render() override { return true; }

 private:
  std::vector<Clock::time_point>& stamps_;
  std::map<std::string, double>& perThread_;
};

class TimedSceneManager : public ISceneManager {
 public:
  TimedSceneManager(std::vector<Clock::time_point>& stamps, std::map<std::string, double>& perThread)
      : stamps_(stamps), perThread_(perThread) {}
  void Init() override {}
  void Term() override {}
  void Update() override {}
  bool IsReady() override { return true; }
  IScene* CreateScene(int32_t id) override { return id == 0 ? new TimedScene(stamps_, perThread_) : nullptr; }

 private:
  std::vector<Clock::time_point>& stamps_;
  std::map<std::string, double>& perThread_;
};

double ThreadCpuMicros() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_IdleFrameLoop(benchmark::State& state) {
  IdleDevices devices;
  GetEngine().SetDevices(&devices);
  for (auto _ : state) {
    std::vector<Clock::time_point> stamps;
    stamps.reserve(kFrames + 2);
    std::map<std::string, double> perThread;
    BootConfig boot;
    boot.sceneManager = new TimedSceneManager(stamps, perThread);
    boot.useGraphics = 1;  // the present thread runs too
    double cpuBefore = CpuSeconds();
    if (!InitEngine(boot)) {
      state.SkipWithError("engine init failed");
      break;
    }
    RunMessageLoop();
    TermEngine();
    double cpu = CpuSeconds() - cpuBefore;

    // Intervals between frames after the first two (the first frame swaps the scene in and
    // the second starts at once by the catch-up rule).
    std::vector<double> intervals;
    for (size_t i = 3; i < stamps.size(); ++i)
      intervals.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    std::sort(intervals.begin(), intervals.end());
    double sum = 0;
    for (double v : intervals) sum += v;
    double mean = intervals.empty() ? 0 : sum / double(intervals.size());
    double p99 = intervals.empty() ? 0 : intervals[std::min(intervals.size() - 1, size_t(double(intervals.size()) * 0.99))];
    double cpuPerFrameUs = cpu / double(stamps.size()) * 1e6;
    state.counters["frames"] = double(stamps.size());
    state.counters["mean_interval_ms"] = mean;
    state.counters["p99_interval_ms"] = p99;
    state.counters["cpu_us_per_frame"] = cpuPerFrameUs;
    std::printf("frames %zu  mean interval %.3f ms  99th percentile %.3f ms  CPU %.1f us per idle frame\n",
                stamps.size(), mean, p99, cpuPerFrameUs);
    std::printf("per frame by thread:");
    for (const auto& [name, us] : perThread) std::printf("  %s %.1f us", name.c_str(), us);
    std::printf("\n");
  }
  GetEngine().SetDevices(nullptr);
}
// The frame is at least two timed 16 ms sleeps (the frame timer, the window thread's idle
// wait) and two wake-ups by another thread (the game thread, the present thread). This measures
// the CPU time of each kind alone, so the idle frame's figure can be told apart from the cost
// the kernel (or a hypervisor) puts on every sleep.
void BM_WaitFloor(benchmark::State& state) {
  constexpr int kRounds = 120;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable cond;
    double before = ThreadCpuMicros();
    Clock::time_point deadline = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      deadline += std::chrono::milliseconds(16);
      std::unique_lock<std::mutex> lock(mutex);
      cond.wait_until(lock, deadline, [] { return false; });
    }
    double timedSleep = (ThreadCpuMicros() - before) / kRounds;

    // A waiter woken by another thread every 16 ms: the waiter's own CPU time per wake.
    bool ready = false, done = false;
    double wokenCpu = 0;
    std::thread waiter([&] {
      double start = ThreadCpuMicros();
      std::unique_lock<std::mutex> lock(mutex);
      for (int i = 0; i < kRounds; ++i) {
        cond.wait(lock, [&] { return ready || done; });
        ready = false;
      }
      wokenCpu = (ThreadCpuMicros() - start) / kRounds;
    });
    for (int i = 0; i < kRounds; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      std::lock_guard<std::mutex> lock(mutex);
      ready = true;
      cond.notify_one();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      cond.notify_one();
    }
    waiter.join();
    state.counters["timed_sleep_cpu_us"] = timedSleep;
    state.counters["woken_wait_cpu_us"] = wokenCpu;
    std::printf("floor: one timed 16 ms sleep %.1f us CPU, one wake by another thread %.1f us CPU\n", timedSleep,
                wokenCpu);
  }
}
BENCHMARK(BM_WaitFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_IdleFrameLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
