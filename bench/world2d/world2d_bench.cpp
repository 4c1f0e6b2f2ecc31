// One frame of a 2D world on the recording backend: N actors spread over a map of four chip
// layers (3,200 × 600 units, closed by walls and a ceiling), playing a four-key motion with
// body, contact and world boxes, moving with sweeps (a quarter of them walking on the ground
// with the step sweep, the others drifting), turning back every 128 frames (an update
// function each), touching each other (contacts reported to a script callback), then the
// world's scene pass drawing the map layers and the actors in view. Each run times the same
// frames of a freshly made scene, so the figure does not depend on how long it runs. Reports
// the game thread's CPU time per frame, the goal being 2 ms or less for 500 actors, and how it
// grows at 1,000 and 2,000.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "render/render_fixtures.h"
#include "script/script_globals.h"
#include "script/value_classes.h"
#include "squirrel/squirrel.h"
#include "support/animation_file_writer.h"
#include "support/map_builders.h"
#include "support/program_device.h"
#include "world2d/actor_2d.h"
#include "world2d/camera_2d.h"
#include "world2d/map_manager.h"
#include "world2d/world_2d.h"

namespace {

bool Run(HSQUIRRELVM vm, const std::string& source) {
  SQInteger top = sq_gettop(vm);
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "bench", SQTrue));
  if (ok) {
    sq_pushroottable(vm);
    ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
  }
  sq_settop(vm, top);
  return ok;
}

int64_t RootInteger(HSQUIRRELVM vm, const char* name) {
  SQInteger top = sq_gettop(vm), value = 0;
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  if (SQ_SUCCEEDED(sq_get(vm, -2))) sq_getinteger(vm, -1, &value);
  sq_settop(vm, top);
  return value;
}

// The map: a sky of big chips, hills, a ground of two rows with low walls, a wall at each end
// and a ceiling, and platforms, over 3,200 units; the motion: four keys of 16×16 with all three kinds of boxes.
struct BenchData {
  rendertest::TempFolder folder;
  std::string map, animation;
  BenchData() {
    const std::string tiles =
        folder.Write("tiles.bmp", rendertest::MakeBmp(128, 32, 32, std::vector<uint32_t>(128 * 32, 0xFF808040)));
    const std::string chips = folder.Write(
        "map.chp", testsupport::ChipFile({{1, 1, 0, 0, 32, 32, 0, 0, 0, 32, 32},
                                          {2, 1, 32, 0, 32, 12, 5, 0, 0, 32, 12},
                                          {3, 1, 64, 0, 64, 32}},
                                         {{1, tiles}}));
    using testsupport::PlacedChip;
    std::vector<PlacedChip> sky, hills, ground, platforms;
    for (int i = 0; i < 100; ++i) {
      sky.push_back({3, i * 64, (i * 37) % 200});
      hills.push_back({3, i * 64, 480});
      ground.push_back({1, i * 32, 536});
      ground.push_back({1, i * 32, 568});
      if (i % 10 == 0) ground.push_back({1, i * 32, 504});
      if (i % 4 == 0) platforms.push_back({2, i * 32, 420});
      ground.push_back({1, i * 32, -32});
    }
    for (int row = 0; row < 17; ++row) {
      ground.push_back({1, -32, row * 32});
      ground.push_back({1, 3200, row * 32});
    }
    map = folder.Write("map.act", testsupport::MapActFile(chips, {{.name = "sky", .chips = sky},
                                                                   {.name = "hills", .chips = hills},
                                                                   {.name = "ground", .chips = ground},
                                                                   {.name = "platforms", .chips = platforms}}));
    world2dtest::TakeRecord walk;
    walk.loop = true;
    for (int k = 0; k < 4; ++k) {
      world2dtest::KeyRecord key;
      key.srcX = int16_t(k * 16), key.width = 16, key.height = 16, key.pivotX = 8, key.pivotY = 16;
      key.duration = 4;
      key.hasBody = true;
      key.body = {-8, -16, 7, -1};
      key.contactBoxes = {{-8, -16, 7, -1}};
      key.worldBoxes = {{-6, -14, 5, -1}};
      walk.keys.push_back(key);
    }
    world2dtest::AnimationFileWriter file;
    file.Texture("tiles.bmp").Motion(1, walk);
    animation = folder.Write("walk.anm", file.Bytes());
  }
};

void BM_World2DFrame(benchmark::State& state) {
  static BenchData data;
  HSQUIRRELVM vm = sq_open(1024);
  Sqrat::DefaultVM = vm;
  {
    Sqrat::RootTable root(vm);
    BindValueClasses(root);
    RegisterRootFunction(root, "CreateWorld2D", &CreateWorld2D);
    RegisterRootFunction(root, "ReleaseWorld2D", &ReleaseWorld2D);
    BindWorld2D();
    BindActor2D();
    BindMapManager();
    BindCamera2D();
    const std::string n = std::to_string(state.range(0));
    const bool ok = Run(vm, "CreateWorld2D(null); contacts <- 0;"
                            "world2d.CreateAnimationData(\"" + data.animation + "\");"
                            "world2d.CreateMap(\"" + data.map + "\", \"map\");"
                            "world2d.CreateCollisionFromMap(\"ground\", 1); world2d.CreateCollisionFromMap(\"platforms\", 1);"
                            "foreach (l in [\"sky\", \"hills\", \"ground\", \"platforms\"]) world2d.AddRenderLayer(l);"
                            "world2d.AddRenderLayerActor(0);"
                            "world2d.SetHitActorCallbackFunction(function(a, b, hits) { ::contacts++; });"
                            "turn <- false;"
                            "world2d.SetUpdateFunction(function() { ::turn = world2d.count % 128 == 0; });"
                            "function TurnBack() {\n"
                            "  if (::turn) { vx = -vx; if (stepHeight == 0) vy = -vy; }\n"
                            "  return true;\n"
                            "}\n"
                            "for (local i = 0; i < " + n + "; i++) {"
                            "  local a = world2d.CreateActor(40.0 + (i * 97) % 3100, 40.0 + (i * 61) % 480, 1.0, null, null);"
                            "  a.SetMotion(1, 0); a.SetUpdateFunction(TurnBack);"
                            "  a.collisionMask = 1; a.stepHeight = (i % 4 == 0) ? 4.0 : 0.0;"
                            "  a.callbackGroup = 2; a.callbackMask = 2; a.vx = (i % 2) ? 1.5 : -1.5;"
                            "  a.vy = (i % 4 == 0) ? 2.0 : ((i % 3) ? 0.5 : -0.5);"
                            "}"
                            "world2d.SetState(0);");
    if (!ok) state.SkipWithError("the world could not be set up");
    for (int i = 0; i < 30; ++i) UpdateWorld2D();  // settle onto the ground
  }
  // The recording backend keeps every call it is given: each frame's are dropped untimed, so
  // that frames do not pay for the growing record of all the frames before them.
  const int64_t contactsBefore = RootInteger(vm, "contacts");
  platform::IGfxTestControl* calls = platform::GetGfxTestControl(CGraphicsDevice::Instance().device);
  for (auto _ : state) {
    UpdateWorld2D();
    benchmark::DoNotOptimize(RenderWorld2D());
    state.PauseTiming();
    if (calls) calls->ClearCalls();
    state.ResumeTiming();
  }
  state.counters["actors"] = double(state.range(0));
  // How many actor contacts the script was told of per frame: the scene's own load.
  if (state.iterations() > 0)
    state.counters["contacts_per_frame"] =
        double(RootInteger(vm, "contacts") - contactsBefore) / double(state.iterations());
  ReleaseWorld2D();
  Sqrat::DefaultVM = nullptr;
  sq_close(vm);
  Sqrat::ForgetClassTypes();
}
// Every run times the same 256 frames (two turns of each actor) of a freshly made scene.
BENCHMARK(BM_World2DFrame)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::StartProgramDevice(true)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  testsupport::StopProgramDevice(true);
  return 0;
}
