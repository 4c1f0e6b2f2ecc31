#pragma once
// Little-endian byte writer for building binary fixtures in tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {
class ByteWriter {
 public:
  ByteWriter& U8(uint8_t v) { bytes.push_back(v); return *this; }
  ByteWriter& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  ByteWriter& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  ByteWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  ByteWriter& F32(float v) { uint32_t u; std::memcpy(&u, &v, 4); return U32(u); }
  ByteWriter& Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  ByteWriter& Str(const std::string& s) { return Bytes(s.data(), s.size()); }
  // A u32 byte count followed by the bytes, without a terminator.
  ByteWriter& PrefixedString(const std::string& s) { return U32(static_cast<uint32_t>(s.size())).Str(s); }
  size_t Size() const { return bytes.size(); }
  std::vector<uint8_t> bytes;
};
}  // namespace testsupport
