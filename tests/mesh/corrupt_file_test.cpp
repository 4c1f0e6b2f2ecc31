#include <gtest/gtest.h>

#include "mesh/mesh_root_ex.h"
#include "mesh/register_mesh_classes.h"
#include "mesh_test_support.h"
#include "platform/system.h"
#include "mesh/mesh_schemas.h"

namespace {

using namespace meshtest;
using NamespaceProperty::CMemoryReader;

// Files with bytes overwritten at random places are read to a result without touching
// memory they do not own (checked by the sanitizer build).
TEST(CorruptFiles, RandomlyDamagedFilesReadToAResult) {
  RegisterMeshClasses();
  ScopedRecordingDevice device;
  platform::ScopedMessageBoxRecorder boxes;  // damaged schema tables name unknown classes
  MeshParts parts;
  parts.skins = 1;
  parts.shapes = 1;
  const int accepted = CountAcceptedDamaged(SimpleMeshFile(17, parts), 4, 400, [](const std::vector<uint8_t>& damaged) {
    CMemoryReader reader(damaged);
    CMeshRootEx root;
    const bool ok = root.Read(&reader, 17);
    // A damaged schema table may change the schemas of the version.
    auto& s = NamespaceProperty::MeshSchemas();
    for (int i = 0; i < NamespaceProperty::kMeshSchemaVersions; ++i)
      s.root[i].ResetReadCodes(), s.mesh[i].ResetReadCodes(), s.node[i].ResetReadCodes(), s.ref[i].ResetReadCodes();
    return ok;
  });
  EXPECT_LT(accepted, 400);
}

}  // namespace
