#include "app/engine.h"

#include <cfenv>
#include <cstdio>

#include "app/ime.h"
#include "core/random.h"
#include "io/data_file.h"
#include "platform/quit.h"

namespace {
CEngine g_engine;
// How long the shutdown waits for the game thread's last frame before asking it to stop.
constexpr int kGameThreadPatienceMs = 500;
}  // namespace

CEngine& GetEngine() { return g_engine; }

CEngine::CEngine() = default;

CEngine::~CEngine() = default;

void CEngine::SetDevices(IEngineDevices* devices) { devices_ = devices; }
void CEngine::SetFrameTimer(CFrameTimer* timer) { frameTimer_ = timer ? timer : &GetFrameTimer(); }

bool CEngine::Init(const BootConfig& config) {
  if (!devices_) devices_ = &GetProgramDevices();
  if (!frameTimer_) frameTimer_ = &GetFrameTimer();

  bootConfig = config;
  hWnd = config.hWnd;
  hInstance = config.hInstance;
  SetUseConvertedAssets(bootConfig.useConvertedAssets != 0);
  if (bootConfig.showCursor == 0) platform::ShowCursor(false);
  sceneManager = bootConfig.sceneManager;
  frameCompanion = bootConfig.frameCompanion;
  if (!sceneManager) return false;
  SeedRandom(platform::TimeGetTime());
  InitExeDirectory(hWnd, hInstance);
  running = true;
  gameFrames = drawnFrames = presentedFrames = 0;

  if (bootConfig.useGraphics) {
    if (!devices_->CreateGraphicsDevice(hWnd, bootConfig.width, bootConfig.height)) return false;
    devices_->InitializeRenderer();  // a renderer that cannot start does not stop the engine
  }
  if (bootConfig.useInput && !devices_->StartInput(hWnd, hInstance)) return false;
  if (bootConfig.useSound && !devices_->StartSound(hWnd, bootConfig.soundFlags)) return false;
  if (bootConfig.useIme) InitIme();

  fpsTimeBase = platform::TimeGetTime();
  sceneManager->Init();
  if (frameCompanion) frameCompanion->Init();
  requestedSceneId = bootConfig.firstSceneId;
  pendingScene = nullptr;
  currentScene = nullptr;
  currentSceneId = -1;
  pendingScene = sceneManager->CreateScene(bootConfig.firstSceneId);

  destroyerThread.Start([this] { SceneDestroyerProc(); });
  gameThread.Start([this] { GameThreadProc(); });
  if (bootConfig.useGraphics) presentThread.Start([this] { PresentThreadProc(); });
  return true;
}

void CEngine::RunMessageLoop() {
  using namespace platform;
  bool closeAsked = false;
  while (running) {
    // A quit request (a termination signal) closes the window as the user would.
    if (!closeAsked && QuitRequested() && hWnd) {
      closeAsked = true;
      PostMessage(hWnd, kWmSysCommand, kScClose, 0);
    }
    MSG msg;
    if (PeekMessage(&msg, kPmNoRemove)) {
      if (!GetMessage(&msg)) break;
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      continue;
    }
    if (devices_ && devices_->HasGraphicsDevice() && devices_->TestCooperativeLevel() == kDeviceNotReset)
      devices_->ResetGraphicsDevice();
    // Idle: up to 16 ms, ended early by the next message so that input is not held back.
    WaitMessage(16);
  }
  // The window thread pumps no more: threads that send to the window are answered at once.
  CloseMessageQueue();
}

void CEngine::Term() {
  running = false;
  // Whatever the GPU has not drawn yet is not drawn: the program ends at once.
  if (devices_ && bootConfig.useGraphics) devices_->DropQueuedFrames();
  platform::CloseMessageQueue();
  loaderThread.Join();
  destroyerEvent.Set();
  destroyerThread.Join();
  presentEvent.Set();
  presentThread.Join();
  // A game thread held up by a script that never returns or by an open message box is asked
  // to stop; the quit request ends the process when even that does not help.
  for (int waited = 0; waited < kGameThreadPatienceMs && gameThread.IsRunning(); waited += 5) platform::Sleep(5);
  if (gameThread.IsRunning()) platform::RequestQuit();
  gameThread.Join();
  // The game thread may have started a loader or retired a scene in its last frame.
  loaderThread.Join();
  {
    QZ::CCriticalSectionLock guard(sceneLock);
    delete currentScene.exchange(nullptr);
    delete pendingScene.exchange(nullptr);
    while (!retiredScenes.empty()) {
      delete retiredScenes.front();
      retiredScenes.pop_front();
    }
  }
  if (sceneManager) {
    sceneManager->Term();
    delete sceneManager;
    sceneManager = nullptr;
  }
  if (frameCompanion) {
    frameCompanion->Term();
    delete frameCompanion;
    frameCompanion = nullptr;
  }
  bootConfig.sceneManager = nullptr;
  bootConfig.frameCompanion = nullptr;
  if (bootConfig.useIme) ReleaseIme();
  if (devices_) {
    devices_->ReleaseSound();
    devices_->ReleaseInput();
    devices_->FinalizeRenderer();
    devices_->ReleaseGraphicsDevice();
  }
}

void CEngine::SetWindowMode(bool windowed) {
  if (!devices_ || !devices_->HasGraphicsDevice() || devices_->IsWindowed() == windowed) return;
  QZ::CCriticalSectionLock guard(sceneLock);
  devices_->ToggleFullscreen();
}

bool CEngine::IsWindowed() { return !devices_ || !devices_->HasGraphicsDevice() || devices_->IsWindowed(); }

void CEngine::UpdateFpsTitle() {
  uint32_t now = platform::TimeGetTime();
  if (now - fpsTimeBase < 1000) return;
  fpsTimeBase += 1000;
  int32_t game = gameFrames.exchange(0);
  int32_t drawn = drawnFrames.exchange(0);
  int32_t presented = presentedFrames.exchange(0);
  char title[256];
  std::snprintf(title, sizeof title, "%s    Game:%dFPS    Draw:%d+%dFPS", "", game, drawn, presented);
  platform::SetWindowText(hWnd, title);
}

bool CEngine::RenderCurrentScene(IScene* scene) {
  // Every part of the test runs, whatever the earlier ones said.
  bool sceneReady = scene ? scene->Render() : true;
  bool managerReady = sceneManager->IsReady();
  bool companionReady = frameCompanion ? frameCompanion->IsFrameReady() : true;
  return sceneReady && managerReady && companionReady;
}

void CEngine::DrawFrame() {
  devices_->SetFrameReady(false);
  if (RenderCurrentScene(currentScene.load())) {
    devices_->SetFrameReady(true);
    presentEvent.Set();
  }
}

void CEngine::GameThreadProc() {
  platform::SetCurrentThreadName("game");
  CFrameTimer::Event tick = frameTimer_->Subscribe();
  // Game logic runs with rounding toward +infinity, as the game's numbers were made with it.
  std::fesetround(FE_UPWARD);
  const uint32_t period = static_cast<uint32_t>(frameTimer_->GetPeriod());
  uint32_t frameStart = 0;
  while (running) {
    if (bootConfig.showFps) UpdateFpsTitle();
    if (bootConfig.useInput) devices_->PollInput();
    windowActive = platform::GetActiveWindow() == hWnd && hWnd != nullptr;
    sceneManager->Update();

    if (currentSceneId == requestedSceneId) {
      if (frameCompanion) frameCompanion->Update();
      bool ending = false;
      if (IScene* scene = currentScene.load()) {
        requestedSceneId = scene->Update();
        if (requestedSceneId == -1) {
          running = false;
          ending = true;
        } else {
          ++gameFrames;
        }
      }
      if (!ending && requestedSceneId != currentSceneId) {
        loaderThread.Join();
        loaderThread.Start([this] { SceneLoaderProc(); });
      }
    } else if (!frameCompanion || frameCompanion->CanSwapScene()) {
      SwapScene();
    }

    if (!bootConfig.presentThreadDraws) DrawFrame();

    uint32_t now = platform::TimeGetTime();
    if (now - frameStart > period + 2) {
      frameTimer_->Wake();  // late: start the next frame at once and restart the beat
    } else {
      bool found = false;
      if (frameTimer_->TryFindSubscription(tick, &found) && found) tick->Wait();
    }
    frameStart = platform::TimeGetTime();
  }
  std::fesetround(FE_TONEAREST);
  frameTimer_->Unsubscribe(tick);
}

void CEngine::SwapScene() {
  if (!pendingScene.load()) return;  // the loader has not finished; try again next frame
  IScene* old;
  {
    QZ::CCriticalSectionLock guard(sceneLock);
    old = currentScene.exchange(pendingScene.exchange(nullptr));
  }
  if (old) {
    old->Leave(requestedSceneId);
    QZ::CCriticalSectionLock guard(sceneLock);
    retiredScenes.push_back(old);
    destroyerEvent.Set();
  }
  if (IScene* scene = currentScene.load()) scene->Enter(currentSceneId);
  currentSceneId = requestedSceneId.load();
}

void CEngine::SceneLoaderProc() {
  platform::SetCurrentThreadName("scene loader");
  IScene* scene = sceneManager->CreateScene(requestedSceneId);
  QZ::CCriticalSectionLock guard(sceneLock);
  pendingScene = scene;
}

void CEngine::DeleteRetiredScenes() {
  for (;;) {
    IScene* scene;
    {
      QZ::CCriticalSectionLock guard(sceneLock);
      if (retiredScenes.empty()) return;
      scene = retiredScenes.front();
      retiredScenes.pop_front();
    }
    delete scene;
  }
}

void CEngine::SceneDestroyerProc() {
  platform::SetCurrentThreadName("scene destroyer");
  platform::SetCurrentThreadPriority(platform::ThreadPriority::Idle);
  while (running) {
    destroyerEvent.Wait();
    DeleteRetiredScenes();
  }
}

void CEngine::PresentThreadProc() {
  platform::SetCurrentThreadName("present");
  platform::SetCurrentThreadPriority(platform::ThreadPriority::Idle);
  if (!bootConfig.presentThreadDraws) {
    platform::CAutoResetEvent sleeper;  // never signalled: a 1 ms sleep
    presentEvent.Wait();
    while (running) {
      for (int attempt = 0; attempt < 8; ++attempt) {
        if (devices_->Present()) {
          ++presentedFrames;
          break;
        }
        sleeper.Wait(1);
      }
      presentEvent.Wait();
    }
    return;
  }
  while (running) {
    if (sceneLock.TryEnter()) {
      devices_->SetFrameReady(false);
      IScene* scene = currentScene.load();
      if (scene && RenderCurrentScene(scene)) {
        devices_->SetFrameReady(true);
        if (devices_->Present()) ++drawnFrames;
      }
      sceneLock.Leave();
    }
    presentEvent.Wait(1);
  }
}

bool InitEngine(const BootConfig& config) { return GetEngine().Init(config); }
void RunMessageLoop() { GetEngine().RunMessageLoop(); }
void TermEngine() { GetEngine().Term(); }
void SetWindowMode(bool windowed) { GetEngine().SetWindowMode(windowed); }

void SetWindowMessageHook(WindowMessageHook hook) { GetEngine().windowMessageHook = hook; }
WindowMessageHook GetWindowMessageHook() { return GetEngine().windowMessageHook.load(); }
