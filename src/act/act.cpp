#include "act/act.h"

#include "act/act_layer.h"
#include "act/act_resource.h"
#include "property/binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

CAct::~CAct() { ClearContents(); }

void CAct::ClearContents() {
  for (CActLayer* layer : layers) layer->Release();
  for (CActResource* resource : resources) resource->Release();
  layers.clear();
  resources.clear();
}

void CAct::DeclareProperties(TUserData<CAct>& table) {
  table.AddProperty<int32_t>("resolutionMs", KN_PROPERTY_OFFSET(CAct, resolutionMs));
  table.AddProperty<int32_t>("screenWidth", KN_PROPERTY_OFFSET(CAct, screenWidth));
  table.AddProperty<int32_t>("screenHeight", KN_PROPERTY_OFFSET(CAct, screenHeight));
  table.AddProperty<std::string>("stName", KN_PROPERTY_OFFSET(CAct, stName));
  table.AddProperty<float>("offsetX", KN_PROPERTY_OFFSET(CAct, offsetX));
  table.AddProperty<float>("offsetY", KN_PROPERTY_OFFSET(CAct, offsetY));
  table.AddProperty<int32_t>("marginLeft", KN_PROPERTY_OFFSET(CAct, marginLeft));
  table.AddProperty<int32_t>("marginTop", KN_PROPERTY_OFFSET(CAct, marginTop));
  table.AddProperty<int32_t>("marginRight", KN_PROPERTY_OFFSET(CAct, marginRight));
  table.AddProperty<int32_t>("marginBottom", KN_PROPERTY_OFFSET(CAct, marginBottom));
  table.AddProperty<bool>("visible", KN_PROPERTY_OFFSET(CAct, visible));
  table.AddProperty<int32_t>("templateLayerID", KN_PROPERTY_OFFSET(CAct, templateLayerID));
  table.AddProperty<bool>("loop", KN_PROPERTY_OFFSET(CAct, loop));
  table.AddProperty<int32_t>("canvasR", KN_PROPERTY_OFFSET(CAct, canvasR));
  table.AddProperty<int32_t>("canvasG", KN_PROPERTY_OFFSET(CAct, canvasG));
  table.AddProperty<int32_t>("canvasB", KN_PROPERTY_OFFSET(CAct, canvasB));
}

bool CAct::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<CAct>(), reader, version, this)) return false;
  if (!script.Load(reader, version)) return false;
  uint32_t count;
  if (!ReadU32(*reader, count) || count > reader->Remaining() / kMinTaggedRecordBytes) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = CreateFromTag(*reader);
    if (!object) return false;
    if (!object->Load(reader, version)) {
      object->Release();
      return false;
    }
    if (auto* layer = QueryAs<CActLayer>(object))
      layers.push_back(layer);
    else
      object->Release();  // not a layer: not kept
  }
  if (!ReadU32(*reader, count) || count > reader->Remaining() / kMinTaggedRecordBytes) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = CreateFromTag(*reader);
    if (!object) return false;
    // Only resource classes belong in this list.
    auto* resource = dynamic_cast<CActResource*>(object);
    if (!resource || !object->Load(reader, version)) {
      object->Release();
      return false;
    }
    resources.push_back(resource);
  }
  return true;
}

bool CAct::Save(IByteWriter* writer) {
  if (!SaveStandardRecord(BinderOf<CAct>(), writer, this)) return false;
  if (!script.Save(writer)) return false;
  if (!WriteU32(*writer, static_cast<uint32_t>(layers.size()))) return false;
  for (CActLayer* layer : layers) {
    if (!WriteClassTag(writer, BinderOf<CActLayer>())) return false;
    layer->Save(writer);
  }
  if (!WriteU32(*writer, static_cast<uint32_t>(resources.size()))) return false;
  for (CActResource* resource : resources) {
    if (!WriteClassTag(writer, resource->GetBinder())) return false;
    resource->Save(writer);
  }
  return true;
}
