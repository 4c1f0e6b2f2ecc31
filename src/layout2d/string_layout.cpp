#include "layout2d/string_layout.h"

#include "property/binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

std::string& StringLayoutDefaultFontFace() {
  static std::string face;
  return face;
}

CStringLayoutProperty::CStringLayoutProperty() {
  const std::string& configured = StringLayoutDefaultFontFace();
  stFontFaceName = configured.empty() ? "ＭＳ ゴシック" : configured;
}

void CStringLayout::DeclareProperties(TUserData<CStringLayout>& table) {
  table.AddProperty<std::string>("stText", KN_PROPERTY_OFFSET(CStringLayout, stText));
  table.AddProperty<std::string>("stBackQueue", KN_PROPERTY_OFFSET(CStringLayout, stBackQueue));
  table.AddProperty<std::string>("stFontFaceName", KN_PROPERTY_OFFSET(CStringLayout, stFontFaceName));
  table.AddProperty<int32_t>("fontHeight", KN_PROPERTY_OFFSET(CStringLayout, fontHeight));
  table.AddProperty<int32_t>("fontWeight", KN_PROPERTY_OFFSET(CStringLayout, fontWeight));
  table.AddProperty<int32_t>("colorR", KN_PROPERTY_OFFSET(CStringLayout, colorR));
  table.AddProperty<int32_t>("colorG", KN_PROPERTY_OFFSET(CStringLayout, colorG));
  table.AddProperty<int32_t>("colorB", KN_PROPERTY_OFFSET(CStringLayout, colorB));
  table.AddProperty<int32_t>("charactorSpace", KN_PROPERTY_OFFSET(CStringLayout, charactorSpace));
  table.AddProperty<int32_t>("lineSpace", KN_PROPERTY_OFFSET(CStringLayout, lineSpace));
  table.AddProperty<bool>("addEdge", KN_PROPERTY_OFFSET(CStringLayout, addEdge));
  table.AddProperty<int32_t>("alignment", KN_PROPERTY_OFFSET(CStringLayout, alignment));
  table.AddProperty<float>("scaleX", KN_PROPERTY_OFFSET(CStringLayout, scaleX));
  table.AddProperty<float>("scaleY", KN_PROPERTY_OFFSET(CStringLayout, scaleY));
  table.AddProperty<int32_t>("wordBreakWidth", KN_PROPERTY_OFFSET(CStringLayout, wordBreakWidth));
  table.AddProperty<bool>("priorDefaultFont", KN_PROPERTY_OFFSET(CStringLayout, priorDefaultFont));
  table.AddProperty<int32_t>("baseR", KN_PROPERTY_OFFSET(CStringLayout, baseR));
  table.AddProperty<int32_t>("baseG", KN_PROPERTY_OFFSET(CStringLayout, baseG));
  table.AddProperty<int32_t>("baseB", KN_PROPERTY_OFFSET(CStringLayout, baseB));
  table.AddProperty<float>("alpha", KN_PROPERTY_OFFSET(CStringLayout, alpha));
  table.AddProperty<int32_t>("blend", KN_PROPERTY_OFFSET(CStringLayout, blend));
  table.AddProperty<int32_t>("colorR2", KN_PROPERTY_OFFSET(CStringLayout, colorR2));
  table.AddProperty<int32_t>("colorG2", KN_PROPERTY_OFFSET(CStringLayout, colorG2));
  table.AddProperty<int32_t>("colorB2", KN_PROPERTY_OFFSET(CStringLayout, colorB2));
  table.AddProperty<bool>("useShadow", KN_PROPERTY_OFFSET(CStringLayout, useShadow));
  table.AddProperty<float>("shadowOffsetX", KN_PROPERTY_OFFSET(CStringLayout, shadowOffsetX));
  table.AddProperty<float>("shadowOffsetY", KN_PROPERTY_OFFSET(CStringLayout, shadowOffsetY));
  table.AddProperty<int32_t>("plotCharPerFrame", KN_PROPERTY_OFFSET(CStringLayout, plotCharPerFrame));
  table.AddProperty<int32_t>("plotSliceTime", KN_PROPERTY_OFFSET(CStringLayout, plotSliceTime));
}

IPropertyBinder& CStringLayout::GetBinder() { return BinderOf<CStringLayout>(); }

bool CStringLayout::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<CStringLayout>(), reader, version, this)) return false;
  rebuildRequested = true;
  // The configured face wins over the stored one when the layout asks for it.
  const std::string& configured = StringLayoutDefaultFontFace();
  if (priorDefaultFont && !configured.empty()) stFontFaceName = configured;
  return true;
}

bool CStringLayout::Save(IByteWriter* writer) { return SaveStandardRecord(BinderOf<CStringLayout>(), writer, this); }
