#pragma once
// A reader over one package archive entry: reads stop at the entry's end and the entry's
// byte scrambling is removed on the fly. Made by OpenDataFile.
#include "io/file_reader.h"

class CPackageFileReader : public CFileReader {
 public:
  // Looks the name up in the package table; without an entry the reader holds no handle.
  explicit CPackageFileReader(const char* name);

  // Reads at most up to the entry's end; false when no byte could be read.
  bool Read(void* buffer, uint32_t count) override;
  // Origin 0 from the entry's start, 1 from the current position, 2 back from the entry's
  // end (a positive distance counts back). Returns the position relative to the entry's
  // start; a move before the start fails with -1 and leaves the position; any other origin
  // gives 0 without moving.
  int32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetSize() override { return entrySize_; }

 private:
  uint32_t entrySize_ = 0;
  uint32_t entryOffset_ = 0;
  int64_t position_ = 0;  // absolute position in the archive file
  uint8_t key_ = 0;
  // The archive's shared read-only view when it covers the entry: reads copy from it and
  // unscramble in the same pass.
  const uint8_t* view_ = nullptr;
};
