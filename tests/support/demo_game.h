#pragma once
// The bundled game run by the boot scene on the program's own OpenGL device (SDL's offscreen
// driver), from its sources and the build's generated data copied into a game folder, with
// the input stand-in's scripted feed. For the play tests, each a process of its own since it
// owns the program's graphics device and renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "input/input_devices.h"
#include "io/io_fixtures.h"
#include "platform/system.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "script/boot_scene.h"
#include "script/script_globals.h"
#include "script/script_vm.h"
#include "support/back_buffer.h"
#include "support/script_run.h"
#include "support/test_env.h"

namespace testsupport {

// A key of the scripted feed held over the frames [from, to).
struct HeldKey {
  int from, to;
  uint8_t key;
};

// The feed of one frame: the keys held then.
inline platform::dinput::FeedFrame KeysAt(int frame, std::initializer_list<HeldKey> feed) {
  platform::dinput::FeedFrame f;
  for (const HeldKey& h : feed)
    if (frame >= h.from && frame < h.to) f.keys[h.key] = 0x80;
  return f;
}

class DemoGame {
 public:
  // Start fails (and says why) where no GL 3.3 context can be made: skipped is then true.
  bool Start() {
    namespace fs = std::filesystem;
    using namespace platform;
    setenv("LP_NUM_THREADS", "0", 0);
    SetDirect3DBackend(GfxBackend::OpenGL);
    WNDCLASSEX wc;
    wc.lpfnWndProc = [](HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      return DefWindowProc(window, message, wParam, lParam);
    };
    wc.lpszClassName = "KnDemoTest";
    if (!RegisterClassEx(wc)) return false;
    HWND window = CreateWindowEx(0, "KnDemoTest", "t", kWsCaption, 0, 0, 806, 625, nullptr, nullptr);
    if (!window) return false;
    boxes_ = std::make_unique<ScopedMessageBoxRecorder>();
    CGraphicsDevice& graphics = CGraphicsDevice::Instance();
    if (!graphics.Create(window, 800, 600)) {
      skipped = true;
      return false;
    }
    deviceMade_ = true;
    if (!CRenderer::Instance().Initialize()) return false;
    // The game's sources and the generated data as loose files.
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(fs::path(SourceDir()) / "data" / "demo", folder_.Path(), options);
    const fs::path generated = fs::path(BinaryDir()) / "data" / "generated";
    EXPECT_TRUE(fs::exists(generated / "data")) << "the demo data are made by the build (target demo_data)";
    fs::copy(generated, folder_.Path(), options);
    // The program runs in its game folder, which relative resource paths are taken from.
    previousFolder_ = fs::current_path();
    fs::current_path(folder_.Path());
    platform::dinput::ResetDevices();
    platform::dinput::ApplyFeedFrame(platform::dinput::FeedFrame{});
    if (!InitDirectInput(nullptr, nullptr) || !InitKeyboard()) return false;
    ResetQuitFlag();
    scene_.reset(CreateBootScene());
    return true;
  }

  ~DemoGame() {
    scene_.reset();
    if (!previousFolder_.empty()) std::filesystem::current_path(previousFolder_);
    ReleaseDirectInput();
    if (deviceMade_) {
      CRenderer::Instance().Finalize();
      CGraphicsDevice::Instance().Release();
    }
    platform::ShutdownWindowing();
  }

  // One frame of the game with the keys of the feed: input, update and (unless told not to,
  // as the program skips frames when it runs late) render.
  void Frame(const platform::dinput::FeedFrame& keys, bool render = true) {
    platform::dinput::ApplyFeedFrame(keys);
    PollInputDevices();
    ASSERT_EQ(scene_->Update(), 0);
    if (render) {
      ASSERT_TRUE(scene_->Render());
    }
  }

  // The same, always drawn, saying whether the frame's picture was made (the first frame of
  // a movie is not).
  bool FrameDrawn(const platform::dinput::FeedFrame& keys) {
    platform::dinput::ApplyFeedFrame(keys);
    PollInputDevices();
    EXPECT_EQ(scene_->Update(), 0);
    return scene_->Render();
  }

  // A number the game's script computes; -999 when the expression fails.
  static float Value(const char* expression) { return EvaluateFloat(GetScriptVM(), expression); }
  static bool Run(const std::string& code) { return RunSource(GetScriptVM(), code); }

  // The back buffer as 0x00RRGGBB values.
  static std::vector<uint32_t> Picture() {
    std::vector<uint32_t> p = ReadBackBuffer(CGraphicsDevice::Instance().device, 800, 600);
    for (uint32_t& c : p) c &= 0xFFFFFF;
    return p;
  }

  size_t MessageBoxes() const { return boxes_ ? boxes_->Count() : 0; }
  std::string FirstMessageBox() const {
    return MessageBoxes() ? boxes_->Records()[0].title + ": " + boxes_->Records()[0].text : std::string();
  }

  bool skipped = false;

 private:
  iotest::TempGameFolder folder_;
  std::filesystem::path previousFolder_;
  std::unique_ptr<platform::ScopedMessageBoxRecorder> boxes_;
  std::unique_ptr<IScene> scene_;
  bool deviceMade_ = false;
};

}  // namespace testsupport
