#pragma once
// The engine's sub-records of a geometry node: property values by file version in front of
// each record, and the vertex streams in device buffers. Each writes the values of a
// version-17 file in front of its plain record, so that its reader takes the record back.
#include "mesh/mesh.h"

class CAttributeEx : public CAttribute {
 public:
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  bool Write(NamespaceProperty::IByteWriter* stream) override;
};

class CLayerEx : public CLayer {
 public:
  ~CLayerEx() override;
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  bool Write(NamespaceProperty::IByteWriter* stream) override;
  bool ReadStreams(NamespaceProperty::IByteReader* stream, int version) override;
  // Streams held in device buffers are read back from them.
  bool WriteStreams(NamespaceProperty::IByteWriter* stream) override;
  platform::IDirect3DVertexBuffer9* GetStream12Buffer() override { return normalBuffer; }
  platform::IDirect3DVertexBuffer9* GetStream8Buffer() override { return texCoordBuffer; }
  platform::IDirect3DVertexBuffer9* GetStream4Buffer() override { return colourBuffer; }

  platform::IDirect3DVertexBuffer9* normalBuffer = nullptr;
  platform::IDirect3DVertexBuffer9* texCoordBuffer = nullptr;
  platform::IDirect3DVertexBuffer9* colourBuffer = nullptr;
};

class CSkinEx : public CSkin {
 public:
  ~CSkinEx() override;
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  bool Write(NamespaceProperty::IByteWriter* stream) override;
  bool ReadWeights(NamespaceProperty::IByteReader* stream, int version) override;
  bool WriteWeights(NamespaceProperty::IByteWriter* stream) override;
  platform::IDirect3DVertexBuffer9* GetWeightBuffer() override { return weightBuffer; }

  platform::IDirect3DVertexBuffer9* weightBuffer = nullptr;
};

class CShapeEx : public CShape {
 public:
  ~CShapeEx() override = default;
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  bool Write(NamespaceProperty::IByteWriter* stream) override;
};
