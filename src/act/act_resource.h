#pragma once
// The resources of an act: the common base, 2D textures, render targets and chip maps.
#include <cstdint>
#include <string>

#include "property/binder.h"
#include "property/serializable.h"

class CActResource : public NamespaceProperty::ISerializable {
 public:
  CActResource() = default;
  virtual NamespaceProperty::IPropertyBinder& GetBinder() = 0;

  int32_t resourceID = -1;
  std::string stName = "Resource#";
};

// A texture resource; the source rectangle selects the part of the image it shows.
class CActResource2D : public CActResource {
 public:
  CActResource2D() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActResource2D>& table);

  std::string stTextureName;
  int32_t image_width = 256;
  int32_t image_height = 256;
  float src_x = 0, src_y = 0, src_width = 0, src_height = 0;
};

// A resource that owns a render-target texture; its record uses its own property table.
class CActRenderTarget : public CActResource2D {
 public:
  CActRenderTarget() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActRenderTarget>& table);
};

// A chip-map resource: the chip data file it reads.
class CActResourceChip : public CActResource {
 public:
  CActResourceChip() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActResourceChip>& table);

  std::string stChipFile;
};
