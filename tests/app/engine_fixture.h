/*
 * Replaces the engine's scenes, scene manager and devices with doubles that report to one shared
 * EventLog. A test passes a map from scene id to a function; the manager turns an entry into a
 * TestScene when the engine asks for that id, and the function's result steers the engine after
 * each update. Tests then check the order, number and threads of the logged calls. The doubles
 * hold the log by reference, so it must outlive them all.
 */
#pragma once
// A test scene manager, test scenes and recording devices for the engine shell, and a log of
// what happened on which thread.
#include <atomic>
#include <cfenv>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "app/engine_devices.h"
#include "app/scene.h"
#include "platform/system.h"

namespace apptest {

struct Entry {
  std::string what;
  std::thread::id thread;
};

// Engine threads append while a test may be reading. Each query works on its own copy from
// Entries, so two queries made during a run can see different states.
class EventLog {
 public:
  void Add(const std::string& what) {
    // The order of entries is the order in which threads obtain this lock, which is what the order
    // checks rely on.
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({what, std::this_thread::get_id()});
  }
  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (auto& e : Entries()) out.push_back(e.what);
    return out;
  }
  // Index of the first entry with this text, -1 when absent.
  int Find(const std::string& what) const {
    auto entries = Entries();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].what == what) return int(i);
    return -1;
  }
  int Count(const std::string& what) const {
    int n = 0;
    for (auto& e : Entries()) n += e.what == what;
    return n;
  }
  std::thread::id ThreadOf(const std::string& what) const {
    for (auto& e : Entries())
      if (e.what == what) return e.thread;
    // A default id belongs to no thread. Two absent entries compare equal, and an absent one
    // differs from every real thread, so check separately that the entry exists.
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// A scene whose Update returns what its script says for each of its updates (1-based).
class TestScene : public IScene {
 public:
  TestScene(EventLog& log, int32_t id, std::function<int32_t(int)> script)
      : log_(log), id_(id), script_(std::move(script)) {}
  // Logged so that a test can tell which thread deleted the scene.
  ~TestScene() override { log_.Add("Delete" + std::to_string(id_)); }
  int32_t Update() override {
    ++updates_;
    // The rounding mode belongs to the calling thread, so this checks the thread that runs
    // updates. An entry is added only on a mismatch; a good run has none.
    if (std::fegetround() != FE_UPWARD) log_.Add("RoundingNotUp");
    log_.Add("Update" + std::to_string(id_));
    // Runs after the entry is logged, so an update whose script blocks is already visible in the
    // log.
    return script_(updates_);
  }
  bool Render() override {
    log_.Add("Render" + std::to_string(id_));
    return true;
  }
  // Going from scene 0 to scene 1 logs Leave0(1) and Enter1(0); the first scene logs Enter0(-1).
  void Enter(int32_t previous) override { log_.Add("Enter" + std::to_string(id_) + "(" + std::to_string(previous) + ")"); }
  void Leave(int32_t next) override { log_.Add("Leave" + std::to_string(id_) + "(" + std::to_string(next) + ")"); }
 private:
  EventLog& log_;
  int32_t id_;
  std::function<int32_t(int)> script_;
  int updates_ = 0;
};

class TestSceneManager : public ISceneManager {
 public:
  TestSceneManager(EventLog& log, std::map<int32_t, std::function<int32_t(int)>> scripts, uint32_t createDelayMs = 0)
      : log_(log), scripts_(std::move(scripts)), createDelayMs_(createDelayMs) {}
  ~TestSceneManager() override { log_.Add("ManagerDeleted"); }
  void Init() override { log_.Add("ManagerInit"); }
  void Term() override { log_.Add("ManagerTerm"); }
  void Update() override {}
  bool IsReady() override { return true; }
  IScene* CreateScene(int32_t id) override {
    log_.Add("Create" + std::to_string(id));
    // Stretches the creation so that frames of the old scene can be drawn meanwhile. The Create
    // entry is already logged, so it marks the start of the work and not its end.
    if (createDelayMs_) platform::Sleep(createDelayMs_);
    auto it = scripts_.find(id);
    // An id without a script is still logged, then yields null.
    if (it == scripts_.end()) return nullptr;
    // The caller owns the new scene. It gets a copy of the script and its own update counter, so
    // creating an id twice starts again at 1.
    return new TestScene(log_, id, it->second);
  }

 private:
  EventLog& log_;
  std::map<int32_t, std::function<int32_t(int)>> scripts_;
  uint32_t createDelayMs_;
};

// Devices that record their calls; graphics start windowed.
class RecordingDevices : public IEngineDevices {
 public:
  explicit RecordingDevices(EventLog& log) : log_(log) {}
  bool CreateGraphicsDevice(platform::HWND, int32_t, int32_t) override {
    log_.Add("CreateGraphicsDevice");
    created = createSucceeds;
    return createSucceeds;
  }
  bool InitializeRenderer() override {
    log_.Add("InitializeRenderer");
    return true;
  }
  bool HasGraphicsDevice() override { return created; }
  int32_t TestCooperativeLevel() override {
    ++tests;
    // Hands out a level set by a test once and then reports 0, so one lost device leads to one
    // reset however often the loop asks.
    return cooperativeLevel.exchange(0);
  }
  bool ResetGraphicsDevice() override {
    log_.Add("Reset");
    return true;
  }
  bool IsWindowed() override { return windowed; }
  void ToggleFullscreen() override {
    log_.Add("ToggleFullscreen");
    windowed = !windowed;
  }
  void SetFrameReady(bool ready) override { frameReady = ready; }
  bool Present() override {
    // Counts attempts, failed ones included; the retry test depends on that.
    ++presents;
    return !failPresents && frameReady.load();
  }
  void FinalizeRenderer() override { log_.Add("FinalizeRenderer"); }
  void ReleaseGraphicsDevice() override {
    log_.Add("ReleaseGraphicsDevice");
    created = false;
  }
  bool StartInput(platform::HWND, platform::HINSTANCE) override {
    log_.Add("StartInput");
    return true;
  }
  void PollInput() override { ++polls; }
  void ReleaseInput() override { log_.Add("ReleaseInput"); }
  bool StartSound(platform::HWND, uint32_t) override {
    log_.Add("StartSound");
    return true;
  }
  void ReleaseSound() override { log_.Add("ReleaseSound"); }

  // Set it before InitEngine: unlike the atomic fields below, it is a plain bool and must not
  // change while engine threads run.
  bool createSucceeds = true;
  std::atomic<bool> created{false};
  std::atomic<bool> windowed{true};
  std::atomic<bool> frameReady{false};
  std::atomic<int32_t> cooperativeLevel{0};
  std::atomic<bool> failPresents{false};
  std::atomic<int> tests{0};
  std::atomic<int> presents{0};
  std::atomic<int> polls{0};

 private:
  EventLog& log_;
};

}  // namespace apptest
