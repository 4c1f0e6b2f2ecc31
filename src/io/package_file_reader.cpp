#include "io/package_file_reader.h"

#include <algorithm>
#include <climits>

#include "io/package_table.h"
#include "io/scramble.h"

CPackageFileReader::CPackageFileReader(const char* name) {
  platform::FileHandle handle;
  uint32_t archiveIndex = 0;
  const CPackageTable& table = CPackageTable::Instance();
  if (table.OpenEntry(name, handle, entrySize_, entryOffset_, &archiveIndex)) {
    handle_ = handle;
    position_ = entryOffset_;
    key_ = scramble::EntryKey(entryOffset_);
    uint64_t viewSize = 0;
    const uint8_t* view = table.GetArchiveView(archiveIndex, viewSize);
    // Only while the file still holds the whole entry (a view past the file's end faults).
    const uint64_t end = uint64_t(entryOffset_) + entrySize_;
    if (view != nullptr && viewSize >= end && platform::GetFileSize(handle_) >= end) view_ = view;
  }
}

bool CPackageFileReader::Read(void* buffer, uint32_t count) {
  transferred_ = 0;
  const int64_t end = int64_t(entryOffset_) + entrySize_;
  // A seek may have left the position outside the entry: never read there.
  if (!IsOpen() || buffer == nullptr || position_ < entryOffset_ || position_ >= end) return false;
  count = static_cast<uint32_t>(std::min<int64_t>(count, end - position_));
  if (view_ != nullptr) {
    scramble::CopyWithEntryKey(key_, static_cast<uint8_t*>(buffer), view_ + position_, count);
    transferred_ = count;
    position_ += count;
    return count != 0;
  }
  // Read and unscramble in pieces that stay in the cache, so the key costs no second trip
  // through memory.
  constexpr uint32_t kPiece = 256 * 1024;
  auto* out = static_cast<uint8_t*>(buffer);
  bool ok = true;
  while (transferred_ < count) {
    uint32_t want = std::min(kPiece, count - transferred_);
    uint32_t got = 0;
    ok = platform::ReadFile(handle_, out + transferred_, want, &got);
    scramble::ApplyEntryKey(key_, out + transferred_, got);
    transferred_ += got;
    if (!ok || got < want) break;
  }
  position_ += transferred_;
  return ok && transferred_ != 0;
}

int32_t CPackageFileReader::Seek(int32_t distance, int32_t origin) {
  int64_t target;
  switch (origin) {
    case 0: target = int64_t(entryOffset_) + distance; break;
    case 1: target = position_ + distance; break;
    case 2: target = int64_t(entryOffset_) + entrySize_ - distance; break;
    default: return 0;
  }
  if (target < entryOffset_) return -1;
  position_ = target;
  // Past the end the file is not moved: reads there transfer nothing anyway.
  if (target <= int64_t(entryOffset_) + entrySize_) platform::SetFilePointerEx(handle_, target, platform::kFileBegin, nullptr);
  return static_cast<int32_t>(std::min<int64_t>(target - entryOffset_, INT32_MAX));
}
