#pragma once
// The stream every loader reads through, the writer of saved files, and the owning holder.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/file.h"

// A loose file opened for reading. Package entries are read through the derived
// CPackageFileReader; loaders only see this interface.
class CFileReader {
 public:
  CFileReader() = default;
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;
  virtual ~CFileReader();

  bool Open(const std::string& name) { return Open(name.c_str()); }
  // Opens an existing loose file for reading; false (and no handle) when it cannot.
  virtual bool Open(const char* name);
  virtual void Close();
  // Reads up to count bytes; true also when fewer were left (see GetTransferred), false when
  // the read failed.
  virtual bool Read(void* buffer, uint32_t count);
  // The number of bytes the last Read transferred.
  virtual uint32_t GetTransferred() const { return transferred_; }
  // Moves (origin 0 from the beginning, 1 from the current position, 2 from the end, the
  // distance added) and returns the new position, -1 when the move fails.
  virtual int32_t Seek(int32_t distance, int32_t origin);
  virtual uint32_t GetSize();

  platform::FileHandle GetHandle() const { return handle_; }
  bool IsOpen() const { return handle_ != platform::kInvalidFileHandle; }

 protected:
  platform::FileHandle handle_ = platform::kInvalidFileHandle;
  uint32_t transferred_ = 0;
};

// Owns one reader of either kind; deleting it closes the file.
using CFileReaderPtr = std::unique_ptr<CFileReader>;

// A loose file created (or emptied) for writing, for saved tables and models.
class CFileWriter {
 public:
  CFileWriter() = default;
  CFileWriter(const CFileWriter&) = delete;
  CFileWriter& operator=(const CFileWriter&) = delete;
  virtual ~CFileWriter();

  bool Open(const std::string& name) { return Open(name.c_str()); }
  virtual bool Open(const char* name);
  virtual void Close();
  // Writes count bytes; true when the write succeeded.
  virtual bool Write(const void* buffer, uint32_t count);
  virtual uint32_t GetTransferred() const { return transferred_; }
  virtual int32_t Seek(int32_t distance, int32_t origin);

  platform::FileHandle GetHandle() const { return handle_; }
  bool IsOpen() const { return handle_ != platform::kInvalidFileHandle; }

 private:
  platform::FileHandle handle_ = platform::kInvalidFileHandle;
  uint32_t transferred_ = 0;
};
