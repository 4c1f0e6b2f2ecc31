// The ActingPlayer's per-frame work: preparing a frame's blit records (expected within 1 ms for
// a full queue) and one frame step with update of a staged act whose layers run scripts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_player.h"
#include "act/act_resource.h"
#include "act/blit_command.h"
#include "script/binding/sqrat_class.h"
#include "squirrel/squirrel.h"

namespace {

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
    act.stName = "bench";
    auto* bitmap = new CActResource2D;
    bitmap->resourceID = 1;
    bitmap->stName = "R1";
    act.resources.push_back(bitmap);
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

}  // namespace

BENCHMARK_MAIN();
