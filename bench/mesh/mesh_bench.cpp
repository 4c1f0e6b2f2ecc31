// Skinned mesh controllers per frame: 100 instances of a 30-bone mesh, each playing its take
// at its own frame (take evaluation, world matrices and bone palettes), and the refresh of
// their render records; goal 0.5 ms per frame for the update. The memory one instance adds
// (controller, take controller and render records, the shared mesh and take not counted) is
// printed as a counter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/take_controller.h"
#include "property/byte_stream.h"
#include "support/game_folder.h"
#include "support/mesh_builder.h"

namespace {
std::atomic<size_t> allocatedBytes{0};
}  // namespace

void* operator new(size_t size) {
  allocatedBytes += size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  allocatedBytes += size;
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
// These replace the global allocation functions, so freeing what operator new took from malloc
// is the matching release (the compiler's check does not know that).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace testsupport;

constexpr int kBones = 30;
constexpr int kControllers = 100;

struct Instance {
  CMeshControllerEx mesh;
  CTakeController takes;
};

// The shared mesh (read without a device: its streams stay in memory) and take (loaded once
// through the take manager), and the instances over them.
struct Scene {
  GameFolder folder{"kn_meshbench_"};
  std::unique_ptr<CMeshRootEx> root;
  std::vector<std::unique_ptr<Instance>> instances;
  size_t bytesPerInstance = 0;

  Scene() {
    RegisterMeshClasses();
    MeshFileShape shape;
    shape.meshes[0].bones = kBones;
    const std::vector<uint8_t> bytes = MeshFile(shape);
    NamespaceProperty::CMemoryReader reader(bytes);
    uint32_t version = 0;
    NamespaceProperty::ReadU32(reader, version);
    root.reset(dynamic_cast<CMeshRootEx*>(CreateMeshObject<CMeshNode>(kClsidMeshRoot)));
    root->Read(&reader, int(version));
    ChainTake wave{"wave", 1000, {}};
    for (int b = 0; b < kBones; ++b) wave.angles.push_back({{0, 0.0f}, {500, 10.0f}, {1000, -10.0f}});
    std::unique_ptr<CTake> take(MakeChainTake(kBones, 1.0f, {wave}));
    folder.Write("data/wave.tak", TakeFile(*take));
    for (int i = 0; i < kControllers; ++i) {
      const size_t before = allocatedBytes;
      auto instance = std::make_unique<Instance>();
      instance->mesh.Create(root.get());
      instance->takes.AddTakeFile("data/wave.tak");
      instance->takes.Build();
      instance->mesh.BindTakeController(&instance->takes);
      instance->takes.SetTake(nullptr, 0, nullptr, nullptr);
      instance->mesh.RenderTree();
      if (i == 1) bytesPerInstance = allocatedBytes - before;
      instances.push_back(std::move(instance));
    }
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_UpdateSkinnedControllers(benchmark::State& state) {
  Scene& scene = TheScene();
  uint32_t frame = 0;
  for (auto _ : state) {
    frame = (frame + 16) % 1000;
    for (size_t i = 0; i < scene.instances.size(); ++i) {
      Instance& instance = *scene.instances[i];
      PoseMeshAtFrame(instance.mesh, instance.takes, (frame + uint32_t(i) * 7) % 1000);
    }
    benchmark::ClobberMemory();
  }
  state.counters["controllers"] = double(scene.instances.size());
  state.counters["bones"] = kBones;
  state.counters["bytes_per_controller"] = double(scene.bytesPerInstance);
}
BENCHMARK(BM_UpdateSkinnedControllers)->Unit(benchmark::kMicrosecond);

void BM_RefreshRenderRecords(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) {
    for (auto& instance : scene.instances) benchmark::DoNotOptimize(instance->mesh.RenderTree());
    benchmark::ClobberMemory();
  }
  state.counters["controllers"] = double(scene.instances.size());
}
BENCHMARK(BM_RefreshRenderRecords)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
