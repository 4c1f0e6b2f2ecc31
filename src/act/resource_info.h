#pragma once
// File records of chip data resources: the texture and mesh files a chip map uses. Their
// records always carry a schema and store the path relative to the act resource folder.
#include <cstdint>
#include <string>

#include "property/binder.h"
#include "property/serializable.h"

class ResourceInfo : public NamespaceProperty::ISerializable {
 public:
  ResourceInfo() = default;
  virtual NamespaceProperty::IPropertyBinder& GetBinder() = 0;
  // The path made full, with every '\' turned into '/'.
  virtual void NormalizePath();

  uint32_t resourceID = 0;
  std::string stFilePath;
};

class TextureResourceInfo : public ResourceInfo {
 public:
  TextureResourceInfo() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<TextureResourceInfo>& table);
};

class MeshResourceInfo : public ResourceInfo {
 public:
  MeshResourceInfo() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<MeshResourceInfo>& table);
};
