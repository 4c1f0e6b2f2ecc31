// A game-thread frame of the 3D world: the running update with 200 dynamic bodies resting on
// a generated terrain of 20,000 triangles, then 100 ray queries across it. Frames alternate
// between physics steps (even counts) and character frames, so the mean is of both.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "mesh/mesh.h"
#include "mesh/register_mesh_classes.h"
#include "script/binding/sqrat_class.h"
#include "script/script_globals.h"
#include "script/value_classes.h"
#include "squirrel/squirrel.h"
#include "world3d/terrain_generator.h"
#include "world3d/world.h"

namespace {

float Hills(float x, float y) { return 80.0f * std::sin(x * 0.002f) * std::cos(y * 0.0017f); }

void BM_World3DFrame(benchmark::State& state) {
  RegisterMeshClasses();
  HSQUIRRELVM vm = sq_open(1024);
  Sqrat::DefaultVM = vm;
  Sqrat::RootTable root(vm);
  BindValueClasses(root);
  BindWorld();
  BindCamera();
  BindTime();
  CreateWorld(nullptr);
  World* world = GetWorld();
  TerrainShape ground;
  ground.cellsX = ground.cellsY = 100;  // 20,000 triangles
  ground.cellSize = 100;
  ground.height = &Hills;
  auto terrain = std::unique_ptr<CMeshRoot>(MakeTerrainRoot({MakeTerrainMesh(ground)}));
  const int32_t bodies = int32_t(state.range(0));
  for (int32_t i = 0; i < bodies; ++i) {
    const float x = 500.0f + float(i % 20) * 450.0f, y = 500.0f + float(i / 20) * 900.0f;
    terrain->AppendChild(MakeBoxMesh("rock_dynamic_box", x, y, Hills(x, y) + 200.0f, 30, 30, 30, 0x20 | 0x02));
  }
  if (!world->CreateTerrainFrom(terrain.get())) state.SkipWithError("no terrain");
  world->SetState(0);
  for (int i = 0; i < 120; ++i) UpdateWorld();  // the bodies fall and settle
  int32_t hits = 0;
  for (auto _ : state) {
    UpdateWorld();
    for (int32_t r = 0; r < 100; ++r) {
      NamespaceGlobal::SqVector3 hit, from{float(r) * 97.0f + 50.0f, float(r * 37 % 100) * 99.0f + 50.0f, 2000.0f},
          to{from.x + 40.0f, from.y - 30.0f, -2000.0f};
      hits += world->RayTest(&hit, &from, &to, -1) ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.counters["bodies"] = double(bodies);
  state.counters["triangles"] = 20000;
  state.counters["physicsSteps"] = double(world->physicsSteps);
  ReleaseWorld();
  terrain.reset();
  Sqrat::DefaultVM = nullptr;
  sq_close(vm);
  Sqrat::ForgetClassTypes();
}
BENCHMARK(BM_World3DFrame)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
