#pragma once
// Reading and writing the fixed-size values and arrays of mesh, material, take and motion
// files: vectors, matrices and counted element arrays, each checked against the bytes left.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gfx/d3dx9math.h"
#include "property/byte_stream.h"

namespace mesh_io {

using NamespaceProperty::IByteReader;
using NamespaceProperty::IByteWriter;

bool ReadVector3(IByteReader& reader, platform::D3DXVECTOR3& v);
bool ReadMatrix(IByteReader& reader, platform::D3DXMATRIX& m);
bool WriteVector3(IByteWriter& writer, const platform::D3DXVECTOR3& v);
bool WriteMatrix(IByteWriter& writer, const platform::D3DXMATRIX& m);
bool ReadU16(IByteReader& reader, uint16_t& value);

// Reads count × elementSize bytes, refusing a count larger than the bytes left.
bool ReadBlock(IByteReader& reader, uint32_t count, uint32_t elementSize, std::vector<uint8_t>& bytes);

// Stored forms of the element types of the arrays: fixed-size little-endian fields.
template <class T>
struct ElementIo;
template <>
struct ElementIo<platform::D3DXVECTOR3> {
  static constexpr uint32_t kBytes = 12;
  static void Decode(const uint8_t* p, platform::D3DXVECTOR3& v) {
    std::memcpy(&v.x, p, 4);
    std::memcpy(&v.y, p + 4, 4);
    std::memcpy(&v.z, p + 8, 4);
  }
  static bool Write(IByteWriter& w, const platform::D3DXVECTOR3& v) { return WriteVector3(w, v); }
};
template <>
struct ElementIo<platform::D3DXVECTOR2> {
  static constexpr uint32_t kBytes = 8;
  static void Decode(const uint8_t* p, platform::D3DXVECTOR2& v) {
    std::memcpy(&v.x, p, 4);
    std::memcpy(&v.y, p + 4, 4);
  }
  static bool Write(IByteWriter& w, const platform::D3DXVECTOR2& v) {
    return NamespaceProperty::WriteF32(w, v.x) && NamespaceProperty::WriteF32(w, v.y);
  }
};
template <>
struct ElementIo<uint32_t> {
  static constexpr uint32_t kBytes = 4;
  static void Decode(const uint8_t* p, uint32_t& v) { std::memcpy(&v, p, 4); }
  static bool Write(IByteWriter& w, const uint32_t& v) { return NamespaceProperty::WriteU32(w, v); }
};
template <>
struct ElementIo<int32_t> {
  static constexpr uint32_t kBytes = 4;
  static void Decode(const uint8_t* p, int32_t& v) { std::memcpy(&v, p, 4); }
  static bool Write(IByteWriter& w, const int32_t& v) { return NamespaceProperty::WriteI32(w, v); }
};

// count elements (count given) into values.
template <class T>
bool ReadElements(IByteReader& reader, uint32_t count, std::vector<T>& values) {
  std::vector<uint8_t> bytes;
  if (!ReadBlock(reader, count, ElementIo<T>::kBytes, bytes)) return false;
  values.resize(count);
  for (uint32_t i = 0; i < count; ++i) ElementIo<T>::Decode(bytes.data() + size_t(i) * ElementIo<T>::kBytes, values[i]);
  return true;
}
// A u32 count, then that many elements.
template <class T>
bool ReadCountedElements(IByteReader& reader, std::vector<T>& values) {
  uint32_t count;
  return NamespaceProperty::ReadU32(reader, count) && ReadElements(reader, count, values);
}
template <class T>
bool WriteElements(IByteWriter& writer, const std::vector<T>& values) {
  bool ok = true;
  for (const T& v : values) ok = ElementIo<T>::Write(writer, v) && ok;
  return ok;
}
template <class T>
bool WriteCountedElements(IByteWriter& writer, const std::vector<T>& values) {
  return NamespaceProperty::WriteU32(writer, static_cast<uint32_t>(values.size())) && WriteElements(writer, values);
}

// Guards the nesting depth of recursive records, so that a corrupt file cannot exhaust the
// stack; a nesting beyond kMaxDepth fails the read.
class CDepthGuard {
 public:
  static constexpr int kMaxDepth = 256;
  explicit CDepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~CDepthGuard() { --depth_; }
  bool TooDeep() const { return depth_ > kMaxDepth; }

 private:
  int& depth_;
};

}  // namespace mesh_io
