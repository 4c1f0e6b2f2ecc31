#pragma once
// The two record forms that serialisable classes wrap around a property table's schema
// and value blocks: the standard form (u8 schema flag, schema when flagged, values) and
// the resource record (schema always, values, file path relative to the resource folder).
#include <string>

#include "property/byte_stream.h"
#include "property/user_data.h"

namespace NamespaceProperty {

// The only format version that standard-form records accept.
constexpr int kPropertyRecordVersion = 1;
// Smallest stored size of a tagged standard-form record in a list: its tag and its flag.
constexpr uint32_t kMinTaggedRecordBytes = 5;

// Reads flag, schema and values into object; the class's own parts follow.
bool LoadStandardRecord(CUserDataBase& table, IByteReader* reader, int version, void* object);
// Writes flag 1, schema and values; false only when the flag cannot be written.
bool SaveStandardRecord(CUserDataBase& table, IByteWriter* writer, const void* object);

// The act resource folder prefix that resource records store their paths relative to
// (empty in this program; the entry sets it).
std::string& ActResourceFolderPrefix();
// The full path of a name with every '\' turned into '/': a relative name is taken from the
// current folder, and "." and ".." components are resolved.
std::string NormalizeResourcePath(const std::string& path);

// Resource record of an object whose table holds the file path at filePath.
bool LoadResourceRecord(CUserDataBase& table, IByteReader* reader, void* object, std::string& filePath);
bool SaveResourceRecord(CUserDataBase& table, IByteWriter* writer, const void* object, std::string& filePath);

}  // namespace NamespaceProperty
