#pragma once
// The byte streams that property records are read from and written to: a reader with
// Read, relative and absolute Seek and the bytes left, a writer with Write, and their
// memory-buffer forms. File readers are adapted to the same interface.
#include <cstdint>
#include <string>
#include <vector>

namespace NamespaceProperty {

enum SeekOrigin : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

class IByteReader {
 public:
  virtual ~IByteReader() = default;
  // Reads exactly count bytes; false (and nothing promised about buffer) when fewer are left.
  virtual bool Read(void* buffer, uint32_t count) = 0;
  // Moves the position; false when the target lies outside the stream.
  virtual bool Seek(int64_t distance, SeekOrigin origin) = 0;
  virtual uint32_t GetSize() const = 0;
  virtual uint32_t GetPosition() const = 0;
  uint32_t Remaining() const {
    uint32_t size = GetSize(), pos = GetPosition();
    return pos < size ? size - pos : 0;
  }
};

class IByteWriter {
 public:
  virtual ~IByteWriter() = default;
  virtual bool Write(const void* buffer, uint32_t count) = 0;
};

// Little-endian primitives of the record format.
bool ReadU8(IByteReader& reader, uint8_t& value);
bool ReadU32(IByteReader& reader, uint32_t& value);
bool ReadI32(IByteReader& reader, int32_t& value);
bool ReadF32(IByteReader& reader, float& value);
// A u32 byte count followed by that many bytes; fails without allocating when the count
// exceeds the bytes left.
bool ReadPrefixedString(IByteReader& reader, std::string& value);
// Skips count bytes with a relative seek.
bool Skip(IByteReader& reader, uint32_t count);

bool WriteU8(IByteWriter& writer, uint8_t value);
bool WriteU32(IByteWriter& writer, uint32_t value);
bool WriteI32(IByteWriter& writer, int32_t value);
bool WriteF32(IByteWriter& writer, float value);
bool WritePrefixedString(IByteWriter& writer, const std::string& value);

// Reads from a byte buffer that it does not own; the buffer must outlive the reader.
class CMemoryReader : public IByteReader {
 public:
  CMemoryReader(const void* data, uint32_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit CMemoryReader(const std::vector<uint8_t>& bytes)
      : CMemoryReader(bytes.data(), static_cast<uint32_t>(bytes.size())) {}
  bool Read(void* buffer, uint32_t count) override;
  bool Seek(int64_t distance, SeekOrigin origin) override;
  uint32_t GetSize() const override { return size_; }
  uint32_t GetPosition() const override { return pos_; }

 private:
  const uint8_t* data_;
  uint32_t size_;
  uint32_t pos_ = 0;
};

// Appends to a growing byte buffer.
class CMemoryWriter : public IByteWriter {
 public:
  bool Write(const void* buffer, uint32_t count) override;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace NamespaceProperty
