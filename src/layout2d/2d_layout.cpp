#include "layout2d/2d_layout.h"

#include "property/binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

void C2DLayout::DeclareProperties(TUserData<C2DLayout>& table) {
  table.AddProperty<float>("roll.x", KN_PROPERTY_OFFSET(C2DLayout, roll.x));
  table.AddProperty<float>("roll.y", KN_PROPERTY_OFFSET(C2DLayout, roll.y));
  table.AddProperty<float>("roll.z", KN_PROPERTY_OFFSET(C2DLayout, roll.z));
  table.AddProperty<float>("cor_x", KN_PROPERTY_OFFSET(C2DLayout, cor_x));
  table.AddProperty<float>("cor_y", KN_PROPERTY_OFFSET(C2DLayout, cor_y));
  table.AddProperty<float>("cor_z", KN_PROPERTY_OFFSET(C2DLayout, cor_z));
  table.AddProperty<float>("scale.x", KN_PROPERTY_OFFSET(C2DLayout, scale.x));
  table.AddProperty<float>("scale.y", KN_PROPERTY_OFFSET(C2DLayout, scale.y));
  table.AddProperty<float>("scale.z", KN_PROPERTY_OFFSET(C2DLayout, scale.z));
  table.AddProperty<float>("cos_x", KN_PROPERTY_OFFSET(C2DLayout, cos_x));
  table.AddProperty<float>("cos_y", KN_PROPERTY_OFFSET(C2DLayout, cos_y));
  table.AddProperty<float>("cos_z", KN_PROPERTY_OFFSET(C2DLayout, cos_z));
  table.AddProperty<float>("alpha", KN_PROPERTY_OFFSET(C2DLayout, alpha));
  table.AddProperty<int32_t>("blend", KN_PROPERTY_OFFSET(C2DLayout, blend));
  table.AddProperty<int32_t>("textureFilter", KN_PROPERTY_OFFSET(C2DLayout, textureFilter));
  table.AddProperty<int32_t>("colorR", KN_PROPERTY_OFFSET(C2DLayout, colorR));
  table.AddProperty<int32_t>("colorG", KN_PROPERTY_OFFSET(C2DLayout, colorG));
  table.AddProperty<int32_t>("colorB", KN_PROPERTY_OFFSET(C2DLayout, colorB));
}

IPropertyBinder& C2DLayout::GetBinder() { return BinderOf<C2DLayout>(); }

bool C2DLayout::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<C2DLayout>(), reader, version, this)) return false;
  centresSet = true;
  return true;
}

bool C2DLayout::Save(IByteWriter* writer) {
  return SaveStandardRecord(BinderOf<C2DLayout>(), writer, this);
}
