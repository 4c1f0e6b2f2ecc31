#pragma once
// The script value classes: Vector3 (pooled), FileReader, EventVoiceProperty and LightData,
// and the Vec3 root natives.
#include <cstdint>
#include <string>

#include "binding/value_types.h"
#include "io/file_reader.h"

namespace NamespaceGlobal {

// A reader of raw little-endian values; at most one file open at a time.
struct SqFileObject {
  SqFileObject() = default;
  // A copy opens nothing: one reader is never owned twice.
  SqFileObject(const SqFileObject&) {}
  SqFileObject& operator=(const SqFileObject&) = delete;

  bool Open(const char* path);
  bool OpenFromPackage(const char* path);
  // Past the end of the file, or with no file open: 0, 0.0, false, "".
  int32_t ReadInt();
  float ReadFloat();
  bool ReadBool();
  std::string ReadString();

  CFileReaderPtr reader;
};

}  // namespace NamespaceGlobal

// Registers Vector3, FileReader, EventVoiceProperty and LightData in the root table, in that order.
void BindValueClasses(Sqrat::TableBase& root);
