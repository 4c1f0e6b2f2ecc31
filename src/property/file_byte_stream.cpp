/*
 * Adapts the engine's file reader to the byte-stream interface. Size and position are taken once
 * at construction and then tracked here, so bounds are checked without asking the file. Moving the
 * file by other means while an adapter is in use would put the two out of step.
 */
#include "property/file_byte_stream.h"

#include "io/data_file.h"

namespace NamespaceProperty {

CFileByteReader::CFileByteReader(CFileReader& file) : file_(file) {
  const uint32_t size = file_.GetSize();
  size_ = size == platform::kInvalidFileSize ? 0 : size;
  // A seek by zero reports where the file already stands, so reading can begin midway.
  const int32_t position = file_.Seek(0, kSeekCurrent);
  position_ = position < 0 ? 0 : static_cast<uint32_t>(position);
}

bool CFileByteReader::Read(void* buffer, uint32_t count) {
  // The file reader reports a short read at the end as success; a record needs all bytes.
  if (count > Remaining()) return false;
  if (!file_.Read(buffer, count) || file_.GetTransferred() != count) return false;
  position_ += count;
  return true;
}

bool CFileByteReader::Seek(int64_t distance, SeekOrigin origin) {
  const int64_t base = origin == kSeekBegin ? 0 : origin == kSeekCurrent ? int64_t(position_) : int64_t(size_);
  const int64_t target = base + distance;
  if (target < 0 || target > int64_t(size_)) return false;
  // Whatever the origin, the file gets an absolute offset, and position_ changes only once it
  // confirms that offset.
  if (file_.Seek(static_cast<int32_t>(target), kSeekBegin) != static_cast<int32_t>(target)) return false;
  position_ = static_cast<uint32_t>(target);
  return true;
}

std::unique_ptr<IByteReader> OpenDataByteReader(const std::string& name) {
  CFileReaderPtr file;
  if (!OpenDataFile(name, file, true) || !file) return nullptr;
  return std::make_unique<CFileByteReaderOwner>(std::move(file));
}

}  // namespace NamespaceProperty
