/*
 * Reads and writes vectors, matrices and raw blocks as plain sequences of fields. Readers stop at
 * the first failure and may leave the output partly filled.
 */
#include "mesh/mesh_stream.h"

namespace mesh_io {

using namespace NamespaceProperty;

bool ReadVector3(IByteReader& reader, platform::D3DXVECTOR3& v) {
  return ReadF32(reader, v.x) && ReadF32(reader, v.y) && ReadF32(reader, v.z);
}

bool ReadMatrix(IByteReader& reader, platform::D3DXMATRIX& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!ReadF32(reader, m.m[r][c])) return false;
  return true;
}

bool WriteVector3(IByteWriter& writer, const platform::D3DXVECTOR3& v) {
  return WriteF32(writer, v.x) && WriteF32(writer, v.y) && WriteF32(writer, v.z);
}

bool WriteMatrix(IByteWriter& writer, const platform::D3DXMATRIX& m) {
  bool ok = true;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) ok = WriteF32(writer, m.m[r][c]) && ok;
  return ok;
}

bool ReadU16(IByteReader& reader, uint16_t& value) {
  uint8_t b[2];
  if (!reader.Read(b, 2)) return false;
  // The low byte comes first: 0x34 0x12 gives 0x1234.
  value = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool ReadBlock(IByteReader& reader, uint32_t count, uint32_t elementSize, std::vector<uint8_t>& bytes) {
  // Dividing the bytes left avoids a product that could overflow 32 bits: with 100 left and
  // elements of 12, at most 8 pass.
  if (elementSize == 0 || count > reader.Remaining() / elementSize) return false;
  bytes.resize(size_t(count) * elementSize);
  // An empty block succeeds without touching the reader.
  return bytes.empty() || reader.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace mesh_io
