/*
 * Builds the front part of a package archive from names and sizes alone. One pass checks the names
 * and adds up the directory size, a second gives each entry its offset and writes its record, and
 * the finished directory is scrambled and placed behind a six-byte header.
 */
#include "io/package_writer.h"

#include "io/scramble.h"

namespace {
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

bool MakePackageHeader(const std::vector<PackageEntrySpec>& entries, std::vector<uint8_t>& header,
                       std::vector<uint32_t>& offsets, std::string& error) {
  header.clear();
  offsets.clear();
  if (entries.size() > 0xFFFF) {
    error = std::to_string(entries.size()) + " entries; an archive holds at most 65535";
    return false;
  }
  uint64_t directorySize = 0;
  for (const PackageEntrySpec& entry : entries) {
    if (entry.name.size() > 255) {
      error = "name longer than 255 bytes: " + entry.name;
      return false;
    }
    // Four bytes of offset, four of size and one for the name length; the name follows without a
    // terminator.
    directorySize += 9 + entry.name.size();
  }
  std::vector<uint8_t> directory;
  directory.reserve(directorySize);
  // Data starts behind header and directory: a single entry named "a.txt" makes a 14-byte
  // directory and begins at offset 20.
  uint64_t offset = 6 + directorySize;
  for (const PackageEntrySpec& entry : entries) {
    if (offset + entry.size > 0xFFFFFFFFull) {
      error = "the archive would pass 4 GiB";
      return false;
    }
    offsets.push_back(static_cast<uint32_t>(offset));
    PutU32(directory, static_cast<uint32_t>(offset));
    PutU32(directory, static_cast<uint32_t>(entry.size));
    directory.push_back(static_cast<uint8_t>(entry.name.size()));
    directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    offset += entry.size;
  }
  // The generator is seeded from the size and runs from byte 0, so this takes the whole directory
  // in one call.
  scramble::ScrambleDirectory(directory.data(), static_cast<uint32_t>(directory.size()));
  const uint16_t count = static_cast<uint16_t>(entries.size());
  header.push_back(static_cast<uint8_t>(count));
  header.push_back(static_cast<uint8_t>(count >> 8));
  PutU32(header, static_cast<uint32_t>(directory.size()));
  header.insert(header.end(), directory.begin(), directory.end());
  return true;
}
