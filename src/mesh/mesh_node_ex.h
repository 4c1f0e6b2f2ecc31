#pragma once
// The engine's transform node and mesh reference: the values of the file version's schema
// in front of the node record.
#include "mesh/mesh_node.h"

class CMeshNodeEx : public CMeshNode {
 public:
  ~CMeshNodeEx() override = default;
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;

  char lodLevel = 0;
};

class CMeshRefEx : public CMeshRef {
 public:
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
};
