#pragma once
// The engine shell: starts the devices and the first scene, runs the game, present, scene
// loader and scene destroyer threads, switches scenes and stops everything again.
#include <atomic>
#include <cstdint>
#include <deque>

#include "app/boot_config.h"
#include "app/engine_devices.h"
#include "app/frame_timer.h"
#include "app/scene.h"
#include "core/critical_section.h"
#include "core/thread.h"
#include "platform/system.h"
#include "platform/window/window.h"

// A hook that sees window messages before the window procedure; non-zero means handled.
using WindowMessageHook = int32_t (*)(platform::HWND, uint32_t, platform::WPARAM, platform::LPARAM);

class CEngine {
 public:
  CEngine();
  ~CEngine();
  CEngine(const CEngine&) = delete;
  CEngine& operator=(const CEngine&) = delete;

  bool Init(const BootConfig& config);
  void RunMessageLoop();
  void Term();
  void SetWindowMode(bool windowed);
  // The device's current mode (windowed when there is no device).
  bool IsWindowed();

  // Devices and frame timer the shell drives (the program's unless a test puts others).
  void SetDevices(IEngineDevices* devices);
  void SetFrameTimer(CFrameTimer* timer);

  platform::HWND hWnd = nullptr;
  platform::HINSTANCE hInstance = nullptr;
  BootConfig bootConfig;
  // Frame rates since the last title update.
  std::atomic<int32_t> gameFrames{0};
  std::atomic<int32_t> drawnFrames{0};
  std::atomic<int32_t> presentedFrames{0};
  uint32_t fpsTimeBase = 0;
  std::atomic<bool> running{true};
  // Declared so that they are joined destroyer, loader, present, game at destruction.
  CThread gameThread;
  CThread presentThread;
  CThread loaderThread;
  CThread destroyerThread;
  // Made with the shell, so that a signal given before its thread first waits is kept.
  platform::CAutoResetEvent presentEvent;
  platform::CAutoResetEvent destroyerEvent;
  ISceneManager* sceneManager = nullptr;
  IFrameCompanion* frameCompanion = nullptr;
  // Replaced only by the game thread; read without the lock there.
  std::atomic<IScene*> currentScene{nullptr};
  std::atomic<IScene*> pendingScene{nullptr};
  std::deque<IScene*> retiredScenes;
  QZ::CCriticalSection sceneLock;
  std::atomic<int32_t> requestedSceneId{0};
  std::atomic<int32_t> currentSceneId{-1};
  std::atomic<bool> windowActive{false};
  std::atomic<WindowMessageHook> windowMessageHook{nullptr};

 private:
  void GameThreadProc();
  void PresentThreadProc();
  void SceneLoaderProc();
  void SceneDestroyerProc();
  void SwapScene();
  void UpdateFpsTitle();
  void DrawFrame();
  bool RenderCurrentScene(IScene* scene);
  void DeleteRetiredScenes();

  IEngineDevices* devices_ = nullptr;
  CFrameTimer* frameTimer_ = nullptr;
};

// The one shell of the process.
CEngine& GetEngine();

bool InitEngine(const BootConfig& config);
void RunMessageLoop();
void TermEngine();
void SetWindowMode(bool windowed);

// The hook slot: one hook, installing replaces the previous one.
void SetWindowMessageHook(WindowMessageHook hook);
WindowMessageHook GetWindowMessageHook();
