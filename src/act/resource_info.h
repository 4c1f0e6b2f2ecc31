#pragma once
// File records of chip data resources: the texture and mesh files a chip map uses. Their
// records always carry a schema and store the path relative to the act resource folder.
#include <cstdint>
#include <string>

#include "core/handle.h"
#include "property/binder.h"
#include "property/serializable.h"

class ResourceInfo : public NamespaceProperty::ISerializable {
 public:
  ResourceInfo() = default;
  virtual NamespaceProperty::IPropertyBinder& GetBinder() = 0;
  // The path made full, with every '\' turned into '/'.
  virtual void NormalizePath();
  // Loads the file relative to baseDirectory; without reload an object already loaded stays.
  virtual bool LoadFile(const char* baseDirectory, bool reload) = 0;
  virtual bool Unload() = 0;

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
  ~TextureResourceInfo() override;
  bool LoadFile(const char* baseDirectory, bool reload) override;
  bool Unload() override;
  // The texture's size from the texture table, 256 without a texture.
  virtual int GetWidth();
  virtual int GetHeight();

  Handle texture;
};

class MeshResourceInfo : public ResourceInfo {
 public:
  MeshResourceInfo() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<MeshResourceInfo>& table);
  // Mesh chips are kept as data: their mesh and take are not loaded yet, so this fails.
  bool LoadFile(const char* baseDirectory, bool reload) override;
  bool Unload() override { return true; }
};

// The file name a resource path is tried under: the base cut from its front and, when its
// first '/' comes before its first '.', everything from that '.' on cut away.
std::string ResourceFileStem(const std::string& path, const std::string& base);
