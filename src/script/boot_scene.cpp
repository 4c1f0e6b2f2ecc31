#include "script/boot_scene.h"

#include <cstdio>
#include <cstring>

#include "act/act_binders.h"
#include "act/act_data.h"
#include "app/engine.h"
#include "core/config_data.h"
#include "input/input_manager.h"
#include "io/data_file.h"
#include "layout2d/layout_binders.h"
#include "layout2d/string_layout.h"
#include "mesh/register_mesh_classes.h"
#include "platform/cp932.h"
#include "platform/quit.h"
#include "render/graphics_device.h"
#include "render/manager/render_manager.h"
#include "render/render_system.h"
#include "render/renderer.h"
#include "script/script_globals.h"
#include "script/script_input.h"
#include "script/script_vm.h"
#include "sound/sound.h"
#include "world2d/world_2d.h"
#include "world3d/world.h"
#include "core/world_lock.h"

namespace {
int g_quitListener = 0;

// The boot script is what the game is: say so on stderr when it is missing or fails.
void RunBootScript() {
  switch (RunScriptFile(kBootScriptPath, Sqrat::Object())) {
    case ScriptFileResult::Ran:
      return;
    case ScriptFileResult::NotFound: {
      std::string name = ScriptFileOpenName(kBootScriptPath);
      std::fprintf(stderr, "kestrowyn: no boot script: %s is in no package archive and no file of the game folder %s\n",
                   name.c_str(), platform::Cp932ToUtf8(GetExeDirectory()).c_str());
      break;
    }
    case ScriptFileResult::Failed:
      if (sq_getinterrupt()) return;  // stopped by a quit request
      std::fprintf(stderr, "kestrowyn: the boot script %s failed; the game runs on with what it set up\n",
                   kBootScriptPath);
      break;
  }
  std::fflush(stderr);
}
}  // namespace

void StartScriptHost() {
  SetWindowMessageHook(&ScriptHostWindowHook);
  // A quit request stops a script that never returns: its next call or loop raises an error.
  g_quitListener = platform::AddQuitListener([] {
    sq_setinterrupt(SQTrue);
    std::string running = RunningScriptName();
    if (!running.empty()) {
      std::fprintf(stderr, "kestrowyn: quit requested while %s runs; stopping it\n",
                   platform::Cp932ToUtf8(running).c_str());
      std::fflush(stderr);
    }
  });
  platform::SetQuitStallReporter([] {
    std::string name = RunningScriptName();
    return name.empty() ? name : "the script \"" + name + "\"";
  });
  LoadConfig(&g_configData);
  StringLayoutDefaultFontFace() =
      std::string(g_configData.fontFace, strnlen(g_configData.fontFace, sizeof g_configData.fontFace));
  // The serialisable classes of each subsystem enter the property registry.
  RegisterActBinders();
  RegisterLayoutBinders();
  RegisterMeshClasses();
  BindScriptGlobals();
  InitSound();
  InstallRenderManager();  // the render system starts and stops the 3D render manager through it
  InitRenderSystem();
  CreateInput();
  if (g_configData.startFullScreen != 0) SetWindowMode(false);
  RunBootScript();
}

void StopScriptHost() {
  // The release steps may still call scripts.
  platform::RemoveQuitListener(g_quitListener);
  platform::SetQuitStallReporter(nullptr);
  sq_setinterrupt(SQFalse);
  ReleaseWorld();
  ReleaseWorld2D();
  ReleaseInput();
  ReleaseActs();
  ReleaseRenderSystem();
  ReleaseScriptVM();
  TermSound();
}

int32_t ScriptHostWindowHook(platform::HWND window, uint32_t message, platform::WPARAM, platform::LPARAM lParam) {
  if (message == kWmShowCursor) {
    if (lParam != 0) {
      while (platform::ShowCursor(true) < 0) {
      }
    } else {
      while (platform::ShowCursor(false) >= 0) {
      }
    }
    return 1;
  }
  if (message == kWmStoreActiveState) {
    platform::SetWindowLongPtr(window, platform::kGwlpUserData, platform::GetActiveWindow() == window ? 1 : 0);
    return 0;
  }
  return 0;
}

// The answer is taken on the window thread, where the active window is known.
bool IsWindowActive() {
  auto window = static_cast<platform::HWND>(GetMainWindowHandle());
  if (!window) return false;
  platform::SendMessage(window, kWmStoreActiveState, 0, 0);
  return platform::GetWindowLongPtr(window, platform::kGwlpUserData) != 0;
}

void UpdateActiveWindowAndInput() {
  Sqrat::RootTable root(GetScriptVM());
  root.SetValue("isActiveWindow", GetEngine().windowActive.load());
  UpdateKeyStates();
  if (Input* input = GetGlobalInput()) input->Update();
}

CLogo::CLogo() { StartScriptHost(); }

CLogo::~CLogo() { StopScriptHost(); }

int32_t CLogo::Update() {
  if (IsQuitRequested()) return -1;
  // While the device is lost or waits for its reset the whole frame is skipped.
  if (CGraphicsDevice::Instance().cooperativeLevel.load() != 0) return 0;
  UpdateActiveWindowAndInput();
  CallGlobalUpdateFunction();
  UpdateActs();
  UpdateWorld();
  UpdateWorld2D();
  return 0;
}

// The world passes under the world lock, then the acts in a pass of their own when the world
// passes succeeded.
bool CLogo::Render() {
  bool ready = true;
  {
    QZ::CCriticalSectionLock lock(WorldLock());
    // The 3D world's picture, then the 2D world over it. Without a 3D world a frame whose
    // queues were filled since the last draw is still drawn.
    RenderManager& manager = RenderManager::Instance();
    bool drew3D = false;
    if (GetWorld()) {
      ready = RenderWorld();
      drew3D = true;
    } else if (manager.TakeFrameRequest()) {
      ready = manager.RenderFrame();
      drew3D = true;
    }
    if (GetWorld2D()) ready = RenderWorld2D(!drew3D) && ready;
  }
  if (!ready) return false;
  return RenderActs();
}

IScene* CreateBootScene() { return new CLogo; }
