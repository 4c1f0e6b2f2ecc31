#pragma once
// The engine's mesh root: reads the file's schema table and its level-of-detail distances,
// then computes the bounding sphere and the band mask of the whole tree.
#include <cstdint>

#include "mesh/mesh_node.h"

class CMeshRootEx : public CMeshRoot {
 public:
  ~CMeshRootEx() override = default;
  // False also for a version without schema objects (above 18).
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  // Writes the record as Read reads a version-17 file: an empty schema table, the distances
  // as stored (before the scaling) and the node fields, the children in their engine layout.
  bool Write(NamespaceProperty::IByteWriter* stream) override;
  // Scales the distances, computes maxLodMask and the bound sphere over the renderable meshes
  // of the tree, and makes an open first band reach to the largest float.
  void ComputeBounds();

  platform::D3DXVECTOR3 boundCentre;
  float boundRadius = -1;
  int32_t maxLodMask = 0;
  float lodNear0 = 0, lodNear1 = 0, lodNear2 = 0;
  float lodFar0 = 0, lodFar1 = 0, lodFar2 = 0;
};
