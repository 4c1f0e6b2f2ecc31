#include <gtest/gtest.h>

#include <random>

#include "mesh/material_ex.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/motion_data.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/take.h"
#include "mesh_test_support.h"
#include "platform/system.h"
#include "property/mesh_schemas.h"

namespace {

using namespace meshtest;
using NamespaceProperty::CMemoryReader;

// Files with bytes overwritten at random places are read to a result without touching
// memory they do not own (checked by the sanitizer build).
TEST(CorruptFiles, RandomlyDamagedFilesReadToAResult) {
  RegisterMeshClasses();
  ScopedRecordingDevice device;
  platform::ScopedMessageBoxRecorder boxes;  // damaged schema tables name unknown classes
  MeshSpec spec;
  spec.skins = 1;
  spec.shapes = 1;
  const std::vector<uint8_t> mesh = SimpleMeshFile(17, spec);
  std::mt19937 random(12345);
  int accepted = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> damaged = mesh;
    for (int k = 0; k < 3; ++k) damaged[4 + random() % (damaged.size() - 4)] = uint8_t(random());
    CMemoryReader reader(damaged);
    CMeshRootEx root;
    accepted += root.Read(&reader, 17) ? 1 : 0;
    // A damaged schema table may change the schemas of the version.
    auto& s = NamespaceProperty::MeshSchemas();
    for (int i = 0; i < NamespaceProperty::kMeshSchemaVersions; ++i)
      s.root[i].ResetReadCodes(), s.mesh[i].ResetReadCodes(), s.node[i].ResetReadCodes(), s.ref[i].ResetReadCodes();
  }
  EXPECT_LT(accepted, 400);
}

}  // namespace
