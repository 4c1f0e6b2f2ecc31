#include "layout2d/2d_map_layout.h"

#include <algorithm>

#include "property/binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

void C2DMapLayout::DeclareProperties(TUserData<C2DMapLayout>& table) {
  table.AddProperty<int32_t>("layerType", KN_PROPERTY_OFFSET(C2DMapLayout, layerType));
  table.AddProperty<int32_t>("maxChipWidth", KN_PROPERTY_OFFSET(C2DMapLayout, maxChipWidth));
  table.AddProperty<int32_t>("maxChipHeight", KN_PROPERTY_OFFSET(C2DMapLayout, maxChipHeight));
  table.AddProperty<float>("alpha", KN_PROPERTY_OFFSET(C2DMapLayout, alpha));
  table.AddProperty<float>("scale", KN_PROPERTY_OFFSET(C2DMapLayout, scale));
  table.AddProperty<int32_t>("blend", KN_PROPERTY_OFFSET(C2DMapLayout, blend));
  table.AddProperty<int32_t>("textureFilter", KN_PROPERTY_OFFSET(C2DMapLayout, textureFilter));
  table.AddProperty<bool>("zTestEnable", KN_PROPERTY_OFFSET(C2DMapLayout, zTestEnable));
  table.AddProperty<bool>("zWriteEnable", KN_PROPERTY_OFFSET(C2DMapLayout, zWriteEnable));
  table.AddProperty<bool>("alphaTestEnable", KN_PROPERTY_OFFSET(C2DMapLayout, alphaTestEnable));
  table.AddProperty<int32_t>("curringType", KN_PROPERTY_OFFSET(C2DMapLayout, curringType));
  table.AddProperty<int32_t>("mapChipLeft", KN_PROPERTY_OFFSET(C2DMapLayout, mapChipLeft));
  table.AddProperty<int32_t>("mapChipRight", KN_PROPERTY_OFFSET(C2DMapLayout, mapChipRight));
  table.AddProperty<int32_t>("mapChipTop", KN_PROPERTY_OFFSET(C2DMapLayout, mapChipTop));
  table.AddProperty<int32_t>("mapChipBottom", KN_PROPERTY_OFFSET(C2DMapLayout, mapChipBottom));
}

IPropertyBinder& C2DMapLayout::GetBinder() { return BinderOf<C2DMapLayout>(); }

namespace {
// The stored fields of a chip record, in file order, each 4 bytes.
enum class ChipField { kInt, kFloat };
struct ChipFieldDesc {
  ChipField kind;
  int32_t ChipLayout::*asInt;
  float ChipLayout::*asFloat;
};
const ChipFieldDesc kChipFields[] = {
    {ChipField::kInt, &ChipLayout::chipID, nullptr},  {ChipField::kInt, &ChipLayout::left, nullptr},
    {ChipField::kInt, &ChipLayout::top, nullptr},     {ChipField::kFloat, nullptr, &ChipLayout::scaleX},
    {ChipField::kFloat, nullptr, &ChipLayout::scaleY}, {ChipField::kFloat, nullptr, &ChipLayout::angle},
    {ChipField::kInt, &ChipLayout::boxLeft, nullptr}, {ChipField::kInt, &ChipLayout::boxTop, nullptr},
    {ChipField::kInt, &ChipLayout::boxWidth, nullptr}, {ChipField::kInt, &ChipLayout::boxHeight, nullptr},
    {ChipField::kFloat, nullptr, &ChipLayout::f_left}, {ChipField::kFloat, nullptr, &ChipLayout::f_top},
};
constexpr uint32_t kChipFieldCount = sizeof(kChipFields) / sizeof(kChipFields[0]);
}  // namespace

bool C2DMapLayout::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<C2DMapLayout>(), reader, version, this)) return false;
  uint32_t count, recordSize;
  if (!ReadU32(*reader, count) || !ReadU32(*reader, recordSize)) return false;
  // Records of no bytes would let a short file ask for any number of chips.
  if (count != 0 && (recordSize == 0 || count > reader->Remaining() / recordSize)) return false;
  // Whole fields within the stored record are read; the part of a record beyond the
  // stored fields (or beyond what a record may hold) is passed over.
  const uint32_t fields = std::min(recordSize / 4, kChipFieldCount);
  const uint32_t rest = recordSize - fields * 4;
  for (uint32_t i = 0; i < count; ++i) {
    ChipLayout chip;
    for (uint32_t f = 0; f < fields; ++f) {
      const ChipFieldDesc& d = kChipFields[f];
      if (d.kind == ChipField::kInt ? !ReadI32(*reader, chip.*d.asInt) : !ReadF32(*reader, chip.*d.asFloat))
        return false;
    }
    if (rest && !Skip(*reader, rest)) return false;
    chip.layoutID = static_cast<int32_t>(chips.size());
    chip.visible = true;
    chip.alpha = 1.0f;
    chips.push_back(chip);
  }
  return true;
}

bool C2DMapLayout::Save(IByteWriter* writer) {
  if (!SaveStandardRecord(BinderOf<C2DMapLayout>(), writer, this)) return false;
  bool ok = WriteU32(*writer, static_cast<uint32_t>(chips.size())) && WriteU32(*writer, kStoredChipRecordSize);
  for (const ChipLayout& chip : chips) {
    for (uint32_t f = 0; f < kStoredChipRecordSize / 4; ++f) {
      const ChipFieldDesc& d = kChipFields[f];
      ok = (d.kind == ChipField::kInt ? WriteI32(*writer, chip.*d.asInt) : WriteF32(*writer, chip.*d.asFloat)) && ok;
    }
  }
  return ok;
}
