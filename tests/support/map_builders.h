#pragma once
// Chip maps built from parts: a version-1 "2DMC" chip data file and an act whose layers show
// chip-map layouts of it (or a text layout), written with the records' own Save behind the
// act file header. Shared by the tests and the bundled game's data generator.
#include <cstdint>
#include <string>
#include <vector>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/chip_data.h"
#include "layout2d/2d_map_layout.h"
#include "layout2d/string_layout.h"
#include "property/binder.h"
#include "property/binders.h"
#include "property/byte_stream.h"
#include "act/resource_info.h"
#include "support/byte_writer.h"

namespace testsupport {

struct ChipShape {
  int32_t id, texture;
  int16_t left, top, width, height;
  int16_t boundType = 0, boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
};

struct ChipTexture {
  uint32_t id;
  std::string path;
};

// A version-2 chip data file: 56-byte chip records, texture records, then mesh records (each
// a mesh file with an optional take of the same name).
inline std::vector<uint8_t> ChipFile(const std::vector<ChipShape>& chips, const std::vector<ChipTexture>& textures,
                                     const std::vector<ChipTexture>& meshes = {}) {
  ByteWriter w;
  w.U32(kChipFileMagic).U32(2).U32(0);
  w.U32(uint32_t(chips.size())).U32(kChipRecordSize);
  for (const ChipShape& c : chips) {
    w.I32(c.id).I32(c.texture).U16(uint16_t(c.left)).U16(uint16_t(c.top)).U16(uint16_t(c.width));
    w.U16(uint16_t(c.height)).I32(0).I32(0).U32(0).U32(0).U8(1).U8(0);
    w.U16(uint16_t(c.boundType)).U16(uint16_t(c.boundLeft)).U16(uint16_t(c.boundTop));
    w.U16(uint16_t(c.boundWidth)).U16(uint16_t(c.boundHeight)).I32(0).I32(0).U32(0);
    w.U32(uint32_t(w.Size() + 4));  // the offset past the (absent) attached record
  }
  w.U32(uint32_t(textures.size() + meshes.size()));
  // Written field by field: the records' own Save would store the paths made absolute.
  auto resource = [&w](auto info, const ChipTexture& t) {
    info.resourceID = t.id;
    info.stFilePath = t.path;
    NamespaceProperty::CMemoryWriter entry;
    auto& table = NamespaceProperty::BinderOf<decltype(info)>();
    NamespaceProperty::WriteClassTag(&entry, info.GetBinder());
    table.WriteSchema(&entry);
    table.WriteProperties(&entry, &info);
    w.Bytes(entry.Bytes().data(), entry.Bytes().size());
  };
  for (const ChipTexture& t : textures) resource(TextureResourceInfo{}, t);
  for (const ChipTexture& m : meshes) resource(MeshResourceInfo{}, m);
  return w.bytes;
}

struct PlacedChip {
  int32_t chipID, left, top;
  float scaleX = 1, scaleY = 1, angle = 0;
};

// One layer of a map act: chips of the act's chip resource, or (with no chips) a text.
struct MapLayerShape {
  std::string name = {};
  std::vector<PlacedChip> chips = {};
  // When not empty, the chips above show in frame 0 only and a second key with these from
  // frame 1 on.
  std::vector<PlacedChip> laterChips = {};
  std::string text = {};  // a text layer when not empty
  int32_t fontHeight = 20;
  float x = 0, y = 0;
};

// An act file of the given layers, all chip layers showing one chip data file.
inline std::vector<uint8_t> MapActFile(const std::string& chipFile, const std::vector<MapLayerShape>& layers,
                                       int32_t screenWidth = 800, int32_t screenHeight = 600,
                                       const std::string& name = "act", const std::string& script = "") {
  constexpr int32_t kChipResource = 1;
  CAct act;
  act.screenWidth = screenWidth;
  act.screenHeight = screenHeight;
  act.stName = name;
  if (!script.empty()) act.script.SetSource(script.c_str(), int32_t(script.size()));
  if (!chipFile.empty()) {
    auto* resource = new CActResourceChip;
    resource->resourceID = kChipResource;
    resource->stName = "chips";
    resource->stChipFile = chipFile;
    act.resources.push_back(resource);
  }
  int32_t id = 1;
  for (const MapLayerShape& shape : layers) {
    auto* layer = new CActLayer;
    layer->layerID = id++;
    layer->parentID = -1;
    layer->stName = shape.name;
    layer->dst_x = shape.x, layer->dst_y = shape.y;
    auto chipKey = [&](int32_t begin, int32_t length, const std::vector<PlacedChip>& chips) {
      auto* key = new CActKey;
      key->beginFrame = begin;
      key->activeLength = length;
      key->resourceID = kChipResource;
      auto* map = new C2DMapLayout;
      for (const PlacedChip& p : chips) {
        ChipLayout c;
        c.chipID = p.chipID, c.left = p.left, c.top = p.top;
        c.f_left = float(p.left), c.f_top = float(p.top);
        c.scaleX = p.scaleX, c.scaleY = p.scaleY, c.angle = p.angle;
        map->chips.push_back(c);
      }
      key->layout = map;
      layer->keys.push_back(key);
    };
    if (!shape.text.empty()) {
      auto* key = new CActKey;
      key->beginFrame = 0;
      key->activeLength = 1 << 30;
      key->resourceID = -1;
      auto* text = new CStringLayout;
      text->stText = shape.text;
      text->SetFontHeight(shape.fontHeight);
      key->layout = text;
      layer->keys.push_back(key);
    } else if (shape.laterChips.empty()) {
      layer->resourceID = kChipResource;
      chipKey(0, 1 << 30, shape.chips);
    } else {
      layer->resourceID = kChipResource;
      chipKey(0, 1, shape.chips);
      chipKey(1, 1 << 30, shape.laterChips);
    }
    act.layers.push_back(layer);
  }
  NamespaceProperty::CMemoryWriter writer;
  act.Save(&writer);
  ByteWriter w;
  w.U32(kActFileMagic).U32(1).U32(0);
  const std::vector<uint8_t>& record = writer.Bytes();
  w.Bytes(record.data(), record.size());
  return w.bytes;
}

}  // namespace testsupport
