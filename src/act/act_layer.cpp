#include "act/act_layer.h"

#include "act/act_key.h"
#include "act/act_time_line.h"
#include "property/binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

namespace {
// Reads a counted list of tagged records of class T; false on any failure or an object of
// another class.
template <class T>
bool ReadTaggedList(IByteReader& reader, int version, std::vector<T*>& out) {
  uint32_t count;
  if (!ReadU32(reader, count) || count > reader.Remaining() / kMinTaggedRecordBytes) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = CreateAndLoad(&reader, version);
    T* item = QueryAs<T>(object);
    if (!item) {
      if (object) object->Release();
      return false;
    }
    out.push_back(item);
  }
  return true;
}
}  // namespace

CActLayer::~CActLayer() { ClearContents(); }

void CActLayer::ClearContents() {
  for (CActKey* key : keys) key->Release();
  for (CActTimeLine* line : timeLines) line->Release();
  keys.clear();
  timeLines.clear();
}

void CActLayer::DeclareProperties(TUserData<CActLayer>& table) {
  table.AddProperty<int32_t>("resourceID", KN_PROPERTY_OFFSET(CActLayer, resourceID));
  table.AddProperty<int32_t>("layerID", KN_PROPERTY_OFFSET(CActLayer, layerID));
  table.AddProperty<std::string>("stName", KN_PROPERTY_OFFSET(CActLayer, stName));
  table.AddProperty<bool>("visible", KN_PROPERTY_OFFSET(CActLayer, visible));
  table.AddProperty<int32_t>("parentID", KN_PROPERTY_OFFSET(CActLayer, parentID));
  table.AddProperty<bool>("debugOnly", KN_PROPERTY_OFFSET(CActLayer, debugOnly));
  table.AddProperty<float>("dst_x", KN_PROPERTY_OFFSET(CActLayer, dst_x));
  table.AddProperty<float>("dst_y", KN_PROPERTY_OFFSET(CActLayer, dst_y));
  table.AddProperty<float>("dst_z", KN_PROPERTY_OFFSET(CActLayer, dst_z));
  table.AddProperty<float>("prev_x", KN_PROPERTY_OFFSET(CActLayer, prev_x));
  table.AddProperty<float>("prev_y", KN_PROPERTY_OFFSET(CActLayer, prev_y));
  table.AddProperty<float>("prev_z", KN_PROPERTY_OFFSET(CActLayer, prev_z));
  table.AddProperty<float>("ox", KN_PROPERTY_OFFSET(CActLayer, ox));
  table.AddProperty<float>("oy", KN_PROPERTY_OFFSET(CActLayer, oy));
  table.AddProperty<float>("oz", KN_PROPERTY_OFFSET(CActLayer, oz));
  table.AddProperty<bool>("expand", KN_PROPERTY_OFFSET(CActLayer, expand));
  table.AddProperty<bool>("useKeyTimeline", KN_PROPERTY_OFFSET(CActLayer, useKeyTimeline));
}

bool CActLayer::Load(IByteReader* reader, int version) {
  if (!reader || version != kPropertyRecordVersion) return false;
  useKeyTimeline = false;
  if (!LoadStandardRecord(BinderOf<CActLayer>(), reader, version, this)) return false;
  if (!ReadTaggedList(*reader, version, keys)) return false;
  if (!ReadTaggedList(*reader, version, timeLines)) return false;
  if (!script.Load(reader, version)) return false;
  if (!useKeyTimeline) {
    // Keys without timing all show from frame 0 at the layer's stored position.
    for (CActKey* key : keys) {
      key->beginFrame = 0;
      key->activeLength = 1;
      key->layerX = dst_x;
      key->layerY = dst_y;
      key->layerZ = dst_z;
    }
    useKeyTimeline = true;
  }
  return true;
}

bool CActLayer::Save(IByteWriter* writer) {
  if (!SaveStandardRecord(BinderOf<CActLayer>(), writer, this)) return false;
  if (!WriteU32(*writer, static_cast<uint32_t>(keys.size()))) return false;
  for (CActKey* key : keys) {
    if (!WriteClassTag(writer, BinderOf<CActKey>())) return false;
    key->Save(writer);
  }
  if (!WriteU32(*writer, static_cast<uint32_t>(timeLines.size()))) return false;
  for (CActTimeLine* line : timeLines) {
    if (!WriteClassTag(writer, BinderOf<CActTimeLine>())) return false;
    line->Save(writer);
  }
  return script.Save(writer);
}
