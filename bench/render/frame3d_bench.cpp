// One 3D frame of 200 mesh nodes (500 triangles each, four materials), queued and drawn
// through every pass of the render manager: the game thread's CPU time per frame on the
// recording device (the engine's own cost, no driver behind it) and on the OpenGL device of
// the offscreen driver, with the frame time until the GPU has finished there. Then the
// bundled game's own 3D field (terrain, robots, sky, the HUD act) run by the boot scene on the
// program's device, drawn every frame and presented as the engine's present thread does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "input/input_devices.h"
#include "io/io_fixtures.h"
#include "platform/gfx/recording.h"
#include "platform/input/dinput.h"
#include "platform/system.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"
#include "render/manager/render_manager.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "script/boot_scene.h"
#include "script/script_globals.h"
#include "script/script_vm.h"
#include "support/program_device.h"
#include "support/scene_meshes.h"
#include "support/script_run.h"
#include "support/test_env.h"

using namespace platform;

namespace {

constexpr int kNodes = 200;

// The rasteriser's thread count the benchmark was started with (each benchmark sets its own
// default when none was given).
const std::string g_givenThreads = std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "";
void SetRasteriserThreads(const char* fallback) {
  setenv("LP_NUM_THREADS", g_givenThreads.empty() ? fallback : g_givenThreads.c_str(), 1);
}

// Threads of this process whose name starts with the prefix.
int ThreadsNamed(const std::string& prefix) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// 200 spheres of 500 triangles in a grid in front of the camera, a quarter of them receiving
// shadows, with four materials.
struct Field {
  std::vector<std::unique_ptr<testsupport::SceneMesh>> nodes;
  testsupport::SceneMesh plane, sky;
  RenderMaterial materials[4];
  LightRecord light;

  void Build(IDirect3DDevice9* device, CTextureManager& textures) {
    const uint32_t colours[4] = {0xFFC04030u, 0xFF30A040u, 0xFF3050C0u, 0xFFD0C060u};
    for (int m = 0; m < 4; ++m) materials[m].textures[1] = testsupport::SolidTexture(textures, device, colours[m]);
    for (int i = 0; i < kNodes; ++i) {
      auto n = std::make_unique<testsupport::SceneMesh>();
      n->Sphere(40, 10, 25);  // 10 × 25 × 2 = 500 triangles
      n->Upload(device, float(i % 20 - 10) * 120.0f, 400.0f + float(i / 20) * 150.0f, 40, i % 4 == 0 ? 1 : 0);
      n->subset.materials[0] = &materials[i % 4];
      nodes.push_back(std::move(n));
    }
    plane.Quad(D3DXVECTOR3(-4000, -500, 0), D3DXVECTOR3(8000, 0, 0), D3DXVECTOR3(0, 8000, 0), 8);
    plane.material.textures[1] = materials[1].textures[1];
    plane.Upload(device, 0, 0, 0, 1);
    sky.Sphere(9000, 12, 24, true);
    sky.Upload(device, 0, 0, 0, -1);
    light.centre[0] = 0, light.centre[1] = 600, light.centre[2] = 100;
    light.colour[0] = 1, light.colour[1] = 0.6f, light.colour[2] = 0.3f, light.colour[3] = 1;
    light.radius = 500;
  }

  void Frame(RenderManager& m) {
    m.ClearQueues();
    D3DXMATRIX view, projection, vp;
    const D3DXVECTOR3 eye(0, -300, 300), at(0, 900, 0), up(0, 0, 1);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&projection, 3.14159265f / 3, 4.0f / 3.0f, 10, 20000);
    D3DXMatrixMultiply(&vp, &view, &projection);
    D3DXVECTOR3 dir = at - eye;
    D3DXVec3Normalize(&dir, &dir);
    m.SetCamera(vp, eye, dir, 10, 20000);
    const uint32_t show = 1 | kShowShadowCasters | kShowShadowReceivers;
    for (auto& n : nodes) m.AddMeshNode(&n->node, show, 0, 0);
    m.AddMeshNode(&plane.node, show, 0, 0);
    sky.Place(eye.x, eye.y, eye.z);
    m.AddMeshNodeToPass(&sky.node, 31, 1, 0, 0);
    m.lightCount = 0;
    m.AddLight(light);
    m.MeasureLuminance();
    m.RenderScene(0, {});
  }
};

void BM_Frame3DRecording(benchmark::State& state) {
  if (!testsupport::StartProgramDevice(true)) {
    state.SkipWithError("no recording device");
    return;
  }
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  GetGfxTestControl(graphics.device)->SetRecording(false);
  {
    RenderManager manager(graphics, CRenderer::Instance(), CTextureManager::Instance());
    manager.Initialize();
    Field field;
    field.Build(graphics.device, CTextureManager::Instance());
    testsupport::SceneEnvironment(manager, 45, 115);
    double cpu = 0;
    for (auto _ : state) {
      const double start = ThreadCpuSeconds();
      field.Frame(manager);
      cpu += ThreadCpuSeconds() - start;
    }
    state.counters["engine_cpu_ms_per_frame"] = cpu * 1000.0 / double(state.iterations());
    state.counters["nodes"] = kNodes;
    manager.Finalize();
  }
  testsupport::StopProgramDevice(true);
}
BENCHMARK(BM_Frame3DRecording)->Unit(benchmark::kMillisecond);

void BM_Frame3DOffscreenGL(benchmark::State& state) {
  SetRasteriserThreads("0");
  SetDirect3DBackend(GfxBackend::OpenGL);
  std::string error;
  IDirect3DDevice9* device = CreateOffscreenDevice(800, 600, &error);
  if (!device) {
    state.SkipWithError(("no offscreen GL device: " + error).c_str());
    return;
  }
  CGraphicsDevice graphics;
  graphics.device = device;
  device->GetDeviceCaps(&graphics.caps);
  device->GetSwapChain(0, &graphics.swapChain);
  graphics.requestedWidth = graphics.pictureWidth = 800;
  graphics.requestedHeight = graphics.pictureHeight = 600;
  {
    CTextureManager textures(graphics);
    CRenderer renderer(graphics, textures);
    renderer.Initialize();
    RenderManager manager(graphics, renderer, textures);
    manager.Initialize();
    Field field;
    field.Build(device, textures);
    testsupport::SceneEnvironment(manager, 45, 115);
    // A small copy of the luminance target, locked after each frame: the lock waits until the
    // render thread has run everything queued before it.
    IDirect3DSurface9* sync = nullptr;
    device->CreateOffscreenPlainSurface(256, 256, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sync, nullptr);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
      const auto begin = std::chrono::steady_clock::now();
      const double start = ThreadCpuSeconds();
      device->BeginScene();
      field.Frame(manager);
      device->EndScene();
      cpu += ThreadCpuSeconds() - start;
      device->GetRenderTargetData(manager.luminanceSurface, sync);
      D3DLOCKED_RECT locked{};
      if (SUCCEEDED(sync->LockRect(&locked, nullptr, D3DLOCK_READONLY))) sync->UnlockRect();
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    state.counters["game_thread_cpu_ms_per_frame"] = cpu * 1000.0 / double(state.iterations());
    state.counters["frame_ms"] = wall * 1000.0 / double(state.iterations());
    state.counters["nodes"] = kNodes;
    sync->Release();
    field.nodes.clear();
    manager.Finalize();
    renderer.Finalize();
  }
  graphics.Release();
}
BENCHMARK(BM_Frame3DOffscreenGL)->Unit(benchmark::kMillisecond)->Iterations(20);

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// The bundled field: the game's sources and generated data as loose files, the boot scene,
// Enter into the 3D field; 600 frames, each updated, drawn and then presented (the present
// thread's tries, made here on the same thread: the game thread is the one that waits for the
// GPU). LP_NUM_THREADS is 8 unless given.
void BM_BundledField3D(benchmark::State& state) {
  namespace fs = std::filesystem;
  SetRasteriserThreads("8");
  if (!testsupport::StartProgramDevice(true, GfxBackend::OpenGL)) {
    state.SkipWithError("no OpenGL device here");
    return;
  }
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  ScopedMessageBoxRecorder boxes;
  const fs::path generated = fs::path(testsupport::BinaryDir()) / "data" / "generated";
  if (!fs::exists(generated / "data")) {
    state.SkipWithError("no demo data (target demo_data)");
    testsupport::StopProgramDevice(true);
    return;
  }
  {
    iotest::TempGameFolder folder;
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(fs::path(testsupport::SourceDir()) / "data" / "demo", folder.Path(), options);
    fs::copy(generated, folder.Path(), options);
    const fs::path previous = fs::current_path();
    fs::current_path(folder.Path());
    dinput::ResetDevices();
    dinput::ApplyFeedFrame(dinput::FeedFrame{});
    InitDirectInput(nullptr, nullptr);
    InitKeyboard();
    ResetQuitFlag();
    std::unique_ptr<IScene> scene(CreateBootScene());
    testsupport::RunSource(GetScriptVM(), "field3d.introMovie <- false; EnterField3D();");
    IGfxTestControl* control = GetGfxTestControl(graphics.device);
    CRenderer& renderer = CRenderer::Instance();
    double cpu = 0, wall = 0;
    size_t residentAt60 = 0, residentAt600 = 0;
    int presented = 0;
    for (auto _ : state) {
      const auto begin = std::chrono::steady_clock::now();
      for (int frame = 1; frame <= 600; ++frame) {
        dinput::FeedFrame keys;
        if (frame % 200 < 60) keys.keys[200] = 0x80;  // Up: walk over the terrain
        if (frame % 200 >= 100 && frame % 200 < 130) keys.keys[203] = 0x80;  // Left: turn
        dinput::ApplyFeedFrame(keys);
        const double start = ThreadCpuSeconds();
        PollInputDevices();
        scene->Update();
        const bool drawn = scene->Render();
        cpu += ThreadCpuSeconds() - start;
        if (drawn) {
          {
            QZ::CCriticalSectionLock guard(graphics.deviceLock);
            renderer.SetFrameReady(true);
          }
          if (renderer.Present()) ++presented;
        }
        if (frame == 60) residentAt60 = ResidentBytes();
      }
      graphics.device->Flush();
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      residentAt600 = ResidentBytes();
    }
    const double frames = 600.0 * double(state.iterations());
    const FrameQueueStats queue = control->FrameQueue();
    state.counters["frame_ms"] = wall * 1000.0 / frames;
    state.counters["game_thread_cpu_ms_per_frame"] = cpu * 1000.0 / frames;
    state.counters["most_presents_queued"] = queue.mostPresentsQueued;
    state.counters["most_scenes_queued"] = queue.mostScenesQueued;
    state.counters["presented"] = presented;
    state.counters["rss_mb_at_60"] = double(residentAt60) / double(1 << 20);
    state.counters["rss_mb_at_600"] = double(residentAt600) / double(1 << 20);
    state.counters["message_boxes"] = double(boxes.Count());
    state.counters["llvmpipe_threads"] = ThreadsNamed("llvmpipe");
    scene.reset();
    fs::current_path(previous);
  }
  ReleaseDirectInput();
  testsupport::StopProgramDevice(true);
}
BENCHMARK(BM_BundledField3D)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
