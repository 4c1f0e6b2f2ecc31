#pragma once
// The engine's transform node and mesh reference: the values of the file version's schema
// in front of the node record; written the same way (as a version-17 file).
#include "mesh/mesh_node.h"

namespace NamespaceProperty {
struct CurrentMeshSchemas;
}
// The schema objects of the version that the engine classes write (17).
const NamespaceProperty::CurrentMeshSchemas& MeshWriteSchemas();

class CMeshNodeEx : public CMeshNode {
 public:
  ~CMeshNodeEx() override = default;
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  bool Write(NamespaceProperty::IByteWriter* stream) override;

  char lodLevel = 0;
};

class CMeshRefEx : public CMeshRef {
 public:
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  bool Write(NamespaceProperty::IByteWriter* stream) override;
};
