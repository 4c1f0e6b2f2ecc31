/*
 * Reads, writes and copies one key of a layer: its declared properties plus an optional layout. In
 * the stream the properties come first, then a byte that tells whether a layout follows, then the
 * layout's class tag and record. The key holds one reference to its layout, released by the
 * destructor or when Load replaces it.
 */
#include "act/act_key.h"

#include "act/act_layout_link.h"
#include "layout2d/act_layer_layout.h"
#include "act/act_binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

CActKey::~CActKey() {
  if (layout) layout->Release();
}

void CActKey::DeclareProperties(TUserData<CActKey>& table) {
  table.AddProperty<std::string>("scriptFunction", KN_PROPERTY_OFFSET(CActKey, scriptFunction));
  table.AddProperty<int32_t>("resourceID", KN_PROPERTY_OFFSET(CActKey, resourceID));
  table.AddProperty<float>("layerX", KN_PROPERTY_OFFSET(CActKey, layerX));
  table.AddProperty<float>("layerY", KN_PROPERTY_OFFSET(CActKey, layerY));
  table.AddProperty<float>("layerZ", KN_PROPERTY_OFFSET(CActKey, layerZ));
  table.AddProperty<int32_t>("beginFrame", KN_PROPERTY_OFFSET(CActKey, beginFrame));
  table.AddProperty<int32_t>("activeLength", KN_PROPERTY_OFFSET(CActKey, activeLength));
}

bool CActKey::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<CActKey>(), reader, version, this)) return false;
  uint8_t hasLayout;
  if (!ReadU8(*reader, hasLayout)) return false;
  // A layout the key already holds stays in place here.
  if (hasLayout == 0) return true;
  ISerializable* object = CreateFromTag(*reader);
  if (!object) return false;
  // Only a layout class may stand here; anything else would be used as one later.
  auto* found = dynamic_cast<CActLayerLayout*>(object);
  if (!found || !object->Load(reader, version)) {
    object->Release();
    return false;
  }
  // The old layout goes only once the new one has loaded, so a layout that fails to load leaves
  // the key with the one it had.
  if (layout) layout->Release();
  layout = found;
  return true;
}

bool CActKey::Save(IByteWriter* writer) {
  if (!SaveStandardRecord(BinderOf<CActKey>(), writer, this)) return false;
  if (!WriteU8(*writer, layout ? 1 : 0)) return false;
  if (!layout) return true;
  // The tag names the layout's actual class, which Load needs to create it.
  if (!WriteClassTag(writer, layout->GetBinder())) return false;
  return layout->Save(writer);
}

CActKey* CActKey::Clone() {
  auto* copy = new CActKey;
  copy->scriptFunction = scriptFunction;
  copy->resourceID = resourceID;
  copy->layerX = layerX;
  copy->layerY = layerY;
  copy->layerZ = layerZ;
  copy->beginFrame = beginFrame;
  copy->activeLength = activeLength;
  copy->layout = CloneLayout(layout);
  return copy;
}
