// The boot scene: start-up runs the boot script, every frame calls the scripts' update
// function, ExitGame ends the game on the next frame; the window hook's private messages.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_fixture.h"
#include "platform/window/window.h"
#include "app/engine.h"
#include "core/config_data.h"
#include "layout2d/string_layout.h"
#include "render/graphics_device.h"
#include "support/byte_writer.h"
#include "script/boot_scene.h"
#include "support/script_run.h"
#include "support/test_env.h"

namespace {

namespace di = platform::dinput;
namespace fs = std::filesystem;

class BootSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    di::ResetDevices();
    di::ApplyFeedFrame(di::FeedFrame{});
    ASSERT_TRUE(InitDirectInput(nullptr, nullptr));
    ASSERT_TRUE(InitKeyboard());
    InitJoysticks();
    ResetQuitFlag();
  }
  void TearDown() override {
    ReleaseDirectInput();
    di::ResetDevices();
    ResetQuitFlag();
  }
  void Frame(const di::FeedFrame& f) {
    di::ApplyFeedFrame(f);
    PollInputDevices();
  }
  int32_t RootInt(const char* name) {
    HSQUIRRELVM vm = GetScriptVM();
    SQInteger i = -1;
    Sqrat::RootTable(vm).GetSlot(name).Push();
    sq_getinteger(vm, -1, &i);
    sq_pop(vm, 1);
    return static_cast<int32_t>(i);
  }
  // The value of a script expression as a number; -999 when it fails.
  float RootFloat(const char* expression) {
    return testsupport::EvaluateFloat(GetScriptVM(), expression);
  }

  platform::ScopedMessageBoxRecorder boxes;
  iotest::TempGameFolder folder;
};

TEST_F(BootSceneTest, StartRunsTheBootScriptAndExitGameEndsTheNextFrame) {
  folder.Write("data/script/boot.nut",
               "frames <- 0; activeSeen <- isActiveWindow;\n"
               "function update() { frames++; if (frames == 2) ExitGame(); }\n"
               "SetGlobalUpdateFunction(update);");
  IScene* scene = CreateBootScene();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(RootInt("frames"), 0);
  EXPECT_EQ(scene->Update(), 0);
  EXPECT_TRUE(scene->Render());
  EXPECT_EQ(scene->Update(), 0);  // ExitGame inside this frame: the frame still finishes
  EXPECT_EQ(RootInt("frames"), 2);
  EXPECT_EQ(scene->Update(), -1);
  EXPECT_EQ(RootInt("frames"), 2);
  EXPECT_EQ(boxes.Count(), 0u);
  delete scene;
  EXPECT_EQ(GetScriptVM(), nullptr);
}

// Devices that only know whether they are windowed and count the switches.
class ModeDevices : public IEngineDevices {
 public:
  bool CreateGraphicsDevice(platform::HWND, int32_t, int32_t) override { return true; }
  bool InitializeRenderer() override { return true; }
  bool HasGraphicsDevice() override { return true; }
  int32_t TestCooperativeLevel() override { return 0; }
  bool ResetGraphicsDevice() override { return true; }
  bool IsWindowed() override { return windowed; }
  void ToggleFullscreen() override {
    windowed = !windowed;
    ++toggles;
  }
  void SetFrameReady(bool) override {}
  bool Present() override { return true; }
  void FinalizeRenderer() override {}
  void ReleaseGraphicsDevice() override {}
  bool StartInput(platform::HWND, platform::HINSTANCE) override { return true; }
  void PollInput() override {}
  void ReleaseInput() override {}
  bool StartSound(platform::HWND, uint32_t) override { return true; }
  void ReleaseSound() override {}
  bool windowed = true;
  int toggles = 0;
};

// A box sink that notes the display mode at the moment a box shows.
class ModeAtBox : public platform::IMessageBoxSink {
 public:
  explicit ModeAtBox(ModeDevices& d) : devices(d) { previous = platform::SetMessageBoxSink(this); }
  ~ModeAtBox() override { platform::SetMessageBoxSink(previous); }
  int Show(void*, const std::string& text, const std::string&, uint32_t) override {
    if (text == "ran") windowedAtScript = devices.windowed;
    return platform::kIdOk;
  }
  ModeDevices& devices;
  platform::IMessageBoxSink* previous;
  bool windowedAtScript = true;
};

TEST_F(BootSceneTest, TheSettingsApplyBeforeTheBootScriptRuns) {
  testsupport::ByteWriter config;
  config.U32(60).I32(80).I32(0).I32(0).I32(0).I32(0).I32(5).I32(1);  // start in full screen
  std::string face = "Gothic";
  face.resize(32, '\0');
  config.Str(face);
  folder.Write("config.dat", config.bytes);
  folder.Write("data/script/boot.nut", "MessageBox(\"ran\");");
  ModeDevices devices;
  GetEngine().SetDevices(&devices);
  ModeAtBox sink(devices);
  IScene* scene = CreateBootScene();
  EXPECT_FALSE(sink.windowedAtScript);
  EXPECT_EQ(devices.toggles, 1);
  EXPECT_EQ(StringLayoutDefaultFontFace(), "Gothic");
  EXPECT_EQ(g_configData.cameraSpeed, 5);
  delete scene;
  GetEngine().SetDevices(nullptr);
}

TEST_F(BootSceneTest, ALostDeviceSkipsTheWholeFrame) {
  folder.Write("data/script/boot.nut", "frames <- 0;\nfunction update() { frames++; }\nSetGlobalUpdateFunction(update);");
  IScene* scene = CreateBootScene();
  CGraphicsDevice::Instance().cooperativeLevel = static_cast<platform::HRESULT>(0x88760868u);  // lost
  EXPECT_EQ(scene->Update(), 0);
  EXPECT_EQ(RootInt("frames"), 0);
  CGraphicsDevice::Instance().cooperativeLevel = 0;
  EXPECT_EQ(scene->Update(), 0);
  EXPECT_EQ(RootInt("frames"), 1);
  delete scene;
}

TEST_F(BootSceneTest, ABrokenBootScriptShowsItsBoxAndTheSceneRunsOn) {
  folder.Write("data/script/boot.nut", "frames <- 0;\nfunction update() { frames++; }\nSetGlobalUpdateFunction(update);\n}");
  testing::internal::CaptureStderr();
  IScene* scene = CreateBootScene();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(boxes.Contains("RunScript Error", "data/script/boot.nut"));
  // The compiler's text with file, line and column, then what became of the game.
  EXPECT_NE(said.find("data/script/boot.nut:4:2: expression expected"), std::string::npos) << said;
  EXPECT_NE(said.find("the boot script data/script/boot.nut failed"), std::string::npos) << said;
  EXPECT_EQ(scene->Update(), 0);
  delete scene;
}

// For whoever runs the game from a terminal: a missing boot script by name, and an update
// function's error with its file and line, once however many frames repeat it.
TEST_F(BootSceneTest, AMissingBootScriptAndUpdateErrorsAreNamedOnStderr) {
  testing::internal::CaptureStderr();
  IScene* scene = CreateBootScene();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("no boot script: data/script/boot.nut"), std::string::npos) << said;
  EXPECT_EQ(boxes.Count(), 0u);
  delete scene;

  folder.Write("data/script/boot.nut", "function update() {\n  local t = {};\n  t.missing++;\n}\nSetGlobalUpdateFunction(update);");
  scene = CreateBootScene();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scene->Update(), 0);
  said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "data/script/boot.nut:3: the index 'missing' does not exist (the update function set in "
            "data/script/boot.nut)\n");
  delete scene;
}

// The bundled demo: it steers its marker with the arrow keys and ends on Escape.
TEST_F(BootSceneTest, TheDemoGameRunsAndEndsOnEscape) {
  const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  fs::copy(fs::path(testsupport::SourceDir()) / "data" / "demo", folder.Path(), options);
  const fs::path generated = fs::path(testsupport::BinaryDir()) / "data" / "generated";
  if (!fs::exists(generated / "data")) GTEST_SKIP() << "the demo's generated data are not built";
  fs::copy(generated, folder.Path(), options);
  IScene* scene = CreateBootScene();
  ASSERT_EQ(boxes.Count(), 0u) << (boxes.Count() ? boxes.Records()[0].title + ": " + boxes.Records()[0].text : "");
  const float startX = RootFloat("hero.x");
  EXPECT_FLOAT_EQ(startX, 96.0f);
  di::FeedFrame right;
  right.keys[205] = 0x80;
  for (int i = 0; i < 10; ++i) {
    Frame(right);
    ASSERT_EQ(scene->Update(), 0);
  }
  EXPECT_GT(RootFloat("hero.x"), startX + 20);
  EXPECT_EQ(RootInt("frame"), 10);
  EXPECT_EQ(RootFloat("world2d.count"), 10);
  di::FeedFrame escape;
  escape.keys[1] = 0x80;
  Frame(escape);
  EXPECT_EQ(scene->Update(), 0);
  EXPECT_EQ(scene->Update(), -1);
  EXPECT_EQ(boxes.Count(), 0u);
  delete scene;
}

// The demo as the program runs it: converted names from the packed archives.
TEST_F(BootSceneTest, ThePackedDemoReadsItsDataFromTheArchives) {
  fs::path packed = fs::path(testsupport::BinaryDir()) / "kn00.dat";
  if (!fs::exists(packed)) GTEST_SKIP() << "the demo archives are not built";
  fs::copy_file(packed, folder.Path() / "kn00.dat");
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  SetUseConvertedAssets(true);
  IScene* scene = CreateBootScene();
  EXPECT_EQ(boxes.Count(), 0u) << (boxes.Count() ? boxes.Records()[0].title + ": " + boxes.Records()[0].text : "");
  EXPECT_FLOAT_EQ(RootFloat("tuning.jump"), 10.5f);  // from data/table/player.csv, not the fallback
  EXPECT_EQ(RootFloat("coinCount"), 8);
  EXPECT_EQ(RootFloat("world2d.GetState()"), 0);
  ASSERT_EQ(scene->Update(), 0);
  delete scene;
}

TEST(ScriptHostWindowHook, CursorMessagesDriveTheCounterInOneMessage) {
  while (platform::ShowCursor(true) < 0) {
  }
  while (platform::ShowCursor(false) >= 0) {
  }
  platform::ShowCursor(false);
  platform::ShowCursor(false);  // three hides below zero
  EXPECT_EQ(ScriptHostWindowHook(nullptr, kWmShowCursor, 0, 1), 1);
  EXPECT_EQ(platform::ShowCursor(false), -1);  // it was exactly 0
  platform::ShowCursor(true);
  EXPECT_EQ(ScriptHostWindowHook(nullptr, kWmShowCursor, 0, 0), 1);
  EXPECT_EQ(platform::ShowCursor(true), 0);   // it was exactly -1
  EXPECT_EQ(ScriptHostWindowHook(nullptr, platform::kWmClose, 0, 0), 0);
}

}  // namespace

namespace {

// IsWindowActive asks the window thread through the hook and reads the answer back.
TEST(ScriptHostWindowHook, IsWindowActiveAnswersThroughTheWindow) {
  using namespace platform;
  static bool registered = [] {
    WNDCLASSEX wc;
    wc.lpfnWndProc = [](HWND w, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (ScriptHostWindowHook(w, m, wp, lp)) return 0;
      return DefWindowProc(w, m, wp, lp);
    };
    wc.lpszClassName = "KnHostHookTest";
    return RegisterClassEx(wc);
  }();
  ASSERT_TRUE(registered);
  HWND window = CreateWindowEx(0, "KnHostHookTest", "hook", 0, 0, 0, 200, 100, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowActive());  // no main window recorded yet
  InitExeDirectory(window, nullptr);
  ShowWindow(window, kSwShow);
  MSG msg;
  while (PeekMessage(&msg, kPmRemove)) DispatchMessage(&msg);
  bool active = GetActiveWindow() == window;
  SetWindowLongPtr(window, kGwlpUserData, active ? 0 : 1);  // the opposite, to see it rewritten
  EXPECT_EQ(IsWindowActive(), active);
  EXPECT_EQ(GetWindowLongPtr(window, kGwlpUserData), active ? 1 : 0);
  InitExeDirectory(nullptr, nullptr);
  ShutdownWindowing();
}

}  // namespace
