#pragma once
// A geometry node and its sub-records: draw subsets, vertex-stream layers, skins and shapes.
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/mesh_node.h"
#include "platform/gfx/d3d9.h"
#include "property/curve_element.h"

// One draw subset: an indexed triangle list with base vertex 0 and its materials.
class CAttribute {
 public:
  virtual ~CAttribute() = default;
  virtual bool Read(NamespaceProperty::IByteReader* stream, int version);
  virtual bool Write(NamespaceProperty::IByteWriter* stream);

  int32_t startIndex = 0;
  int32_t minVertexIndex = 0;
  int32_t vertexCount = 0;
  int32_t primitiveCount = 0;
  // The first entry indexes the mesh's material names.
  std::vector<int32_t> materialIndices;
};

// One set of per-vertex streams.
class ILayer {
 public:
  virtual bool Read(NamespaceProperty::IByteReader* stream, int version) = 0;
  virtual bool Write(NamespaceProperty::IByteWriter* stream) = 0;
  virtual bool ReadStreams(NamespaceProperty::IByteReader* stream, int version) = 0;
  virtual bool WriteStreams(NamespaceProperty::IByteWriter* stream) = 0;
  virtual ~ILayer() = default;
  virtual platform::IDirect3DVertexBuffer9* GetStream12Buffer() = 0;
  virtual platform::IDirect3DVertexBuffer9* GetStream8Buffer() = 0;
  virtual platform::IDirect3DVertexBuffer9* GetStream4Buffer() = 0;
};

class CLayer : public ILayer {
 public:
  bool Read(NamespaceProperty::IByteReader* stream, int version) override { return ReadStreams(stream, version); }
  bool Write(NamespaceProperty::IByteWriter* stream) override { return WriteStreams(stream); }
  // Normals (12 bytes), texture coordinates (8) and, after version 10, colours (4).
  bool ReadStreams(NamespaceProperty::IByteReader* stream, int version) override;
  bool WriteStreams(NamespaceProperty::IByteWriter* stream) override;
  platform::IDirect3DVertexBuffer9* GetStream12Buffer() override { return nullptr; }
  platform::IDirect3DVertexBuffer9* GetStream8Buffer() override { return nullptr; }
  platform::IDirect3DVertexBuffer9* GetStream4Buffer() override { return nullptr; }

  uint32_t normalCount = 0;
  std::vector<platform::D3DXVECTOR3> normals;
  uint32_t texCoordCount = 0;
  std::vector<platform::D3DXVECTOR2> texCoords;
  uint32_t colourCount = 0;
  std::vector<uint32_t> colours;  // Direct3D colours
};

// Per-vertex blend weights and the bones they refer to.
class CSkin {
 public:
  // Stored weights of one vertex: three floats, then four blend indices.
  struct Weight {
    float blend[3] = {0, 0, 0};
    uint8_t indices[4] = {0, 0, 0, 0};
  };
  // Skins bind at most this many bones; a larger skin is reported (and read all the same).
  static constexpr uint32_t kMaxBones = 39;

  virtual ~CSkin() = default;
  virtual bool Read(NamespaceProperty::IByteReader* stream, int version);
  virtual bool Write(NamespaceProperty::IByteWriter* stream);
  virtual bool ReadWeights(NamespaceProperty::IByteReader* stream, int version);
  virtual bool WriteWeights(NamespaceProperty::IByteWriter* stream);
  virtual platform::IDirect3DVertexBuffer9* GetWeightBuffer() { return nullptr; }

  uint32_t weightCount = 0;
  std::vector<Weight> weights;
  uint32_t boneCount = 0;
  std::vector<std::string> boneNames;
  std::vector<platform::D3DXMATRIX> boneOffsets;

 protected:
  bool ReadBones(NamespaceProperty::IByteReader& stream);
};

// A point set with a weight curve.
class CShape {
 public:
  virtual ~CShape() = default;
  virtual bool Read(NamespaceProperty::IByteReader* stream, int version);
  virtual bool Write(NamespaceProperty::IByteWriter* stream);
  virtual bool ReadPoints(NamespaceProperty::IByteReader* stream, int version);
  virtual bool WritePoints(NamespaceProperty::IByteWriter* stream);

  uint32_t pointCount = 0;
  std::vector<platform::D3DXVECTOR3> pointsA;
  std::vector<platform::D3DXVECTOR3> pointsB;
  NamespaceProperty::TCurveKey<float> weightCurve;
};

// A geometry node.
class CMesh : public CMeshNode {
 public:
  ~CMesh() override;
  int32_t GetClassId() const override { return kClsidMeshData; }
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  bool Write(NamespaceProperty::IByteWriter* stream) override;
  // The index count and indices, then the vertex count and positions.
  virtual bool ReadBuffers(NamespaceProperty::IByteReader* stream, int version);
  virtual bool WriteBuffers(NamespaceProperty::IByteWriter* stream);
  virtual platform::IDirect3DVertexBuffer9* GetVertexBuffer() { return nullptr; }
  virtual platform::IDirect3DIndexBuffer9* GetIndexBuffer() { return nullptr; }

  // The eight corners of the box, in the order the drawing code tests them.
  void ComputeBoxCorners();
  // Every index names one of the positions read with them (a line on stderr names the first
  // that does not): collision and navigation index the positions with them unchecked.
  bool IndicesInRange() const;

  uint8_t renderable = 0;
  platform::D3DXVECTOR3 boxMin, boxMax;
  platform::D3DXVECTOR3 boxCorners[8];
  platform::D3DXVECTOR3 sphereCentre;
  float sphereRadius = 0;
  uint32_t indexCount = 0;
  std::vector<uint32_t> indices;  // stored as 16 bits when indexCount ≤ 0xFFFF
  uint32_t vertexCount = 0;
  std::vector<platform::D3DXVECTOR3> positions;
  uint32_t auxVectorCount = 0;
  std::vector<platform::D3DXVECTOR3> auxVectors;
  std::vector<std::string> materialNames;
  std::vector<CAttribute*> attributes;
  std::vector<ILayer*> layers;
  std::vector<CSkin*> skins;
  std::vector<CShape*> shapes;
  // One collision attribute byte per triangle, built by the 3D world on first use (empty
  // before) and shared by every user of the mesh.
  std::vector<uint8_t> triangleAttributes;
};
