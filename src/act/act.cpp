/*
 * Reads an act from a byte stream into layers and resources, writes it back, clones it, and loads,
 * releases or restores the device data of its resources. Layers name their parents and resources
 * by id; Load and Clone build the objects first and turn the ids into pointers in later passes, so
 * the order within a list does not matter. The two vectors hold the objects until ClearContents
 * lets them go. LoadResources sets the directory that RestoreResources reuses, and
 * resourcesReleased makes release and restore alternate.
 */
#include "act/act.h"

#include <map>

#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_layout_link.h"
#include "act/act_resource.h"
#include "layout2d/2d_layout.h"
#include "act/act_binders.h"
#include "property/file_byte_stream.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

CAct::~CAct() { ClearContents(); }

// Every layer and resource lets go of itself; those still shared live on with their holders.
void CAct::ClearContents() {
  for (CActLayer* layer : layers) layer->ReleaseSelf();
  for (CActResource* resource : resources) resource->ReleaseSelf();
  layers.clear();
  resources.clear();
}

// baseDirectory and resourcesReleased are left out: they are run-time state that this table does
// not declare for the record.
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

// Appends to whatever the act already holds. On failure the layers and resources read so far stay
// in the vectors, and the destructor lets them go.
bool CAct::Load(IByteReader* reader, int version) {
  if (!reader || version != kPropertyRecordVersion) return false;
  if (!LoadStandardRecord(BinderOf<CAct>(), reader, version, this)) return false;
  if (!script.Load(reader, version)) return false;

  uint32_t count;
  // A record takes at least kMinTaggedRecordBytes, so a count that the remaining bytes can't hold
  // is refused before the loop starts.
  if (!ReadU32(*reader, count) || count > reader->Remaining() / kMinTaggedRecordBytes) return false;
  std::vector<CActLayer*> kept;
  std::map<int32_t, CActLayer*> layerById;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = CreateFromTag(*reader);
    if (!object) return false;
    if (!object->Load(reader, version)) {
      object->Release();
      return false;
    }
    if (auto* layer = QueryAs<CActLayer>(object)) {
      layers.push_back(layer);
      kept.push_back(layer);
      layerById.emplace(layer->layerID, layer);  // the first layer of an id stays
    } else {
      object->Release();  // not a layer: read and dropped
    }
  }
  // Parents are linked once all layers are read, since a child may come before its parent. A
  // negative parentID skips the lookup; an id that no layer has passes nullptr to SetParent.
  for (CActLayer* layer : kept) {
    if (layer->parentID < 0) continue;
    auto it = layerById.find(layer->parentID);
    CActLayer::SetParent(layer, it == layerById.end() ? nullptr : it->second);
  }

  if (!ReadU32(*reader, count) || count > reader->Remaining() / kMinTaggedRecordBytes) return false;
  std::map<int32_t, CActResource*> resourceById;
  for (uint32_t i = 0; i < count; ++i) {
    ISerializable* object = CreateFromTag(*reader);
    if (!object) return false;
    // Only resource classes belong in this list.
    auto* resource = dynamic_cast<CActResource*>(object);
    // The class is tested before Load runs. Unlike the layer list, which drops foreign objects,
    // this one fails the whole load.
    if (!resource || !object->Load(reader, version)) {
      object->Release();
      return false;
    }
    resources.push_back(resource);
    // With a repeated id the first resource wins: of two with id 5, a layer with resourceID 5 gets
    // the earlier.
    resourceById.emplace(resource->resourceID, resource);
  }
  for (CActLayer* layer : kept) {
    auto it = resourceById.find(layer->resourceID);
    if (it != resourceById.end()) layer->AssociateResource(it->second);
  }
  return true;
}

bool CAct::LoadFile(const char* path, CAct* act) {
  if (!path || !act) return false;
  std::unique_ptr<IByteReader> reader = OpenDataByteReader(path);
  if (!reader) return false;
  uint32_t magic, version, skipSize;
  if (!ReadU32(*reader, magic) || magic != kActFileMagic) return false;
  if (!ReadU32(*reader, version) || version != 1) return false;
  if (!ReadU32(*reader, skipSize) || skipSize > reader->Remaining() || !Skip(*reader, skipSize)) return false;
  return act->Load(reader.get(), static_cast<int>(version));
}

// templateLayerID, the canvas colours, baseDirectory and resourcesReleased are not copied and
// start at their defaults, so a copy has an empty directory until LoadResources is given one.
CAct* CAct::Clone() {
  CAct* copy = new (std::nothrow) CAct;
  if (!copy) return nullptr;
  copy->resolutionMs = resolutionMs;
  copy->screenWidth = screenWidth;
  copy->screenHeight = screenHeight;
  copy->stName = stName;
  copy->offsetX = offsetX;
  copy->offsetY = offsetY;
  copy->marginLeft = marginLeft;
  copy->marginTop = marginTop;
  copy->marginRight = marginRight;
  copy->marginBottom = marginBottom;
  copy->visible = visible;
  copy->loop = loop;
  std::string source;
  script.GetSource(source);
  copy->script.SetSource(source.data(), static_cast<int32_t>(source.size()));

  std::map<int32_t, CActResource*> resourceById;
  for (CActResource* resource : resources) {
    CActResource* clone = resource->Clone();
    copy->resources.push_back(clone);
    resourceById.emplace(clone->resourceID, clone);
  }
  std::map<int32_t, CActLayer*> layerById;
  for (CActLayer* layer : layers) {
    CActLayer* clone = layer->Clone();
    clone->parentID = layer->parentID;
    copy->layers.push_back(clone);
    layerById.emplace(clone->layerID, clone);
  }
  for (CActLayer* clone : copy->layers) {
    auto resourceIt = resourceById.find(clone->resourceID);
    if (resourceIt != resourceById.end()) clone->AssociateResource(resourceIt->second);
    if (clone->parentID < 0) continue;
    // The parentID is kept even when no layer carries it.
    auto parentIt = layerById.find(clone->parentID);
    // A link that would close a loop is skipped. If A names B and B names A, A goes under B first;
    // B is then an ancestor of A and stays without a parent.
    if (parentIt == layerById.end() || clone->IsSelfOrAncestorOf(parentIt->second)) continue;
    clone->parent = parentIt->second;
    parentIt->second->children.push_back(clone);
  }
  return copy;
}

bool CAct::LoadResources(const char* directory) {
  if (directory) baseDirectory = directory;
  const char* used = baseDirectory.c_str();
  bool result = true;
  for (CActResource* resource : resources) {
    // The call stands left of && so that one failure doesn't stop the remaining loads; result only
    // remembers it. A render target is resized to its own stored size, and an unknown class counts
    // as a failure.
    if (auto* bitmap = QueryAs<CActResource2D>(resource))
      result = bitmap->LoadResource(used) && result;
    else if (auto* target = QueryAs<CActRenderTarget>(resource))
      result = target->Resize(target->image_width, target->image_height) && result;
    else if (auto* chip = QueryAs<CActResourceChip>(resource))
      result = chip->LoadResource(used) && result;
    else
      result = false;
  }
  // The 2D layouts take the sizes of the freshly loaded textures.
  for (CActLayer* layer : layers)
    for (CActKey* key : layer->keys)
      if (dynamic_cast<C2DLayout*>(key->layout)) UpdateLayoutAfterLoad(key->layout);
  return result;
}

namespace {
// A shared texture that has a file name does not count as lent: it can be loaded again by that
// name.
bool IsLentTexture(const CActResource2D& bitmap) { return bitmap.sharedTexture && bitmap.stTextureName.empty(); }
}  // namespace

// A second call without a restore between returns false and touches nothing. Render targets and
// chips are passed over without counting as failures.
bool CAct::ReleaseResources() {
  if (resourcesReleased) return false;
  resourcesReleased = true;
  bool result = true;
  for (CActResource* resource : resources) {
    auto* bitmap = QueryAs<CActResource2D>(resource);
    // A texture lent without a file (the 3D scene's target) could not be loaded back: it stays.
    if (bitmap && IsLentTexture(*bitmap)) continue;
    if (bitmap)
      result = bitmap->ReleaseResource() && result;
    else if (!QueryAs<CActRenderTarget>(resource) && !QueryAs<CActResourceChip>(resource))
      result = false;
  }
  return result;
}

// The flag is cleared before loading, so after a partial failure another call returns false at
// once and does not retry.
bool CAct::RestoreResources() {
  if (!resourcesReleased) return false;
  resourcesReleased = false;
  bool result = true;
  for (CActResource* resource : resources) {
    auto* bitmap = QueryAs<CActResource2D>(resource);
    if (bitmap && IsLentTexture(*bitmap)) continue;
    if (bitmap)
      result = bitmap->LoadResource(baseDirectory.c_str()) && result;
    else if (!QueryAs<CActRenderTarget>(resource) && !QueryAs<CActResourceChip>(resource))
      result = false;
  }
  return result;
}

// Writes the parts in the order Load reads them, without the file header that LoadFile expects.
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
    // Resources come in several classes, so each is tagged with its own binder for Load to create
    // the same class again.
    if (!WriteClassTag(writer, resource->GetBinder())) return false;
    resource->Save(writer);
  }
  return true;
}
