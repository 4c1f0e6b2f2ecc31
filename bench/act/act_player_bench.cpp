// The ActingPlayer's per-frame work: preparing a frame's blit records (expected within 1 ms for
// a full queue), one frame step with update of a staged act whose layers run scripts, and a
// whole frame of an act drawn on the GL device (32 layers, 256 blits, 8 of them through pixel
// shaders): CPU time of the game thread per frame, the goal being 0.5 ms or less.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_player.h"
#include "act/act_resource.h"
#include "act/blit_command.h"
#include "layout2d/2d_layout.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "binding/sqrat_class.h"
#include "squirrel/squirrel.h"
#include "support/program_device.h"

namespace {

// The act "bench" with its one bitmap resource "R1".
CActResource2D* AddBenchBitmap(CAct& act) {
  act.stName = "bench";
  auto* bitmap = new CActResource2D;
  bitmap->resourceID = 1;
  bitmap->stName = "R1";
  act.resources.push_back(bitmap);
  return bitmap;
}

void BM_PrepareBlitRecords(benchmark::State& state) {
  std::vector<BlitCommand> commands(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < commands.size(); ++i) {
    BlitCommand& c = commands[i];
    c.kind = i % 8 == 7 ? BlitCommand::kLine : BlitCommand::kBitmap;
    c.srcWidth = c.srcHeight = 32;
    c.dstWidth = c.dstHeight = 48;
    c.alpha = 0.5f;
  }
  std::vector<BlitRecord> records;
  for (auto _ : state) {
    PrepareBlitRecords(commands, records);
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrepareBlitRecords)->Arg(64)->Arg(1024);

// A staged act of `layers` root layers, each with four keys and an Update script.
void BM_FrameStepAndUpdate(benchmark::State& state) {
  HSQUIRRELVM vm = sq_open(1024);
  Sqrat::DefaultVM = vm;
  {
    CAct act;
    CActResource2D* bitmap = AddBenchBitmap(act);
    const std::string script = "function Update() { layer.x += 1.0; }";
    for (int32_t i = 0; i < state.range(0); ++i) {
      auto* layer = new CActLayer;
      layer->layerID = i;
      layer->stName = "L" + std::to_string(i);
      for (int32_t k = 0; k < 4; ++k) {
        auto* key = new CActKey;
        key->beginFrame = k * 30;
        key->activeLength = 30;
        key->resourceID = 1;
        CActLayer::AddKey(layer, key);
      }
      layer->AssociateResource(bitmap);
      layer->script.SetSource(script.data(), static_cast<int32_t>(script.size()));
      act.layers.push_back(layer);
    }
    CActRef ref(&act);
    auto player = CActPlayer::Create(&ref);
    BindActingPlayer(vm, player.get());
    player->BeginStage(0);
    for (auto _ : state) {
      player->IncrementFrame();
      benchmark::DoNotOptimize(player->Update());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    player.reset();
  }
  Sqrat::DefaultVM = nullptr;
  sq_close(vm);
  Sqrat::ForgetClassTypes();
}
BENCHMARK(BM_FrameStepAndUpdate)->Arg(16)->Arg(256);

// CreateLayer2D n times on a staged act with no layers: the time to add them all, which
// should grow linearly with n.
void BM_CreateLayer2D(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    HSQUIRRELVM vm = sq_open(1024);
    Sqrat::DefaultVM = vm;
    {
      CAct act;
      CActRef ref(&act);
      auto player = CActPlayer::Create(&ref);
      BindActingPlayer(vm, player.get());
      player->BeginStage(0);
      state.ResumeTiming();
      for (int32_t i = 0; i < n; ++i) benchmark::DoNotOptimize(player->CreateLayer2D("L", false));
      state.PauseTiming();
      player.reset();
    }
    Sqrat::DefaultVM = nullptr;
    sq_close(vm);
    Sqrat::ForgetClassTypes();
    state.ResumeTiming();
  }
  state.counters["layers"] = n;
}
BENCHMARK(BM_CreateLayer2D)->Arg(10000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One frame of the act pass: frame step, update (the act script queues the blits), preparation
// and drawing inside a scene, then the picture is presented (not timed).
void BM_ActFrameOnGl(benchmark::State& state) {
  using namespace platform;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("LP_NUM_THREADS", "0", 0);
  if (!testsupport::StartProgramDevice(true, GfxBackend::OpenGL)) {
    state.SkipWithError("no GL device on the offscreen driver");
    return;
  }
  HSQUIRRELVM vm = sq_open(1024);
  Sqrat::DefaultVM = vm;
  {
    CAct act;
    CActResource2D* bitmap = AddBenchBitmap(act);
    bitmap->texture = CTextureManager::Instance().CreateTexture(32, 32, D3DPOOL_MANAGED);
    bitmap->image_width = bitmap->image_height = 32;
    bitmap->src_width = bitmap->src_height = 32;
    for (int32_t i = 0; i < 32; ++i) {
      auto* layer = new CActLayer;
      layer->layerID = i + 1;
      layer->stName = "L" + std::to_string(i);
      layer->dst_x = float(i * 20 % 760);
      layer->dst_y = float(i * 20 / 760 * 40);
      auto* key = new CActKey;
      key->beginFrame = 0;
      key->activeLength = 1 << 30;
      key->resourceID = 1;
      key->layout = new C2DLayout;
      CActLayer::AddKey(layer, key);
      layer->AssociateResource(bitmap);
      act.layers.push_back(layer);
    }
    // 248 plain blits and 8 through the two shaders, queued by the act's script every update.
    const std::string script =
        "function Update() {\n"
        "  local pl = thisAct.pl, r = thisAct.resource.R1;\n"
        "  for (local i = 0; i < 248; i += 1) pl.BitBlt(i % 25 * 32, 100 + i / 25 * 32, 32, 32, r, 0, 0, 1, 1.0);\n"
        "  for (local i = 0; i < 8; i += 1) pl.BitBltPS(i * 40, 500, 32, 32, r, 0, 0, i % 2);\n"
        "}\n";
    act.script.SetSource(script.data(), static_cast<int32_t>(script.size()));
    CActRef ref(&act);
    auto player = CActPlayer::Create(&ref);
    BindActingPlayer(vm, player.get());
    player->BeginStage(0);
    player->CreatePixelShader("ps_1_1\ndef c0, 1, 0.5, 0.25, 1\ntex t0\nmul_x2 r0, t0, c0\n");
    player->CreatePixelShader("ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0.bgra\n");
    CGraphicsDevice& graphics = CGraphicsDevice::Instance();
    CRenderer& renderer = CRenderer::Instance();
    for (auto _ : state) {
      player->IncrementFrame();
      player->Update();
      player->PrepareDraw();
      graphics.deviceLock.Enter();
      graphics.device->BeginScene();
      renderer.SetAlphaState(true, false);
      renderer.SetBlendMode(1);
      player->Render(0);
      renderer.EndScene();
      state.PauseTiming();
      graphics.device->Present(nullptr, nullptr, nullptr, nullptr);
      state.ResumeTiming();
    }
    state.counters["blits"] = double(player->blitRecords.size());
    state.counters["layers"] = double(player->preparedLayers.size());
    player.reset();
    CTextureManager::Instance().ReleaseTexture(bitmap->texture);
    bitmap->texture = Handle{};
  }
  Sqrat::DefaultVM = nullptr;
  sq_close(vm);
  Sqrat::ForgetClassTypes();
  testsupport::StopProgramDevice(true);
}
BENCHMARK(BM_ActFrameOnGl)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
