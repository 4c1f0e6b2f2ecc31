/*
 * Implements a layer's own data, its steps through time and its place in the tree. Load reads the
 * settings, keys, time lines and script in the order in which Save writes them. SetFrame looks for
 * the key that covers a frame, and SelectKey copies that key's position and resource into the
 * layer, where GetWorldPosition and scripts find them. The tree hangs on parent and children,
 * which SetParent changes together. A layer owns its keys and time lines, shares its resource and
 * merely points at its relatives.
 */
#include "act/act_layer.h"

#include <algorithm>

#include "act/act_key.h"
#include "act/act_layout_link.h"
#include "act/act_resource.h"
#include "act/act_time_line.h"
#include "platform/win_types.h"
#include "act/act_binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

namespace {
// Reads a counted list of tagged records of class T; false on any failure or an object of
// another class.
template <class T>
bool ReadTaggedList(IByteReader& reader, int version, std::vector<T*>& out) {
  uint32_t count;
  // A damaged count is caught before the loop: the list cannot hold more records than the bytes
  // left divided by the smallest record size.
  if (!ReadU32(reader, count) || count > reader.Remaining() / kMinTaggedRecordBytes) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = CreateAndLoad(&reader, version);
    T* item = QueryAs<T>(object);
    if (!item) {
      // An object of another class has no owner yet, so it is released here. Items read before it
      // stay in out, which owns them even though the read failed.
      if (object) object->Release();
      return false;
    }
    out.push_back(item);
  }
  return true;
}
}  // namespace

CActLayer::CActLayer() { InitSelf(this); }

CActLayer::~CActLayer() {
  // Scripts may still hold instances of this layer, so these lose their pointer first, while the
  // layer is still whole.
  ForgetScriptInstances();
  ClearContents();
  DetachSelf();
}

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
  // Cleared before the record is read, because the member starts as true: a record that does not
  // set it must count as one without key timing.
  useKeyTimeline = false;
  if (!LoadStandardRecord(BinderOf<CActLayer>(), reader, version, this)) return false;
  // Load appends, so the loop below starts at the first new key. It runs before the failure check,
  // so the keys of a list that broke off are attached as well.
  const size_t firstNewKey = keys.size();
  const bool keysRead = ReadTaggedList(*reader, version, keys);
  for (size_t i = firstNewKey; i < keys.size(); ++i)
    if (keys[i]->layout) AttachLayoutToLayer(keys[i]->layout, this);
  if (!keysRead) return false;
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
    // The keys now carry the position themselves. Without this, a Save and a second Load would
    // move them to dst again.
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

CActLayer* CActLayer::Clone() {
  CActLayer* copy = new CActLayer;
  static_cast<AliasPtr&>(*copy) = static_cast<const AliasPtr&>(*this);
  copy->resourceID = resourceID;
  copy->layerID = layerID;
  copy->stName = stName;
  copy->visible = visible;
  copy->debugOnly = debugOnly;
  copy->dst_x = dst_x, copy->dst_y = dst_y, copy->dst_z = dst_z;
  copy->prev_x = prev_x, copy->prev_y = prev_y, copy->prev_z = prev_z;
  copy->ox = ox, copy->oy = oy, copy->oz = oz;
  copy->expand = expand;
  copy->useKeyTimeline = useKeyTimeline;
  copy->resource = resource;
  // The tree is rebuilt by the act that clones its layers.
  copy->parentID = -1;
  // The script goes over as source text alone; BindInstance compiles it for the copy. Until then
  // the copy's scriptInstance is the handle of this layer's instance.
  std::string source;
  script.GetSource(source);
  copy->script.SetSource(source.data(), static_cast<int32_t>(source.size()));
  copy->scriptInstance = scriptInstance;
  for (CActKey* key : keys) {
    CActKey* keyCopy = key->Clone();
    copy->keys.push_back(keyCopy);
    // A cloned layout has to name the copy as its layer, not the layer it came from.
    if (keyCopy->layout) AttachLayoutToLayer(keyCopy->layout, copy);
  }
  for (CActTimeLine* line : timeLines) copy->timeLines.push_back(line->Clone());
  return copy;
}

int32_t CActLayer::AssociateResource(CActResource* newResource) {
  if (!newResource) return platform::E_FAIL;
  if (resource.get() != newResource) {
    resource = newResource->self;
    resourceID = newResource->resourceID;
  }
  return 0;
}

void CActLayer::GetWorldPosition(float* x, float* y, float* z) {
  if (!x || !y || !z) return;
  float sx = 0, sy = 0, sz = 0;
  for (CActLayer* layer = this; layer; layer = layer->parent) {
    sx += layer->dst_x;
    sy += layer->dst_y;
    sz += layer->dst_z;
  }
  *x = sx, *y = sy, *z = sz;
}

bool CActLayer::IsSelfOrAncestorOf(const CActLayer* layer) const {
  for (const CActLayer* at = layer; at; at = at->parent)
    if (at == this) return true;
  return false;
}

int32_t CActLayer::SetParent(CActLayer* layer, CActLayer* newParent) {
  if (!layer) return platform::E_FAIL;
  // A parent inside the layer's own subtree would make a loop of the tree: the layer goes
  // to the root instead, as for a parent that does not exist.
  const bool loop = newParent && layer->IsSelfOrAncestorOf(newParent);
  if (loop) newParent = nullptr;
  // The layer leaves its old parent's list before it joins the new one, so it is not listed twice.
  // Moving it under the parent it already has puts it last among the children.
  if (layer->parent) {
    auto& siblings = layer->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), layer), siblings.end());
  }
  layer->parent = nullptr;
  layer->parentID = -1;
  if (newParent) {
    newParent->children.push_back(layer);
    layer->parentID = newParent->layerID;
    layer->parent = newParent;
  }
  return loop ? platform::E_FAIL : 0;
}

int32_t CActLayer::AddKey(CActLayer* layer, CActKey* key) {
  if (!layer || !key) return -1;
  layer->keys.push_back(key);
  return static_cast<int32_t>(layer->keys.size()) - 1;
}

CActKey* CActLayer::GetKeyAt(CActLayer* layer, int32_t n) {
  if (!layer || n < 0 || n >= static_cast<int32_t>(layer->keys.size())) return nullptr;
  return layer->keys[n];
}

CActLayer* CActLayer::GetChild(int32_t i) const {
  if (i < 0 || i >= GetChildCount()) return nullptr;
  return children[i];
}

int32_t CActLayer::SetFrame(int32_t frame, const std::vector<CActResource*>& resources) {
  if (keys.empty() || !resource) return 1;
  // The end frame is exclusive: a key with beginFrame 10 and activeLength 5 covers 10 to 14. Where
  // keys overlap, the first in the list wins.
  for (size_t i = 0; i < keys.size(); ++i) {
    const CActKey* key = keys[i];
    // 64-bit so that a huge activeLength cannot wrap the end frame.
    if (key->beginFrame <= frame && int64_t(frame) < int64_t(key->beginFrame) + key->activeLength)
      return SelectKey(static_cast<int32_t>(i), resources);
  }
  // No key covers the frame. With a last key from 10 for 5 frames, frame 15 gives 1, while frame 3
  // gives 0 and leaves the current key in place. The list must be in time order, since its last
  // entry decides.
  const CActKey* last = keys.back();
  return int64_t(frame) >= int64_t(last->beginFrame) + last->activeLength ? 1 : 0;
}

int32_t CActLayer::SelectKey(int32_t i, const std::vector<CActResource*>& resources) {
  if (i < 0 || i >= static_cast<int32_t>(keys.size())) return 1;
  // A key that is already current is not applied again, so the position a script has given the
  // layer survives while the key lasts.
  if (i == currentKey) return 0;
  const CActKey* key = keys[i];
  // The dst, o and prev values become equal, so the jump to the new key does not look like
  // movement.
  dst_x = ox = prev_x = key->layerX;
  dst_y = oy = prev_y = key->layerY;
  dst_z = oz = prev_z = key->layerZ;
  currentKey = i;
  // Without a resource of the key's id the loop changes nothing, and the layer goes on showing the
  // one it has.
  for (CActResource* candidate : resources) {
    if (candidate && candidate->resourceID == key->resourceID) {
      resourceID = candidate->resourceID;
      resource = candidate->self;
      break;
    }
  }
  return 0;
}

int32_t CActLayer::RunUpdate() {
  if (scriptInstance.IsNull()) return platform::E_FAIL;
  // Stored before the script moves the layer, so that prev holds the position from before this
  // update.
  prev_x = dst_x;
  prev_y = dst_y;
  prev_z = dst_z;
  script.Update.ExecuteIfSet();
  return 0;
}
