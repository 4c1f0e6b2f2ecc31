#pragma once
// The process-wide table of package archive entries, keyed by the CRC-32 of the normalised,
// lower-cased name (with its terminating NUL). A later archive's entry replaces an earlier
// one of the same name. Filled on the main thread before other threads start, then only read.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/critical_section.h"
#include "platform/files/file.h"

// Lower-cases the ASCII letters of a CP932 string; double-byte characters are left alone.
std::string LowerAnsi(std::string_view text);
// Equality ignoring ASCII letter case (CP932-aware).
bool EqualNoCaseAnsi(std::string_view a, std::string_view b);
// The archive key of a name; false for a name whose normalised form has 260 characters or more.
bool MakePackageKey(std::string_view name, uint32_t& key);

class CPackageTable {
 public:
  struct EntryRecord {
    std::string name;  // as the directory lists it
    uint32_t archiveIndex = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
  };
  // One record, or several when different names share a key.
  using Chain = std::vector<EntryRecord>;

  static CPackageTable& Instance();

  // Reads and unscrambles an archive's directory and files its entries. False, with nothing
  // registered, when the file cannot be opened or is damaged (see GetLastError).
  bool Register(const char* archiveName);
  void AddEntry(const char* name, uint32_t archiveIndex, uint32_t size, uint32_t offset);
  // Whether the name's key is in the table (names are not compared).
  bool Contains(const char* name) const;
  // Opens the entry's archive positioned at its first byte; false when the name is not found
  // or the archive cannot be opened.
  bool OpenEntry(const char* name, platform::FileHandle& handle, uint32_t& size, uint32_t& offset,
                 uint32_t* archiveIndex = nullptr) const;
  // A read-only view of a registered archive, made on first use and kept until Clear; nullptr
  // when it cannot be made. Entry readers copy from it instead of reading the file.
  const uint8_t* GetArchiveView(uint32_t archiveIndex, uint64_t& size) const;

  size_t GetArchiveCount() const { return archiveNames_.size(); }
  const std::vector<std::string>& GetArchiveNames() const { return archiveNames_; }
  const std::map<uint32_t, Chain>& GetEntries() const { return entries_; }
  // Why the last Register failed.
  const std::string& GetLastError() const { return lastError_; }
  // Forgets every archive and entry (program exit, tests, tools).
  void Clear();
  ~CPackageTable();

 private:
  std::vector<std::string> archiveNames_;
  std::map<uint32_t, Chain> entries_;
  std::string lastError_;
  struct View {
    bool tried = false;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
  };
  mutable std::vector<View> views_;  // one per archive
  // The entries are written only before other threads start; the lock guards the views,
  // which readers on any thread make on first use.
  mutable QZ::CCriticalSection lock_;
};

// The unscrambled directory of an archive file, as the packer and the table read it.
struct PackageDirectoryEntry {
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string name;
};
// Reads an archive's header and directory; false with a reason when the file is missing,
// truncated, or its directory or entries run past their bounds.
bool ReadPackageDirectory(const char* archiveName, std::vector<PackageDirectoryEntry>& entries, std::string& error);
