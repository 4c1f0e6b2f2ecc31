/*
 * Reads and writes the schema and the values of objects through a table of named members.
 * ReadSchema turns the stored entries into read codes, which ReadProperties then follows, so the
 * two must run in that order on the same table. Values carry no names: both directions walk the
 * map in its sorted name order, and that shared order alone matches a value to its member.
 */
#include "property/user_data.h"

#include <cstring>

namespace NamespaceProperty {

int TypeCodeWidth(int typeCode) {
  switch (typeCode) {
    case 0: case 1: case 4: case 5: return 4;
    case 2: case 8: case 9: return 1;
    case 6: case 7: return 2;
    case 10: case 11: return 8;
    default: return 0;
  }
}

namespace {
constexpr uint32_t kMaxTypeCode = 12;
// Smallest stored size of one schema entry: its name length and its type code.
constexpr uint32_t kMinSchemaEntryBytes = 8;
}  // namespace

bool CUserDataBase::ReadSchema(IByteReader* reader) {
  if (!reader) return false;
  // A declared name that the stored schema lacks keeps this code, so ReadProperties leaves its
  // member untouched.
  for (auto& [name, property] : properties) property->readCode = kReadNothing;
  uint32_t count;
  if (!ReadU32(*reader, count)) return false;
  // Each entry takes at least 8 bytes, so an impossible count fails before the loop: with 20 bytes
  // left, 20 / 8 = 2 and a count of 3 is refused.
  if (count > reader->Remaining() / kMinSchemaEntryBytes) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    uint32_t type;
    if (!ReadPrefixedString(*reader, name) || !ReadU32(*reader, type)) return false;
    if (type > kMaxTypeCode) return false;
    auto it = properties.find(name);
    if (it != properties.end()) {
      TypeProperty& p = *it->second;
      // A type that differs from the declared one is skipped, not converted: a stored float (1)
      // for an int member gives 13, which passes over 4 bytes. A stored 12 gives 24, which reads
      // nothing.
      p.readCode = (int(type) == p.typeCode && type < kMaxTypeCode) ? int(type) : int(type) + kReadSkipBase;
    } else {
      auto placeholder = boost::shared_ptr<TypeProperty>(new TypeProperty(kTypePlaceholder, 0));
      placeholder->readCode = int(type) + kReadSkipBase;
      // The placeholder takes its sorted place in the map, so its stored value is skipped at the
      // right point and the values after it stay aligned.
      properties.emplace(std::move(name), std::move(placeholder));
    }
  }
  return true;
}

void CUserDataBase::WriteSchema(IByteWriter* writer) {
  if (!writer) return;
  uint32_t count = 0;
  // The count must leave out the same entries as the loop below, or a reader would expect more
  // entries than follow.
  for (auto& [name, property] : properties) count += property->typeCode != kTypePlaceholder;
  WriteU32(*writer, count);
  for (auto& [name, property] : properties) {
    if (property->typeCode == kTypePlaceholder) continue;
    WritePrefixedString(*writer, name);
    WriteU32(*writer, static_cast<uint32_t>(property->typeCode));
  }
}

void CUserDataBase::WriteProperties(IByteWriter* writer, const void* object) const {
  if (!writer) return;
  const char* base = static_cast<const char*>(object);
  for (auto& [name, property] : properties) {
    const int code = property->typeCode;
    if (code == kTypePlaceholder) continue;
    if (code == kTypeString) {
      WritePrefixedString(*writer, *reinterpret_cast<const std::string*>(base + property->offset));
    } else if (code == kTypeBool) {
      WriteU8(*writer, *reinterpret_cast<const bool*>(base + property->offset) ? 1 : 0);
    } else if (int width = TypeCodeWidth(code)) {
      // The member's own bytes; the host is little-endian like the format.
      writer->Write(base + property->offset, static_cast<uint32_t>(width));
    }
  }
}

// A failure stops at once; members read before it keep their new values.
bool CUserDataBase::ReadProperties(IByteReader* reader, void* object) const {
  if (!reader) return false;
  char* base = static_cast<char*>(object);
  for (auto& [name, property] : properties) {
    const int code = property->readCode;
    if (code == kReadNothing) continue;
    if (code < kReadSkipBase) {
      char* member = base + property->offset;
      if (code == kTypeString) {
        if (!ReadPrefixedString(*reader, *reinterpret_cast<std::string*>(member))) return false;
      } else if (code == kTypeBool) {
        uint8_t byte;
        if (!ReadU8(*reader, byte)) return false;
        *reinterpret_cast<bool*>(member) = byte != 0;
      } else {
        // The largest fixed width is 8 bytes. Reading into this buffer first means a failed read
        // does not touch the member.
        uint8_t bytes[8];
        const int width = TypeCodeWidth(code);
        if (width == 0 || !reader->Read(bytes, static_cast<uint32_t>(width))) return false;
        std::memcpy(member, bytes, static_cast<size_t>(width));
      }
      continue;
    }
    const int stored = code - kReadSkipBase;
    if (stored == kTypeString) {
      uint32_t n;
      if (!ReadU32(*reader, n) || !Skip(*reader, n)) return false;
    } else if (int width = TypeCodeWidth(stored)) {
      if (!Skip(*reader, static_cast<uint32_t>(width))) return false;
    }
  }
  return true;
}

// Undoes the effect of an earlier ReadSchema, so that values stored without a schema are read by
// the declared types.
void CUserDataBase::ResetReadCodes() {
  for (auto& [name, property] : properties)
    property->readCode = property->typeCode == kTypePlaceholder ? int(kReadNothing) : property->typeCode;
}

}  // namespace NamespaceProperty
