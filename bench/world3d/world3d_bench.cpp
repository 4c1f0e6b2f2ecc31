// A game-thread frame of the 3D world: the running update (the object managers, and the
// terrain's MeshController objects of 200 dynamic bodies resting on a generated terrain of
// 20,000 triangles), then 100 ray queries across it; and a frame with
// 50 characters walking over the same hills. Frames alternate
// between physics steps (even counts) and character frames, so the mean is of both.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "mesh/mesh.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/sq_mesh_controller.h"
#include "binding/sqrat_class.h"
#include "script/script_globals.h"
#include "script/value_classes.h"
#include "squirrel/squirrel.h"
#include "support/character_figure.h"
#include "support/game_folder.h"
#include "world3d/character.h"
#include "world3d/character_manager.h"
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
  BindMeshController();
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
    CMesh* rock = MakeBoxMesh("rock_dynamic_box", x, y, Hills(x, y) + 200.0f, 30, 30, 30, 0x20 | 0x02);
    rock->nodeNumber = i + 1;  // a key of its own
    terrain->AppendChild(rock);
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
  // Every rock is a "dynamic" node: a MeshController object the frame moves.
  state.counters["meshControllers"] = double(world->terrain.registry.size());
  state.counters["movedNodes"] = double(world->terrain.transformList.size());
  ReleaseWorld();
  terrain.reset();
  Sqrat::DefaultVM = nullptr;
  sq_close(vm);
  Sqrat::ForgetClassTypes();
}
BENCHMARK(BM_World3DFrame)->Arg(200)->Unit(benchmark::kMillisecond);

// Runs a character's script file from the figure's memory copy with its table as environment.
bool RunWalkerScript(const std::string&, const Sqrat::Object& environment) {
  // Each walker turns back at the edges of its lane.
  static const std::string source =
      "function Init(data) {}"
      "function Update() { if (this.x > 9000.0) this.vx = -4.0; else if (this.x < 1000.0) this.vx = 4.0; }";
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  SQInteger top = sq_gettop(vm);
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "walker", SQTrue));
  if (ok) {
    sq_pushobject(vm, environment.GetObject());
    ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
  }
  sq_settop(vm, top);
  return ok;
}

// A game-thread frame with characters walking over the hills: their update (script callback,
// motion step, root motion), the walker's sweeps in the physics step and the post-physics pass.
void BM_World3DCharacters(benchmark::State& state) {
  RegisterMeshClasses();
  testsupport::GameFolder game("kn_bench_chara_");
  for (auto& [path, bytes] : testsupport::MakeFigureFiles("data/chara/", "walker.mot", "data/chara/walker.nut").files)
    game.Write(path, bytes);
  HSQUIRRELVM vm = sq_open(1024);
  Sqrat::DefaultVM = vm;
  Sqrat::RootTable root(vm);
  BindValueClasses(root);
  BindWorld();
  BindCamera();
  BindTime();
  BindCharacter();
  SetCharacterScriptRunner(&RunWalkerScript);
  CreateWorld(nullptr);
  World* world = GetWorld();
  TerrainShape ground;
  ground.cellsX = ground.cellsY = 100;
  ground.cellSize = 100;
  ground.height = &Hills;
  ground.nodeFlags = 0x22;  // walkable collision
  auto terrain = std::unique_ptr<CMeshRoot>(MakeTerrainRoot({MakeTerrainMesh(ground)}));
  if (!world->CreateTerrainFrom(terrain.get())) state.SkipWithError("no terrain");
  world->SetState(0);
  const int32_t count = int32_t(state.range(0));
  for (int32_t i = 0; i < count; ++i) {
    const float x = 1000.0f + float(i % 10) * 800.0f, y = 500.0f + float(i / 10) * 1800.0f;
    platform::D3DXVECTOR3 at(x, y, Hills(x, y) + 20.0f);
    Character* c = world->characters.CreateCharacter(("walker" + std::to_string(i)).c_str(), "data/chara/walker.mot",
                                                     &at, Sqrat::Object());
    if (!c) {
      state.SkipWithError("no character");
      break;
    }
    c->vVel = platform::D3DXVECTOR3(i % 2 ? 4.0f : -4.0f, 1.0f, 0);
  }
  for (int i = 0; i < 60; ++i) UpdateWorld();  // they land
  for (auto _ : state) UpdateWorld();
  int32_t onGround = 0;
  for (Character* c : world->characters.UpdateList()) onGround += c->groundState == 0 ? 1 : 0;
  state.counters["characters"] = double(world->characters.UpdateList().size());
  state.counters["onGround"] = double(onGround);
  ReleaseWorld();
  terrain.reset();
  Sqrat::DefaultVM = nullptr;
  sq_close(vm);
  Sqrat::ForgetClassTypes();
}
BENCHMARK(BM_World3DCharacters)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
