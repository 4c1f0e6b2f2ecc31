#pragma once
// The script of an act or a layer: the path it came from, whether it is compiled, and its
// source or compiled bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "property/serializable.h"
#include "property/user_data.h"

class CActScript : public NamespaceProperty::ISerializable {
 public:
  CActScript() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActScript>& table);

  std::string filePath;
  bool compiled = false;
  // Source text or compiled bytes; one zero byte when empty.
  std::vector<char> buffer = std::vector<char>(1, '\0');
  bool needsCompile = false;
};
