/*
 * Loads whole files into memory for text parsers, the converted kind by way of the plain reader
 * followed by unscrambling in place.
 */
#include "io/text_file.h"

#include "io/data_file.h"
#include "io/scramble.h"

bool ReadTextFile(const char* name, TextFileData& data) {
  data.Free();
  CFileReaderPtr reader;
  if (!OpenDataFile(name, reader, true)) return false;
  uint32_t size = reader->GetSize();
  // The caller's old contents are already gone when this fails.
  if (size == platform::kInvalidFileSize) return false;
  if (size != 0) {
    data.bytes.assign(size_t(size) + 1, '\0');
    reader->Read(data.bytes.data(), size);
    // Keep only what was read, so that a file that shrank leaves no stale bytes.
    data.size = reader->GetTransferred();
    data.bytes.resize(size_t(data.size) + 1);
    data.bytes[data.size] = '\0';
    if (data.size == 0) data.Free();
  }
  return true;
}

bool ReadConvertedTextFile(const char* name, TextFileData& data) {
  if (!ReadTextFile(name, data)) return false;
  // The count leaves out the closing NUL, which must stay zero.
  if (data.size != 0) scramble::ScrambleTable(reinterpret_cast<uint8_t*>(data.bytes.data()), data.size);
  return true;
}
