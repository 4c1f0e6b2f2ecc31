#include "io/package_file_reader.h"

#include <algorithm>
#include <climits>

#include "io/package_table.h"
#include "io/scramble.h"

CPackageFileReader::CPackageFileReader(const char* name) {
  platform::FileHandle handle;
  if (CPackageTable::Instance().OpenEntry(name, handle, entrySize_, entryOffset_)) {
    handle_ = handle;
    position_ = entryOffset_;
    key_ = scramble::EntryKey(entryOffset_);
  }
}

bool CPackageFileReader::Read(void* buffer, uint32_t count) {
  transferred_ = 0;
  const int64_t end = int64_t(entryOffset_) + entrySize_;
  // A seek may have left the position outside the entry: never read there.
  if (!IsOpen() || position_ < entryOffset_ || position_ >= end) return false;
  count = static_cast<uint32_t>(std::min<int64_t>(count, end - position_));
  if (!platform::ReadFile(handle_, buffer, count, &transferred_) || transferred_ == 0) return false;
  position_ += transferred_;
  scramble::ApplyEntryKey(key_, static_cast<uint8_t*>(buffer), transferred_);
  return true;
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
