#pragma once
// The byte-stream faces of the engine's file reader and writer, for reading and writing
// property records from files.
#include <memory>

#include "io/file_reader.h"
#include "property/byte_stream.h"

namespace NamespaceProperty {

// Reads through a CFileReader (loose or packaged) that it does not own.
class CFileByteReader : public IByteReader {
 public:
  explicit CFileByteReader(CFileReader& file);
  bool Read(void* buffer, uint32_t count) override;
  bool Seek(int64_t distance, SeekOrigin origin) override;
  uint32_t GetSize() const override { return size_; }
  uint32_t GetPosition() const override { return position_; }

 private:
  CFileReader& file_;
  uint32_t size_;
  uint32_t position_;
};

// Reads a whole file through its reader, owning both.
class CFileByteReaderOwner : public CFileByteReader {
 public:
  explicit CFileByteReaderOwner(CFileReaderPtr file) : CFileByteReader(*file), file_(std::move(file)) {}

 private:
  CFileReaderPtr file_;
};

// Opens a data file (archives first, loose files otherwise) as a byte stream; null when it
// does not open.
std::unique_ptr<IByteReader> OpenDataByteReader(const std::string& name);

// Writes through a CFileWriter that it does not own.
class CFileByteWriter : public IByteWriter {
 public:
  explicit CFileByteWriter(CFileWriter& file) : file_(file) {}
  bool Write(const void* buffer, uint32_t count) override {
    return file_.Write(buffer, count) && file_.GetTransferred() == count;
  }

 private:
  CFileWriter& file_;
};

}  // namespace NamespaceProperty
