// Mesh schema files (data/index): the first byte picks the class and version whose file the
// input is, the schema is read as the program's start-up reads it, and then meshes and a
// material of that version are read through it.
#include "mesh/material_ex.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/mesh_test_support.h"
#include "property/byte_stream.h"
#include "records_support.h"

namespace {

using namespace NamespaceProperty;

// The schema object a mode picks and the mesh version read through it.
struct Target {
  CUserDataBase* object;
  int version;
};

Target Pick(uint8_t mode) {
  MeshSchemaObjects& s = MeshSchemas();
  const int perClass = kMeshSchemaVersions;
  const int m = mode % (4 * perClass + 4);
  if (m < 4 * perClass) {
    const int i = m % perClass;
    CUserDataBase* objects[] = {&s.mesh[i], &s.ref[i], &s.root[i], &s.node[i]};
    return {objects[m / perClass], kMeshSchemaFirstVersion + i};
  }
  CUserDataBase* late[] = {&s.attribute, &s.layer, &s.skin, &s.material};
  return {late[m - 4 * perClass], 17};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::CopyBundledGame();
    return fuzzsupport::MeshSetUp();
  }();
  if (!ready || size < 1) return 0;
  fuzzsupport::ResetReadCodes();
  const Target target = Pick(data[0]);
  CMemoryReader schema(data + 1, uint32_t(size - 1));
  if (target.object->ReadSchema(&schema)) {
    meshtest::MeshParts parts;
    parts.skins = 1;
    parts.shapes = 1;
    const std::vector<uint8_t> mesh = meshtest::SimpleMeshFile(target.version, parts);
    fuzzsupport::WriteInput("fuzz.msh", mesh.data(), mesh.size());
    for (const char* name : {"fuzz.msh", "data/map/streamer.msh", "data/chara/zeentik_a.msh"}) {
      CMeshRootEx root;
      root.LoadFile(name);
    }
    CMaterialEx material;
    material.LoadFile("data/map/streamer.mat");
  }
  fuzzsupport::ResetReadCodes();
  return 0;
}
