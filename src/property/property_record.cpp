/*
 * Wraps the schema and value blocks of a property table into two kinds of record and brings
 * resource paths into one full form with '/' separators. Loading a resource record fills the path
 * member through the table, then joins it to the shared folder prefix and normalises it; saving
 * shortens the path, writes, and restores it. The prefix therefore has to be the same for both
 * directions.
 */
#include "property/property_record.h"

#include "io/data_file.h"
#include "platform/files/file.h"

#include <unistd.h>

#include <vector>

namespace NamespaceProperty {

bool LoadStandardRecord(CUserDataBase& table, IByteReader* reader, int version, void* object) {
  if (!reader || version != kPropertyRecordVersion) return false;
  uint8_t schemaFlag;
  if (!ReadU8(*reader, schemaFlag)) return false;
  // With flag 0 the values are decoded by the read codes the table already holds, as an earlier
  // ReadSchema or ResetReadCodes left them.
  if (schemaFlag != 0 && !table.ReadSchema(reader)) return false;
  return table.ReadProperties(reader, object);
}

bool SaveStandardRecord(CUserDataBase& table, IByteWriter* writer, const void* object) {
  if (!writer || !WriteU8(*writer, 1)) return false;
  table.WriteSchema(writer);
  table.WriteProperties(writer, object);
  return true;
}

std::string& ActResourceFolderPrefix() {
  static std::string prefix;
  return prefix;
}

namespace {
// Doubled slashes give empty parts and a final slash gives none: "a//b/" becomes "a", "", "b".
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The working folder in the engine's own encoding (CP932), without a trailing '/'.
std::string CurrentFolder() {
  std::vector<char> buffer(65535);
  if (!getcwd(buffer.data(), buffer.size())) return {};
  return platform::NameFromDisk(buffer.data());
}
}  // namespace

std::string NormalizeResourcePath(const std::string& path) {
  if (path.empty()) return path;  // the full-path function fails on an empty name
  std::string slashed = path;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const bool hasDrive = slashed.size() >= 2 && slashed[1] == ':';
  std::string full;
  if (slashed[0] != '/' && !hasDrive) {
    std::string folder = CurrentFolder();
    if (folder.empty()) return slashed;  // no full path to be had: the name as it is
    full = folder + "/" + slashed;
  } else {
    full = slashed;
  }
  // Resolve "." and ".." below the root (or the drive), as the full-path function does.
  std::string root;
  std::string rest = full;
  // A drive name without a slash still counts as full: "c:x" splits into root "c:" and rest "x",
  // and ends as "c:/x".
  if (hasDrive) {
    root = full.substr(0, 2);
    rest = full.substr(2);
  }
  std::vector<std::string> out;
  for (auto& part : SplitPath(rest)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped, so "/a/../../b" ends as "/b".
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string result = root;
  for (auto& part : out) result += "/" + part;
  if (out.empty()) result += "/";
  // SplitPath loses a final '/', so it is put back here; when no parts are left the line above has
  // already added one.
  if (!full.empty() && full.back() == '/' && !out.empty()) result += "/";
  return result;
}

bool LoadResourceRecord(CUserDataBase& table, IByteReader* reader, void* object, std::string& filePath) {
  if (!reader) return false;
  if (!table.ReadSchema(reader) || !table.ReadProperties(reader, object)) return false;
  filePath = NormalizeResourcePath(ActResourceFolderPrefix() + filePath);
  return true;
}

bool SaveResourceRecord(CUserDataBase& table, IByteWriter* writer, const void* object, std::string& filePath) {
  if (!writer) return false;
  const std::string& prefix = ActResourceFolderPrefix();
  // WriteProperties takes the path from the object itself, so filePath must hold the shortened
  // form during the write; the last assignment makes it full again.
  filePath = MakeRelativePath(NormalizeResourcePath(filePath), prefix);
  table.WriteSchema(writer);
  table.WriteProperties(writer, object);
  filePath = NormalizeResourcePath(prefix + filePath);
  return true;
}

}  // namespace NamespaceProperty
