#include "act/act_resource.h"

#include "property/binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

namespace {
// The nine properties that both texture resources and render targets declare, each in its
// own class's table.
template <class X>
void DeclareTextureResource(TUserData<X>& table) {
  table.template AddProperty<int32_t>("resourceID", KN_PROPERTY_OFFSET(X, resourceID));
  table.template AddProperty<std::string>("stName", KN_PROPERTY_OFFSET(X, stName));
  table.template AddProperty<std::string>("stTextureName", KN_PROPERTY_OFFSET(X, stTextureName));
  table.template AddProperty<int32_t>("image_width", KN_PROPERTY_OFFSET(X, image_width));
  table.template AddProperty<int32_t>("image_height", KN_PROPERTY_OFFSET(X, image_height));
  table.template AddProperty<float>("src_x", KN_PROPERTY_OFFSET(X, src_x));
  table.template AddProperty<float>("src_y", KN_PROPERTY_OFFSET(X, src_y));
  table.template AddProperty<float>("src_width", KN_PROPERTY_OFFSET(X, src_width));
  table.template AddProperty<float>("src_height", KN_PROPERTY_OFFSET(X, src_height));
}
}  // namespace

void CActResource2D::DeclareProperties(TUserData<CActResource2D>& table) { DeclareTextureResource(table); }
void CActRenderTarget::DeclareProperties(TUserData<CActRenderTarget>& table) { DeclareTextureResource(table); }

void CActResourceChip::DeclareProperties(TUserData<CActResourceChip>& table) {
  table.AddProperty<int32_t>("resourceID", KN_PROPERTY_OFFSET(CActResourceChip, resourceID));
  table.AddProperty<std::string>("stName", KN_PROPERTY_OFFSET(CActResourceChip, stName));
  table.AddProperty<std::string>("stChipFile", KN_PROPERTY_OFFSET(CActResourceChip, stChipFile));
}

IPropertyBinder& CActResource2D::GetBinder() { return BinderOf<CActResource2D>(); }
IPropertyBinder& CActRenderTarget::GetBinder() { return BinderOf<CActRenderTarget>(); }
IPropertyBinder& CActResourceChip::GetBinder() { return BinderOf<CActResourceChip>(); }

bool CActResource2D::Load(IByteReader* reader, int version) {
  return LoadStandardRecord(BinderOf<CActResource2D>(), reader, version, this);
}
bool CActResource2D::Save(IByteWriter* writer) { return SaveStandardRecord(BinderOf<CActResource2D>(), writer, this); }

bool CActRenderTarget::Load(IByteReader* reader, int version) {
  return LoadStandardRecord(BinderOf<CActRenderTarget>(), reader, version, this);
}
bool CActRenderTarget::Save(IByteWriter* writer) {
  return SaveStandardRecord(BinderOf<CActRenderTarget>(), writer, this);
}

bool CActResourceChip::Load(IByteReader* reader, int version) {
  return LoadStandardRecord(BinderOf<CActResourceChip>(), reader, version, this);
}
bool CActResourceChip::Save(IByteWriter* writer) {
  return SaveStandardRecord(BinderOf<CActResourceChip>(), writer, this);
}
