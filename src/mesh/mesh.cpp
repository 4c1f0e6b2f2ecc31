/*
 * Reads and writes a geometry node with its subsets, layers, skins and shapes as one sequential
 * record. CMesh::Read takes bounds, buffers, auxiliary vectors and material names, then four
 * counted lists of sub-records and the node fields; CMesh::Write puts them out in the same order.
 * Sub-records come from the mesh factory and belong to the mesh, which deletes them. Record and
 * name counts are checked against the bytes left before their lists are sized, and the indices are
 * checked against the positions last, once everything is read.
 */
#include "mesh/mesh.h"

#include <cstdio>

#include "mesh/mesh_buffers.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_stream.h"
#include "platform/system.h"

using namespace NamespaceProperty;

namespace {

// Reads a u32 count and that many records made through the factory of classId; each record
// holds at least minBytes. The records read so far stay in the list on failure.
template <class B>
bool ReadRecords(IByteReader& stream, int version, int classId, uint32_t minBytes, std::vector<B*>& records) {
  uint32_t count;
  // Dividing the bytes left by the smallest record bounds the count without overflow: with 100
  // bytes left and minBytes 20, a count of 6 is refused before memory is reserved.
  if (!ReadU32(stream, count) || count > stream.Remaining() / minBytes) return false;
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    B* record = CreateMeshObject<B>(classId);
    if (!record) return false;
    // Listed before it is read, so a record whose read fails is still deleted with the mesh.
    records.push_back(record);
    if (!record->Read(&stream, version)) return false;
  }
  return true;
}

template <class B>
bool WriteRecords(IByteWriter& stream, const std::vector<B*>& records) {
  bool ok = WriteU32(stream, static_cast<uint32_t>(records.size()));
  // After the first failed write the remaining records are skipped.
  for (B* record : records) ok = ok && record->Write(&stream);
  return ok;
}

template <class B>
void DeleteRecords(std::vector<B*>& records) {
  for (B* record : records) delete record;
  records.clear();
}

bool ReadIndices(IByteReader& stream, uint32_t count, std::vector<uint32_t>& indices) {
  // The width follows from the number of indices, not their values: up to 0xFFFF indices take two
  // bytes each, more take four.
  const uint32_t width = mesh_io::IndexWidth(count);
  std::vector<uint8_t> bytes;
  if (!mesh_io::ReadBlock(stream, count, width, bytes)) return false;
  indices.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes.data() + size_t(i) * width;
    // Bytes are joined low first, so 34 12 gives 0x1234. The top byte is widened to unsigned
    // before the shift, since a set high bit would overflow a signed int.
    indices[i] = width == 2 ? uint32_t(p[0] | (p[1] << 8)) : uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
  }
  return true;
}

}  // namespace

// ---- CAttribute

bool CAttribute::Read(IByteReader* stream, int /*version*/) {
  return stream && ReadI32(*stream, startIndex) && ReadI32(*stream, minVertexIndex) && ReadI32(*stream, vertexCount) &&
         ReadI32(*stream, primitiveCount) && mesh_io::ReadCountedElements(*stream, materialIndices);
}

bool CAttribute::Write(IByteWriter* stream) {
  return stream && WriteI32(*stream, startIndex) && WriteI32(*stream, minVertexIndex) && WriteI32(*stream, vertexCount) &&
         WriteI32(*stream, primitiveCount) && mesh_io::WriteCountedElements(*stream, materialIndices);
}

// ---- CLayer

bool CLayer::ReadStreams(IByteReader* stream, int version) {
  if (!stream || !mesh_io::ReadCountedElements(*stream, normals) || !mesh_io::ReadCountedElements(*stream, texCoords))
    return false;
  // Records up to version 10 have no colours; clearing keeps those of an earlier read from
  // staying.
  colours.clear();
  if (version > 10 && !mesh_io::ReadCountedElements(*stream, colours)) return false;
  normalCount = static_cast<uint32_t>(normals.size());
  texCoordCount = static_cast<uint32_t>(texCoords.size());
  colourCount = static_cast<uint32_t>(colours.size());
  return true;
}

// The colour list is written even when it is empty, so the output has to be read back as a version
// above 10.
bool CLayer::WriteStreams(IByteWriter* stream) {
  return stream && mesh_io::WriteCountedElements(*stream, normals) && mesh_io::WriteCountedElements(*stream, texCoords) &&
         mesh_io::WriteCountedElements(*stream, colours);
}

// ---- CSkin

bool CSkin::Read(IByteReader* stream, int version) { return stream && ReadWeights(stream, version) && ReadBones(*stream); }

bool CSkin::Write(IByteWriter* stream) {
  if (!stream || !WriteWeights(stream) || !WriteU32(*stream, static_cast<uint32_t>(boneNames.size()))) return false;
  bool ok = true;
  // A bone without an offset gets a default matrix, so each name is still followed by one.
  for (size_t i = 0; ok && i < boneNames.size(); ++i)
    ok = WritePrefixedString(*stream, boneNames[i]) &&
         mesh_io::WriteMatrix(*stream, i < boneOffsets.size() ? boneOffsets[i] : platform::D3DXMATRIX());
  return ok;
}

bool CSkin::ReadWeights(IByteReader* stream, int /*version*/) {
  uint32_t count;
  std::vector<uint8_t> bytes;
  if (!stream || !ReadU32(*stream, count) || !mesh_io::ReadBlock(*stream, count, 16, bytes)) return false;
  weights.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes.data() + size_t(i) * 16;
    // A 16-byte record holds three blend floats, then four index bytes; the floats are copied in
    // the machine's own byte order.
    std::memcpy(weights[i].blend, p, 12);
    std::memcpy(weights[i].indices, p + 12, 4);
  }
  weightCount = count;
  return true;
}

bool CSkin::WriteWeights(IByteWriter* stream) {
  if (!stream || !WriteU32(*stream, static_cast<uint32_t>(weights.size()))) return false;
  bool ok = true;
  for (const Weight& w : weights) {
    for (float f : w.blend) ok = WriteF32(*stream, f) && ok;
    ok = stream->Write(w.indices, 4) && ok;
  }
  return ok;
}

bool CSkin::ReadBones(IByteReader& stream) {
  uint32_t count;
  // A bone holds its name's length and its matrix.
  if (!ReadU32(stream, count) || count > stream.Remaining() / 68) return false;
  if (count > kMaxBones) platform::MessageBox("", "", platform::kMbOk);
  boneNames.assign(count, {});
  boneOffsets.assign(count, platform::D3DXMATRIX());
  for (uint32_t i = 0; i < count; ++i)
    if (!ReadPrefixedString(stream, boneNames[i]) || !mesh_io::ReadMatrix(stream, boneOffsets[i])) return false;
  // Reached only when every bone was read; on failure the count keeps its old value although the
  // lists may already be resized.
  boneCount = count;
  return true;
}

// ---- CShape

bool CShape::Read(IByteReader* stream, int version) {
  return stream && ReadPoints(stream, version) && ReadCurveKeyBlock(*stream, weightCurve);
}

bool CShape::Write(IByteWriter* stream) {
  return stream && WritePoints(stream) && WriteCurveKeyBlock(*stream, weightCurve);
}

bool CShape::ReadPoints(IByteReader* stream, int /*version*/) {
  uint32_t count;
  // Each point takes two 12-byte vectors, hence 24; all of pointsA comes before all of pointsB.
  if (!stream || !ReadU32(*stream, count) || count > stream->Remaining() / 24) return false;
  if (!mesh_io::ReadElements(*stream, count, pointsA) || !mesh_io::ReadElements(*stream, count, pointsB)) return false;
  pointCount = count;
  return true;
}

bool CShape::WritePoints(IByteWriter* stream) {
  if (!stream || !WriteU32(*stream, static_cast<uint32_t>(pointsA.size()))) return false;
  std::vector<platform::D3DXVECTOR3> b = pointsB;
  // One count covers both lists, so pointsB is cut or padded to the length of pointsA, in a copy
  // that leaves the shape unchanged.
  b.resize(pointsA.size());
  return mesh_io::WriteElements(*stream, pointsA) && mesh_io::WriteElements(*stream, b);
}

// ---- CMesh

CMesh::~CMesh() {
  DeleteRecords(attributes);
  DeleteRecords(layers);
  DeleteRecords(skins);
  DeleteRecords(shapes);
}

void CMesh::ComputeBoxCorners() {
  // Corners 0 and 1 are the two extremes and the others mix them. For a box from (0,0,0) to
  // (1,2,3), corner 2 is (0,0,3) and corner 7 is (1,2,0).
  const platform::D3DXVECTOR3 &a = boxMin, &b = boxMax;
  boxCorners[0] = {a.x, a.y, a.z};
  boxCorners[1] = {b.x, b.y, b.z};
  boxCorners[2] = {a.x, a.y, b.z};
  boxCorners[3] = {a.x, b.y, a.z};
  boxCorners[4] = {a.x, b.y, b.z};
  boxCorners[5] = {b.x, a.y, a.z};
  boxCorners[6] = {b.x, a.y, b.z};
  boxCorners[7] = {b.x, b.y, a.z};
}

bool CMesh::Read(IByteReader* stream, int version) {
  if (!stream) return false;
  IByteReader& s = *stream;
  uint32_t materialCount;
  // The && chain reads the fields in stored order. Each material name takes at least its four-byte
  // length, which bounds materialCount.
  bool ok = ReadU8(s, renderable) && mesh_io::ReadVector3(s, boxMin) && mesh_io::ReadVector3(s, boxMax) &&
            mesh_io::ReadVector3(s, sphereCentre) && ReadF32(s, sphereRadius) && ReadBuffers(stream, version) &&
            mesh_io::ReadCountedElements(s, auxVectors) && ReadU32(s, materialCount) &&
            materialCount <= s.Remaining() / 4;
  if (ok) {
    auxVectorCount = static_cast<uint32_t>(auxVectors.size());
    materialNames.assign(materialCount, {});
    for (uint32_t i = 0; ok && i < materialCount; ++i) ok = ReadPrefixedString(s, materialNames[i]);
  }
  // Smallest records: a subset's four ints and count, a layer's stream counts, a skin's two
  // counts, a shape's count and a one-key curve block.
  ok = ok && ReadRecords(s, version, kClsidAttr, 20, attributes) && ReadRecords(s, version, kClsidLayer, 8, layers) &&
       ReadRecords(s, version, kClsidSkin, 8, skins) && ReadRecords(s, version, kClsidShape, 20, shapes) &&
       ReadNodeFields(s, version);
  // Done even after a failed read, so the corners agree with whatever box values are held.
  ComputeBoxCorners();
  return ok && IndicesInRange();
}

bool CMesh::IndicesInRange() const {
  // With 4 positions, index 3 passes and index 4 is reported. A mesh without indices passes; one
  // with indices but no positions fails at its first index.
  for (size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] < positions.size()) continue;
    std::fprintf(stderr, "mesh %s: index %u at %zu is beyond its %zu vertices\n", name.c_str(), indices[i], i,
                 positions.size());
    return false;
  }
  return true;
}

bool CMesh::Write(IByteWriter* stream) {
  if (!stream) return false;
  IByteWriter& s = *stream;
  bool ok = WriteU8(s, renderable) && mesh_io::WriteVector3(s, boxMin) && mesh_io::WriteVector3(s, boxMax) &&
            mesh_io::WriteVector3(s, sphereCentre) && WriteF32(s, sphereRadius) && WriteBuffers(stream) &&
            mesh_io::WriteCountedElements(s, auxVectors) && WriteU32(s, static_cast<uint32_t>(materialNames.size()));
  for (const std::string& material : materialNames) ok = ok && WritePrefixedString(s, material);
  return ok && WriteRecords(s, attributes) && WriteRecords(s, layers) && WriteRecords(s, skins) &&
         WriteRecords(s, shapes) && WriteNodeFields(s);
}

bool CMesh::ReadBuffers(IByteReader* stream, int /*version*/) {
  // indexCount has to be read first because it sets the byte width of the indices that follow.
  if (!stream || !ReadU32(*stream, indexCount) || !ReadIndices(*stream, indexCount, indices)) return false;
  return ReadU32(*stream, vertexCount) && mesh_io::ReadElements(*stream, vertexCount, positions);
}

bool CMesh::WriteBuffers(IByteWriter* stream) {
  if (!stream) return false;
  // Taken from the list, not from indexCount, so the count and the width match what is actually
  // written.
  const uint32_t count = static_cast<uint32_t>(indices.size());
  bool ok = WriteU32(*stream, count);
  if (mesh_io::IndexWidth(count) == 2) {
    for (uint32_t index : indices) {
      // Low byte first, matching ReadIndices: 0x1234 is written as 34 12.
      const uint8_t b[2] = {uint8_t(index), uint8_t(index >> 8)};
      ok = stream->Write(b, 2) && ok;
    }
  } else {
    for (uint32_t index : indices) ok = WriteU32(*stream, index) && ok;
  }
  return ok && mesh_io::WriteCountedElements(*stream, positions);
}
