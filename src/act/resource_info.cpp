#include "act/resource_info.h"

#include "property/binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

void ResourceInfo::NormalizePath() { stFilePath = NormalizeResourcePath(stFilePath); }

void TextureResourceInfo::DeclareProperties(TUserData<TextureResourceInfo>& table) {
  table.AddProperty<uint32_t>("resourceID", KN_PROPERTY_OFFSET(TextureResourceInfo, resourceID));
  table.AddProperty<std::string>("stFilePath", KN_PROPERTY_OFFSET(TextureResourceInfo, stFilePath));
}

void MeshResourceInfo::DeclareProperties(TUserData<MeshResourceInfo>& table) {
  table.AddProperty<uint32_t>("resourceID", KN_PROPERTY_OFFSET(MeshResourceInfo, resourceID));
  table.AddProperty<std::string>("stFilePath", KN_PROPERTY_OFFSET(MeshResourceInfo, stFilePath));
}

IPropertyBinder& TextureResourceInfo::GetBinder() { return BinderOf<TextureResourceInfo>(); }
IPropertyBinder& MeshResourceInfo::GetBinder() { return BinderOf<MeshResourceInfo>(); }

// Resource records ignore the format version.
bool TextureResourceInfo::Load(IByteReader* reader, int /*version*/) {
  return LoadResourceRecord(BinderOf<TextureResourceInfo>(), reader, this, stFilePath);
}
bool TextureResourceInfo::Save(IByteWriter* writer) {
  return SaveResourceRecord(BinderOf<TextureResourceInfo>(), writer, this, stFilePath);
}
bool MeshResourceInfo::Load(IByteReader* reader, int /*version*/) {
  return LoadResourceRecord(BinderOf<MeshResourceInfo>(), reader, this, stFilePath);
}
bool MeshResourceInfo::Save(IByteWriter* writer) {
  return SaveResourceRecord(BinderOf<MeshResourceInfo>(), writer, this, stFilePath);
}
