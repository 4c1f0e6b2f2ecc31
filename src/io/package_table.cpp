/*
 * Maps data names to byte ranges inside package archives. Register reads and checks a whole
 * archive directory, then files each entry under a CRC of its normalised, lower-cased name.
 * OpenEntry repeats that key calculation, picks the record and gives out a fresh file handle
 * placed at the entry. GetArchiveView maps an archive into memory on first demand and shares the
 * view between readers until Clear. Records refer to archives by their index in the name list, so
 * that order must not change while entries exist.
 */
#include "io/package_table.h"

#include <cstdio>

#include "core/crc32.h"
#include "io/data_file.h"
#include "io/scramble.h"
#include "platform/cp932.h"

std::string LowerAnsi(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    // The second byte of a double-byte character can have the value of a capital letter, as in
    // 0x83 0x41; lowering it would make another character, so it is stepped over.
    if (platform::IsLeadByte(out[i]) && i + 1 < out.size()) {
      ++i;
    } else if (out[i] >= 'A' && out[i] <= 'Z') {
      out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
  }
  return out;
}

bool EqualNoCaseAnsi(std::string_view a, std::string_view b) {
  // Lower-casing keeps the length, so differing sizes settle the answer without building the
  // copies.
  return a.size() == b.size() && LowerAnsi(a) == LowerAnsi(b);
}

bool MakePackageKey(std::string_view name, uint32_t& key) {
  // Every lookup and registration goes through this form, so "./Data/A.png" and "data\a.png" get
  // the same key. On false the key is left unset.
  std::string normalized = NormalizeDataPath(name);
  if (normalized.size() > kMaxDataPath) return false;
  std::string lower = LowerAnsi(normalized);
  key = CalcCrc32(lower.size() + 1, lower.c_str());  // the terminating NUL is part of the key
  return true;
}

bool ReadPackageDirectory(const char* archiveName, std::vector<PackageDirectoryEntry>& entries, std::string& error) {
  entries.clear();
  platform::FileHandle file =
      platform::CreateFile(archiveName, platform::kGenericRead, platform::kFileShareRead, platform::kOpenExisting);
  if (file == platform::kInvalidFileHandle) {
    error = "cannot open";
    return false;
  }
  const uint64_t fileSize = platform::GetFileSize(file);
  uint8_t header[6];
  uint32_t got = 0;
  std::vector<uint8_t> directory;
  bool ok = platform::ReadFile(file, header, 6, &got) && got == 6;
  uint16_t count = 0;
  uint32_t directorySize = 0;
  if (ok) {
    count = static_cast<uint16_t>(header[0] | (header[1] << 8));
    directorySize = header[2] | (header[3] << 8) | (header[4] << 16) | (uint32_t(header[5]) << 24);
    // Six bytes were read by now, so the subtraction cannot wrap. The check comes before the
    // resize, so a damaged size cannot force a huge allocation.
    ok = directorySize <= fileSize - 6;
    if (ok) {
      directory.resize(directorySize);
      ok = platform::ReadFile(file, directory.data(), directorySize, &got) && got == directorySize;
    }
  }
  // Everything needed is in memory, so the file is closed once here for both success and failure.
  platform::CloseHandle(file);
  if (!ok) {
    error = "truncated header or directory";
    return false;
  }
  // The six header bytes are stored plainly; the directory has to be unscrambled before any field
  // in it is read.
  scramble::ScrambleDirectory(directory.data(), directorySize);

  size_t pos = 0;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // An entry is a u32 offset, a u32 size and a one-byte name length, 9 bytes in all, then the
    // name; a 10-byte name makes 19. As pos never passes directorySize, the difference cannot
    // wrap.
    if (directorySize - pos < 9) {
      error = "directory entry " + std::to_string(i) + " runs past the directory";
      // One bad entry discards those already read, so callers see a full directory or none.
      entries.clear();
      return false;
    }
    const uint8_t* p = directory.data() + pos;
    PackageDirectoryEntry entry;
    entry.offset = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
    entry.size = p[4] | (p[5] << 8) | (p[6] << 16) | (uint32_t(p[7]) << 24);
    const size_t length = p[8];
    pos += 9;
    if (directorySize - pos < length) {
      error = "name of directory entry " + std::to_string(i) + " runs past the directory";
      entries.clear();
      return false;
    }
    entry.name.assign(reinterpret_cast<const char*>(directory.data() + pos), length);
    pos += length;
    // Summed in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and pass.
    if (uint64_t(entry.offset) + entry.size > fileSize) {
      error = "entry " + std::to_string(i) + " runs past the end of the file";
      entries.clear();
      return false;
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

CPackageTable& CPackageTable::Instance() {
  static CPackageTable table;
  return table;
}

bool CPackageTable::Register(const char* archiveName) {
  lastError_.clear();
  if (archiveName == nullptr) return false;
  std::vector<PackageDirectoryEntry> directory;
  if (!ReadPackageDirectory(archiveName, directory, lastError_)) {
    // A missing archive is skipped silently; a damaged one is refused with a line on stderr.
    if (platform::GetFileAttributes(archiveName) != platform::kInvalidFileAttributes) {
      std::fprintf(stderr, "package archive %s refused: %s\n", platform::Cp932ToUtf8(archiveName).c_str(),
                   lastError_.c_str());
    }
    return false;
  }
  // The index is taken before the name is added and equals its place in the list. Nothing in the
  // table has changed up to here, so a refused archive leaves no trace but the error text.
  const uint32_t index = static_cast<uint32_t>(archiveNames_.size());
  archiveNames_.push_back(archiveName);
  for (const PackageDirectoryEntry& entry : directory) AddEntry(entry.name.c_str(), index, entry.size, entry.offset);
  return true;
}

void CPackageTable::AddEntry(const char* name, uint32_t archiveIndex, uint32_t size, uint32_t offset) {
  uint32_t key;
  if (name == nullptr || !MakePackageKey(name, key)) return;
  Chain& chain = entries_[key];
  for (EntryRecord& record : chain) {
    // The same name again overwrites its record, so the archive registered last wins. Different
    // names whose CRCs collide stay side by side in the chain.
    if (EqualNoCaseAnsi(record.name, name)) {
      record.archiveIndex = archiveIndex;
      record.size = size;
      record.offset = offset;
      return;
    }
  }
  chain.push_back(EntryRecord{name, archiveIndex, size, offset});
}

bool CPackageTable::Contains(const char* name) const {
  uint32_t key;
  // Tests the key alone, without comparing names or opening the archive.
  return name != nullptr && MakePackageKey(name, key) && entries_.count(key) != 0;
}

bool CPackageTable::OpenEntry(const char* name, platform::FileHandle& handle, uint32_t& size, uint32_t& offset,
                              uint32_t* archiveIndex) const {
  // The outputs are reset first, so every failure leaves an invalid handle and zero sizes.
  handle = platform::kInvalidFileHandle;
  size = 0;
  offset = 0;
  if (name == nullptr) return false;
  const std::string normalized = NormalizeDataPath(name);
  uint32_t key;
  if (!MakePackageKey(name, key)) return false;
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second.empty()) return false;
  const Chain& chain = found->second;
  const EntryRecord* record = nullptr;
  if (chain.size() == 1) {
    record = &chain.front();  // a lone record answers every name with its key
  } else {
    for (const EntryRecord& candidate : chain) {
      // With several names under one key the key no longer decides, so the normalised name is
      // compared; without a match the lookup fails.
      if (EqualNoCaseAnsi(candidate.name, normalized)) {
        record = &candidate;
        break;
      }
    }
  }
  if (record == nullptr || record->archiveIndex >= archiveNames_.size()) return false;
  // Each call opens its own handle, so readers of one archive do not disturb each other's file
  // position. The caller owns it and must close it.
  platform::FileHandle file = platform::CreateFile(archiveNames_[record->archiveIndex].c_str(), platform::kGenericRead,
                                                   platform::kFileShareRead, platform::kOpenExisting);
  if (file == platform::kInvalidFileHandle) return false;
  if (!platform::SetFilePointerEx(file, record->offset, platform::kFileBegin, nullptr)) {
    platform::CloseHandle(file);
    return false;
  }
  handle = file;
  size = record->size;
  offset = record->offset;
  if (archiveIndex != nullptr) *archiveIndex = record->archiveIndex;
  return true;
}

const uint8_t* CPackageTable::GetArchiveView(uint32_t archiveIndex, uint64_t& size) const {
  // Views are created lazily inside this const method, so the lock keeps two callers from resizing
  // the list or mapping the same archive at once.
  QZ::CCriticalSectionLock guard(&lock_);
  size = 0;
  if (archiveIndex >= archiveNames_.size()) return nullptr;
  // Archives may have been registered since the last call. Growing the list moves the View records
  // but not the mapped bytes, so pointers already given out stay valid.
  if (views_.size() < archiveNames_.size()) views_.resize(archiveNames_.size());
  View& view = views_[archiveIndex];
  if (!view.tried) {
    // Set before the attempt, so a failed mapping is not tried again on each call; later calls get
    // the same null view and reader code falls back to file reads.
    view.tried = true;
    platform::FileHandle file = platform::CreateFile(archiveNames_[archiveIndex].c_str(), platform::kGenericRead,
                                                     platform::kFileShareRead, platform::kOpenExisting);
    if (file != platform::kInvalidFileHandle) {
      view.bytes = platform::MapFileView(file, &view.size);
      platform::CloseHandle(file);
    }
  }
  size = view.size;
  return view.bytes;
}

CPackageTable::~CPackageTable() { Clear(); }

void CPackageTable::Clear() {
  QZ::CCriticalSectionLock guard(&lock_);
  // Package readers keep the raw view pointer, so none that copies from a view may be used after
  // this.
  for (View& view : views_) platform::UnmapFileView(view.bytes, view.size);
  views_.clear();
  archiveNames_.clear();
  entries_.clear();
  lastError_.clear();
}
