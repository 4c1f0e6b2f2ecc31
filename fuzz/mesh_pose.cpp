// A mesh and its takes posed through a controller: the mesh read and instanced with its
// materials, the take file added and bound, then every take posed at its ends and middle,
// blended into the next and the bounds and skin palettes made, as a mesh chip or a character
// does. The input is the mesh file and the take file, split by fuzzsupport::SplitInput.
#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/take_controller.h"
#include "records_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::CopyBundledGame();
    return fuzzsupport::MeshSetUp();
  }();
  if (!ready) return 0;
  fuzzsupport::ResetReadCodes();
  const fuzzsupport::TwoParts parts = fuzzsupport::SplitInput(data, size);
  const std::string mesh = fuzzsupport::WriteInput("data/fuzz/pose.msh", parts.first, parts.firstSize);
  const std::string take = fuzzsupport::WriteInput("data/fuzz/pose.tak", parts.second, parts.secondSize);
  {
    CMeshRootEx root;
    if (root.LoadFile(mesh.c_str())) {
      CMeshControllerEx controller;
      CTakeController takes;
      if (controller.Create(&root)) {
        controller.LoadMaterials("data/fuzz/");
        if (takes.AddTakeFile(take.c_str())) {
          takes.Build();
          controller.BindTakeController(&takes);
          takes.SetTake("", 0, nullptr, nullptr);
          controller.UpdateWorldMatrix();
          for (int32_t t = 0; t < takes.takeCount && t < 8; ++t) {
            const int32_t length = size_t(t) < takes.takeLengths.size() ? takes.takeLengths[size_t(t)] : 0;
            takes.SetTake(nullptr, t, nullptr, nullptr);
            for (int64_t frame : {int64_t(0), int64_t(length) / 2, int64_t(length) - 1, int64_t(length)})
              PoseMeshAtFrame(controller, takes, uint32_t(frame < 0 ? 0 : frame));
            takes.ChangeTake(nullptr, (t + 1) % takes.takeCount, 4, false);
            takes.mainTrack.weight = 0.5f;
            PoseMesh(controller, takes);
          }
          controller.BindTakeController(nullptr);
        }
        controller.Clear();
      }
    }
  }
  fuzzsupport::ResetReadCodes();
  return 0;
}
