/*
 * Turns integers, floats and strings into the bytes of property records and back, and supplies the
 * memory-buffer reader and writer. Signed and float values pass through the 32-bit unsigned
 * functions, so byte order is settled in one place. Failure travels up as false, and the
 * multi-byte reads assign their result only after the bytes have arrived.
 */
#include "property/byte_stream.h"

#include <cstring>

namespace NamespaceProperty {

bool ReadU8(IByteReader& reader, uint8_t& value) { return reader.Read(&value, 1); }

bool ReadU32(IByteReader& reader, uint32_t& value) {
  uint8_t b[4];
  if (!reader.Read(b, 4)) return false;
  // Shifts build the value, so the host's byte order does not matter: bytes 34 12 00 00 give
  // 0x1234.
  value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool ReadI32(IByteReader& reader, int32_t& value) {
  uint32_t u;
  if (!ReadU32(reader, u)) return false;
  value = static_cast<int32_t>(u);
  return true;
}

bool ReadF32(IByteReader& reader, float& value) {
  uint32_t u;
  if (!ReadU32(reader, u)) return false;
  std::memcpy(&value, &u, 4);
  return true;
}

bool ReadPrefixedString(IByteReader& reader, std::string& value) {
  uint32_t n;
  // On failure the reader stays just past the four count bytes; it is not moved back.
  if (!ReadU32(reader, n) || n > reader.Remaining()) return false;
  std::string text(n, '\0');
  if (n && !reader.Read(text.data(), n)) return false;
  value = std::move(text);
  return true;
}

bool Skip(IByteReader& reader, uint32_t count) {
  return count <= reader.Remaining() && reader.Seek(count, kSeekCurrent);
}

bool WriteU8(IByteWriter& writer, uint8_t value) { return writer.Write(&value, 1); }

bool WriteU32(IByteWriter& writer, uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return writer.Write(b, 4);
}

bool WriteI32(IByteWriter& writer, int32_t value) { return WriteU32(writer, static_cast<uint32_t>(value)); }

bool WriteF32(IByteWriter& writer, float value) {
  uint32_t u;
  std::memcpy(&u, &value, 4);
  return WriteU32(writer, u);
}

bool WritePrefixedString(IByteWriter& writer, const std::string& value) {
  bool ok = WriteU32(writer, static_cast<uint32_t>(value.size()));
  // ok is tested last so that the text is still written after a failed count.
  return (value.empty() || writer.Write(value.data(), static_cast<uint32_t>(value.size()))) && ok;
}

bool CMemoryReader::Read(void* buffer, uint32_t count) {
  // pos_ never exceeds size_, so the subtraction cannot wrap, whereas pos_ + count could.
  if (count > size_ - pos_) return false;
  if (count) std::memcpy(buffer, data_ + pos_, count);
  pos_ += count;
  return true;
}

bool CMemoryReader::Seek(int64_t distance, SeekOrigin origin) {
  int64_t base = origin == kSeekBegin ? 0 : origin == kSeekCurrent ? int64_t(pos_) : int64_t(size_);
  int64_t target = base + distance;
  // A target equal to the size is valid and leaves nothing to read. With size 10, -4 from the end
  // gives 6, while 11 from the start fails and keeps the old position.
  if (target < 0 || target > int64_t(size_)) return false;
  pos_ = static_cast<uint32_t>(target);
  return true;
}

bool CMemoryWriter::Write(const void* buffer, uint32_t count) {
  const auto* b = static_cast<const uint8_t*>(buffer);
  bytes_.insert(bytes_.end(), b, b + count);
  return true;
}

}  // namespace NamespaceProperty
