// Mesh files: the tree, the geometry and its schema tables.
#include "mesh/mesh_root_ex.h"
#include "records_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::LoadRecordFile("x.msh", data, size, [](const std::string& name) {
    CMeshRootEx root;
    root.LoadFile(name.c_str());
  });
}
