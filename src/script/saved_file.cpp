/*
 * Writes the bytes to path + ".tmp" and renames that over path, deleting the side file when either
 * step fails; an empty path or a size past 32 bits is refused.
 */
#include "script/saved_file.h"

#include <cstdio>

#include "io/file_reader.h"
#include "platform/files/file.h"

bool WriteSavedFile(const std::string& path, const void* data, size_t size) {
  if (path.empty() || size > 0xFFFFFFFFu) return false;
  const std::string side = path + ".tmp";
  CFileWriter writer;
  if (!writer.Open(side)) return false;
  bool ok = size == 0 || writer.Write(data, static_cast<uint32_t>(size));
  writer.Close();
  if (ok) ok = std::rename(platform::ResolvePath(side.c_str()).c_str(), platform::ResolvePath(path.c_str()).c_str()) == 0;
  if (!ok) platform::DeleteFile(side.c_str());
  return ok;
}
