#pragma once
// Building package archives: the header and scrambled directory for a list of entries. The
// entries' bytes follow in the same order, each scrambled with scramble::EntryKey of its offset.
#include <cstdint>
#include <string>
#include <vector>

struct PackageEntrySpec {
  std::string name;  // CP932, as it is to be stored (normally NormalizeDataPath's form)
  uint64_t size = 0;
};

// The archive's first bytes (entry count, directory size, directory) and each entry's offset.
// False with a reason for more than 65535 entries, a name over 255 bytes, or an archive that
// would pass 4 GiB.
bool MakePackageHeader(const std::vector<PackageEntrySpec>& entries, std::vector<uint8_t>& header,
                       std::vector<uint32_t>& offsets, std::string& error);
