#pragma once
// The engine's geometry node: its streams go to device buffers and its level-of-detail level
// becomes a band mask.
#include <cstdint>

#include "mesh/mesh.h"

class CMeshEx : public CMesh {
 public:
  ~CMeshEx() override;
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  // The version-17 values (the band mask back as its level) in front of the plain record.
  bool Write(NamespaceProperty::IByteWriter* stream) override;
  // Indices and positions held in device buffers are read back from them.
  bool WriteBuffers(NamespaceProperty::IByteWriter* stream) override;
  // For a renderable mesh the indices and positions go straight into device buffers; the
  // plain arrays stay empty. Without a device they stay in the arrays.
  bool ReadBuffers(NamespaceProperty::IByteReader* stream, int version) override;
  platform::IDirect3DVertexBuffer9* GetVertexBuffer() override { return vertexBuffer; }
  platform::IDirect3DIndexBuffer9* GetIndexBuffer() override { return indexBuffer; }

  // The band mask of a stored level: bit (level & 31) of one byte (levels 8 and up give 0).
  static char BandMask(char level) { return static_cast<char>(static_cast<uint8_t>(1u << (static_cast<uint8_t>(level) & 31))); }
  // The lowest level whose band mask is mask (8 for the empty mask).
  static char LevelOfBandMask(char mask);

  platform::IDirect3DIndexBuffer9* indexBuffer = nullptr;
  platform::IDirect3DVertexBuffer9* vertexBuffer = nullptr;
  char lodLevel = 0;
  int32_t useFlag = 0;
};
