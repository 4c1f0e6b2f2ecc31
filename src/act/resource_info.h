#pragma once
// File records of chip data resources: the texture and mesh files a chip map uses. Their
// records always carry a schema and store the path relative to the act resource folder.
#include <cstdint>
#include <memory>
#include <string>

#include "core/handle.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/take_controller.h"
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

class CMeshRootEx;

// A small mesh with its own instance and, when a take file of the same name exists, its take.
class MeshResourceInfo : public ResourceInfo {
 public:
  MeshResourceInfo() = default;
  ~MeshResourceInfo() override;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<MeshResourceInfo>& table);
  // Loads base + stem + ".msh" with its materials and textures, then base + stem + ".tak" when
  // it exists (started on its first take); false when the mesh does not load.
  bool LoadFile(const char* baseDirectory, bool reload) override;
  // The instance, its take and the mesh go; true.
  bool Unload() override;
  // Whether a take plays on the mesh.
  bool HasTake() const { return takeController.root && takeController.takeCount > 0; }
  // The take at frame (the wall clock in milliseconds modulo the first take's length), and
  // the instance's matrices from it.
  void Animate(uint32_t milliseconds);
  // The instance's matrices from the take where it stands.
  void Pose();

  std::shared_ptr<CMeshRootEx> meshRoot;
  CMeshControllerEx controller;
  CTakeController takeController;
};

// The file name a resource path is tried under: the base cut from its front and, when its
// first '/' comes before its first '.', everything from that '.' on cut away.
std::string ResourceFileStem(const std::string& path, const std::string& base);
