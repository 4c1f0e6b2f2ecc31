// One frame of a 2D world on the recording backend: N actors spread over a map of four chip
// layers (3,200 × 600 units, closed by walls and a ceiling), playing a four-key motion with
// body, contact and world boxes, moving with sweeps (a quarter of them walking on the ground
// with the step sweep, the others drifting), turning back every 128 frames (an update
// function each), touching each other (contacts reported to a script callback), then the
// world's scene pass drawing the map layers and every actor. Each run times the same
// frames of a freshly made scene, so the figure does not depend on how long it runs. Reports
// the game thread's CPU time per frame, the goal being 2 ms or less for 500 actors, and how it
// grows at 1,000 and 2,000. The map's chip layers carry no arranged chip boxes (their largest
// chip sizes stay unbounded), so they draw all their chips every frame, not only those in view.
// `bench_world2d --checksums` times nothing and prints checksums of the timed frames' results
// at each size instead: a change that keeps them keeps the results bit for bit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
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
#include "world2d/animation_controller.h"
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

// FNV-1a over the bytes of the values given: the checksum of a run's results.
struct Checksum {
  uint64_t value = 1469598103934665603ull;
  void Bytes(const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  }
  template <class T>
  void Add(const T& v) {
    Bytes(&v, sizeof v);
  }
};

Checksum g_contactSum;

const Actor2D* ActorAt(HSQUIRRELVM vm, SQInteger at) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(vm, at, &p, Sqrat::ClassType<Actor2D>::Tag()))) return nullptr;
  return static_cast<const Actor2D*>(p);
}

// NoteContact(a, b, hits): the contact report's actors and hit points go into the checksum.
SQInteger NoteContact(HSQUIRRELVM vm) {
  const Actor2D* a = ActorAt(vm, 2);
  const Actor2D* b = ActorAt(vm, 3);
  g_contactSum.Add(a ? a->id : -1);
  g_contactSum.Add(b ? b->id : -1);
  const SQInteger n = sq_getsize(vm, 4);
  g_contactSum.Add(int64_t(n));
  for (SQInteger i = 0; i < n; ++i) {
    sq_pushinteger(vm, i);
    SQUserPointer p = nullptr;
    if (SQ_SUCCEEDED(sq_get(vm, 4)) && SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &p, nullptr)) && p) {
      const auto* hit = static_cast<const NamespaceGlobal::HitResultInfo*>(p);
      g_contactSum.Add(hit->x), g_contactSum.Add(hit->y), g_contactSum.Add(hit->z), g_contactSum.Add(hit->index);
    }
    sq_pop(vm, 1);
  }
  return 0;
}

// A VM with the 2D world's classes and natives bound, made the default VM.
HSQUIRRELVM OpenWorldVm() {
  HSQUIRRELVM vm = sq_open(1024);
  Sqrat::DefaultVM = vm;
  Sqrat::RootTable root(vm);
  BindValueClasses(root);
  RegisterRootFunction(root, "CreateWorld2D", &CreateWorld2D);
  RegisterRootFunction(root, "ReleaseWorld2D", &ReleaseWorld2D);
  BindWorld2D();
  BindActor2D();
  BindMapManager();
  BindCamera2D();
  return vm;
}

// The scene of n actors in a fresh VM, settled onto the ground; its contact callback counts
// (and, for the checksum, also notes) every actor contact.
class Scene {
 public:
  Scene(int n, bool noteContacts) {
    static BenchData data;
    vm = OpenWorldVm();
    sq_pushroottable(vm);
    sq_pushstring(vm, "NoteContact", -1);
    sq_newclosure(vm, &NoteContact, 0);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    const std::string count = std::to_string(n);
    const std::string callback = noteContacts ? "function(a, b, hits) { ::contacts++; NoteContact(a, b, hits); }"
                                              : "function(a, b, hits) { ::contacts++; }";
    ok = Run(vm, "CreateWorld2D(null); contacts <- 0;"
                 "world2d.CreateAnimationData(\"" + data.animation + "\");"
                 "world2d.CreateMap(\"" + data.map + "\", \"map\");"
                 "world2d.CreateCollisionFromMap(\"ground\", 1); world2d.CreateCollisionFromMap(\"platforms\", 1);"
                 "foreach (l in [\"sky\", \"hills\", \"ground\", \"platforms\"]) world2d.AddRenderLayer(l);"
                 "world2d.AddRenderLayerActor(0);"
                 "world2d.SetHitActorCallbackFunction(" + callback + ");"
                 "turn <- false;"
                 "world2d.SetUpdateFunction(function() { ::turn = world2d.count % 128 == 0; });"
                 "function TurnBack() {\n"
                 "  if (::turn) { vx = -vx; if (stepHeight == 0) vy = -vy; }\n"
                 "  return true;\n"
                 "}\n"
                 "for (local i = 0; i < " + count + "; i++) {"
                 "  local a = world2d.CreateActor(40.0 + (i * 97) % 3100, 40.0 + (i * 61) % 480, 1.0, null, null);"
                 "  a.SetMotion(1, 0); a.SetUpdateFunction(TurnBack);"
                 "  a.collisionMask = 1; a.stepHeight = (i % 4 == 0) ? 4.0 : 0.0;"
                 "  a.callbackGroup = 2; a.callbackMask = 2; a.vx = (i % 2) ? 1.5 : -1.5;"
                 "  a.vy = (i % 4 == 0) ? 2.0 : ((i % 3) ? 0.5 : -0.5);"
                 "}"
                 "world2d.SetState(0);");
    for (int i = 0; i < 30; ++i) UpdateWorld2D();  // settle onto the ground
    calls = platform::GetGfxTestControl(CGraphicsDevice::Instance().device);
  }
  ~Scene() {
    ReleaseWorld2D();
    Sqrat::DefaultVM = nullptr;
    sq_close(vm);
    Sqrat::ForgetClassTypes();
  }
  int64_t Contacts() const { return RootInteger(vm, "contacts"); }

  HSQUIRRELVM vm;
  bool ok = false;
  platform::IGfxTestControl* calls = nullptr;
};

// One frame of update and drawing: the part that is timed (kept out of line, so that a
// profiler can be told to count only it).
[[gnu::noinline]] void Frame() {
  UpdateWorld2D();
  benchmark::DoNotOptimize(RenderWorld2D());
}

void BM_World2DFrame(benchmark::State& state) {
  Scene scene(int(state.range(0)), false);
  if (!scene.ok) state.SkipWithError("the world could not be set up");
  // The recording backend keeps every call it is given: each frame's are dropped untimed, so
  // that frames do not pay for the growing record of all the frames before them.
  const int64_t contactsBefore = scene.Contacts();
  for (auto _ : state) {
    Frame();
    state.PauseTiming();
    if (scene.calls) scene.calls->ClearCalls();
    state.ResumeTiming();
  }
  state.counters["actors"] = double(state.range(0));
  // How many actor contacts the script was told of per frame: the scene's own load.
  if (state.iterations() > 0)
    state.counters["contacts_per_frame"] = double(scene.Contacts() - contactsBefore) / double(state.iterations());
}
// What a frame's drawing does, as far as it reaches the screen: the calls other than state
// changes in their order, and at each draw the draw with every state then in effect (so that a
// state set again to the value it has, or left out because it has it, changes nothing).
void NoteDrawing(const std::vector<platform::GfxCall>& frameCalls, Checksum& sum) {
  static const std::map<std::string, size_t> kKeyArguments = {
      {"SetRenderState", 1},  {"SetTexture", 1},          {"SetTextureStageState", 2},    {"SetSamplerState", 2},
      {"SetStreamSource", 1}, {"SetTransform", 1},        {"SetVertexShaderConstantF", 1}, {"SetPixelShaderConstantF", 1},
      {"SetRenderTarget", 1}, {"SetStreamSourceFreq", 1}};
  std::map<std::vector<double>, std::vector<double>> states;  // (name's id, key arguments) → the other arguments
  std::map<std::string, double> names;
  auto nameId = [&](const std::string& name) {
    // A vertex format and a declaration are one state: the later one is the one in effect.
    const std::string& key = name == "SetFVF" ? std::string("SetVertexDeclaration") : name;
    return names.emplace(key, double(names.size())).first->second;
  };
  for (const platform::GfxCall& call : frameCalls) {
    const bool isState = call.name.compare(0, 3, "Set") == 0;
    if (!isState) {
      sum.Bytes(call.name.data(), call.name.size());
      for (double a : call.args) sum.Add(a);
      if (call.name.compare(0, 4, "Draw") == 0) {
        for (const auto& [key, value] : states) {
          for (double k : key) sum.Add(k);
          for (double v : value) sum.Add(v);
        }
        // Drawing from user memory leaves stream 0 unset.
        if (call.name == "DrawPrimitiveUP") states.erase({nameId("SetStreamSource"), 0.0});
      }
      continue;
    }
    const auto found = kKeyArguments.find(call.name);
    const size_t keys = std::min(found == kKeyArguments.end() ? 0 : found->second, call.args.size());
    std::vector<double> key{nameId(call.name)};
    key.insert(key.end(), call.args.begin(), call.args.begin() + std::ptrdiff_t(keys));
    std::vector<double> value(call.args.begin() + std::ptrdiff_t(keys), call.args.end());
    if (call.name == "SetFVF" || call.name == "SetVertexDeclaration") value.insert(value.begin(), call.name == "SetFVF");
    states[key] = value;
  }
}

// Runs the frames the benchmark times and prints checksums of their results: every actor's
// position, bounds, velocity, hit flags, ground normal, key and drawing matrix after each
// frame; every contact reported to the script (its actors and hit points, in order); and the
// drawing. Two builds with the same checksums gave the same results.
void PrintChecksums(int n, int frames) {
  g_contactSum = Checksum();
  Checksum actors, drawing;
  int64_t contacts = 0;
  {
    Scene scene(n, true);
    if (!scene.ok) {
      std::printf("checksum %d actors: the world could not be set up\n", n);
      return;
    }
    if (scene.calls) scene.calls->ClearCalls();
    const int64_t before = scene.Contacts();
    for (int f = 0; f < frames; ++f) {
      Frame();
      const Actor2DManager& manager = GetWorld2D()->actorManager;
      for (size_t i = 0; i < manager.count; ++i) {
        const Actor2D* a = manager.priorityArray[i];
        actors.Add(a->id);
        for (float v : {a->x, a->y, a->left, a->top, a->right, a->bottom, a->vx, a->vy, a->groundNormal[0],
                        a->groundNormal[1], a->groundNormal[2], a->groundNormal[3]})
          actors.Add(v);
        for (int32_t v : {a->hitLeft, a->hitTop, a->hitRight, a->hitBottom}) actors.Add(v);
        if (const auto* c = dynamic_cast<const AnimationController2D*>(a->controller)) {
          actors.Add(c->key), actors.Add(c->elapsed);
          actors.Add(c->worldMatrix);
        }
      }
      if (scene.calls) {
        NoteDrawing(scene.calls->Calls(), drawing);
        scene.calls->ClearCalls();
      }
    }
    contacts = scene.Contacts() - before;
  }
  std::printf("checksum %d actors, %d frames: actors %016llx contacts %016llx (%lld) drawing %016llx\n", n, frames,
              (unsigned long long)actors.value, (unsigned long long)g_contactSum.value, (long long)contacts,
              (unsigned long long)drawing.value);
}

// Every run times the same 256 frames (two turns of each actor) of a freshly made scene.
BENCHMARK(BM_World2DFrame)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(256)->Unit(benchmark::kMillisecond);

// Releasing a world of n actors: the time of ReleaseWorld2D alone, which should grow
// linearly with n (the goal: 100,000 in under a second). Plain actors (their animation
// controllers from the pools) at 10,000, 40,000 and 100,000; actors playing the four-key motion
// (also hit objects, ghost objects and shapes from the pools, and broadphase handles) at
// 5,000 and 10,000, below the broadphase's handle limit.
void ReleaseWorld(benchmark::State& state, bool withBoxes) {
  const int n = int(state.range(0));
  static BenchData data;
  for (auto _ : state) {
    state.PauseTiming();
    HSQUIRRELVM vm = OpenWorldVm();
    const std::string motion = withBoxes ? ".SetMotion(1, 0)" : "";
    const bool ok = Run(vm, "CreateWorld2D(null);"
                            "world2d.CreateAnimationData(\"" + data.animation + "\");"
                            "for (local i = 0; i < " + std::to_string(n) + "; i++)"
                            "  world2d.CreateActor(40.0 + (i * 97) % 3100, 40.0 + (i * 61) % 480, 1.0, null, null)" +
                            motion + ";"
                            "world2d.SetState(0);");
    if (!ok) state.SkipWithError("the scene did not build");
    UpdateWorld2D();  // the actors' boxes join the collision world
    state.ResumeTiming();
    ReleaseWorld2D();
    state.PauseTiming();
    Sqrat::DefaultVM = nullptr;
    sq_close(vm);
    Sqrat::ForgetClassTypes();
    state.ResumeTiming();
  }
  state.counters["actors"] = n;
}
// Actors the script releases one by one (in the order they were made, the first made
// first), freed by the next update: the update is timed.
void BM_World2DActorsReleasedOneByOne(benchmark::State& state) {
  const int n = int(state.range(0));
  static BenchData data;
  for (auto _ : state) {
    state.PauseTiming();
    HSQUIRRELVM vm = OpenWorldVm();
    bool ok = Run(vm, "CreateWorld2D(null);"
                      "world2d.CreateAnimationData(\"" + data.animation + "\");"
                      "actors <- [];"
                      "for (local i = 0; i < " + std::to_string(n) + "; i++)"
                      "  actors.append(world2d.CreateActor(40.0 + (i * 97) % 3100, 40.0 + (i * 61) % 480, 1.0, null, "
                      "null));"
                      "world2d.SetState(0);");
    UpdateWorld2D();
    ok = ok && Run(vm, "foreach (a in actors) a.Release(); actors = null;");
    if (!ok) state.SkipWithError("the scene did not build");
    state.ResumeTiming();
    UpdateWorld2D();
    state.PauseTiming();
    ReleaseWorld2D();
    Sqrat::DefaultVM = nullptr;
    sq_close(vm);
    Sqrat::ForgetClassTypes();
    state.ResumeTiming();
  }
  state.counters["actors"] = n;
}
BENCHMARK(BM_World2DActorsReleasedOneByOne)->Arg(10000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_World2DRelease(benchmark::State& state) { ReleaseWorld(state, false); }
void BM_World2DReleaseWithBoxes(benchmark::State& state) { ReleaseWorld(state, true); }
BENCHMARK(BM_World2DRelease)->Arg(10000)->Arg(40000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_World2DReleaseWithBoxes)->Arg(5000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// With --checksums the bench prints the checksums of the frames it times, at each size, and
// times nothing.
int main(int argc, char** argv) {
  if (!testsupport::StartProgramDevice(true)) return 1;
  if (argc > 1 && std::string(argv[1]) == "--checksums") {
    for (int n : {500, 1000, 2000}) PrintChecksums(n, 256);
    testsupport::StopProgramDevice(true);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  testsupport::StopProgramDevice(true);
  return 0;
}
