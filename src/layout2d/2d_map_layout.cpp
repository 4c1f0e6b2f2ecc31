/*
 * Shows a map made of many placed chips whose pictures come from the layer's chip resource. Load
 * reads the placements, SetLayer connects the resource, and PreArrangement computes the bounding
 * boxes and sorts the chips by them, an order ListVisibleChips relies on to stop early. For a
 * frame, PrepareChips lists the chips near the view, makes missing sprites and fills drawList,
 * which DrawLayout then draws. Scripts address chips by their index in the sorted vector, so an
 * index can mean another chip after PreArrangement.
 */
#include "layout2d/2d_map_layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "act/act_layer.h"
#include "act/blend_mode.h"
#include "platform/gfx/d3d9.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "layout2d/layout_binding.h"
#include "layout2d/mesh_sprite.h"
#include "binding/sqrat_class.h"

#include "layout2d/layout_binders.h"
#include "property/property_record.h"
#include "core/float_to_int.h"

using namespace NamespaceProperty;

// These are the layout's own values; the chips are not properties and follow as a separate block,
// written by Save and read by Load. The chip margins and map bounds listed here are results of
// PreArrangement, stored so that a loaded map can be culled without arranging it first.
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
// The kind tells which of the two member pointers is set; the other is null and must not be used.
struct ChipFieldDesc {
  ChipField kind;
  int32_t ChipLayout::*asInt;
  float ChipLayout::*asFloat;
};
// Load and Save both walk these rows, so reordering them changes the file format. Save takes
// kStoredChipRecordSize / 4 rows, which must not exceed the number present.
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

// Chips are appended to those already held, and a failure partway leaves the ones read so far in
// place.
bool C2DMapLayout::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<C2DMapLayout>(), reader, version, this)) return false;
  uint32_t count, recordSize;
  if (!ReadU32(*reader, count) || !ReadU32(*reader, recordSize)) return false;
  // Records of no bytes would let a short file ask for any number of chips.
  if (count != 0 && (recordSize == 0 || count > reader->Remaining() / recordSize)) return false;
  // Whole fields within the stored record are read; the part of a record beyond the
  // stored fields (or beyond what a record may hold) is passed over.
  const uint32_t fields = std::min(recordSize / 4, kChipFieldCount);
  // A 30-byte record gives 7 fields and 2 bytes to skip; a 52-byte record gives all 12 fields and
  // 4 bytes to skip. Fields that a short record lacks keep the values a new ChipLayout has.
  const uint32_t rest = recordSize - fields * 4;
  for (uint32_t i = 0; i < count; ++i) {
    ChipLayout chip;
    for (uint32_t f = 0; f < fields; ++f) {
      const ChipFieldDesc& d = kChipFields[f];
      if (d.kind == ChipField::kInt ? !ReadI32(*reader, chip.*d.asInt) : !ReadF32(*reader, chip.*d.asFloat))
        return false;
    }
    if (rest && !Skip(*reader, rest)) return false;
    // Numbered before any sorting, so layoutID keeps the loading position while the chip's index
    // may change.
    chip.layoutID = static_cast<int32_t>(chips.size());
    chip.visible = true;
    chip.alpha = 1.0f;
    chips.push_back(chip);
  }
  return true;
}

bool C2DMapLayout::Save(IByteWriter* writer) {
  PreArrangement();  // saved records carry the arranged order and boxes; failure is no reason not to save
  if (!SaveStandardRecord(BinderOf<C2DMapLayout>(), writer, this)) return false;
  // The record size goes into the file beside the count, which lets Load step over records longer
  // or shorter than its own.
  bool ok = WriteU32(*writer, static_cast<uint32_t>(chips.size())) && WriteU32(*writer, kStoredChipRecordSize);
  for (const ChipLayout& chip : chips) {
    for (uint32_t f = 0; f < kStoredChipRecordSize / 4; ++f) {
      const ChipFieldDesc& d = kChipFields[f];
      // The write stands before "&& ok", so it is attempted even after an earlier failure, while
      // the failure is still remembered.
      ok = (d.kind == ChipField::kInt ? WriteI32(*writer, chip.*d.asInt) : WriteF32(*writer, chip.*d.asFloat)) && ok;
    }
  }
  return ok;
}

// ---- attaching, arranging, listing and drawing ----

using platform::E_FAIL;
using platform::HRESULT;
using platform::S_OK;

// The flag makes the copy's next SetLayer leave it without a resource. The resource is then looked
// up by the first PreArrangement, ListVisibleChips or PrepareChips, each of which calls SetLayer
// again when there is none.
CActLayerLayout* C2DMapLayout::Clone() {
  auto* copy = new C2DMapLayout(*this);
  copy->cloned = true;
  return copy;
}

// Other methods go through this accessor instead of the raw pointer, because it notices when the
// resource has died and then clears what was derived from it.
CActResourceChip* C2DMapLayout::ChipResource() {
  // A resource deleted while the layout still points at it: answer as for a layer without one.
  if (chipResource && chipResourceAlive.expired()) {
    chipResource = nullptr;
    DropSprites();
    resolvedInfos.clear();
    chipResources.clear();
  }
  return chipResource;
}

void C2DMapLayout::DropSprites() {
  for (ChipLayout& chip : chips) chip.sprite.reset();
}

HRESULT C2DMapLayout::SetLayer(CActLayer* newLayer) {
  if (!newLayer) return E_FAIL;
  // The flag is cleared here, so a clone skips the lookup just once. The function still goes on to
  // store the layer and returns S_OK.
  if (!newLayer->resource || cloned) {
    chipResource = nullptr;
    chipResourceAlive.reset();
    cloned = false;
  } else {
    chipResource = QueryAs<CActResourceChip>(newLayer->resource.get());
    chipResourceAlive = newLayer->resource;
    // A resource of another kind fails here, before the layer is stored.
    if (!ChipResource()) return E_FAIL;
    // Flag the files the placed chips use, then have the resource load them.
    std::vector<int32_t> ids;
    for (const ChipLayout& chip : chips)
      if (const ChipInfo* info = ChipResource()->FindChip(chip.chipID)) ids.push_back(info->textureID);
    // Many chips share a file, so duplicates are removed and each file is flagged once: 3, 1, 3
    // becomes 1, 3.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int32_t id : ids) ChipResource()->SetResourceFlag(id, true);
    ChipResource()->LoadNeededResources(nullptr);
  }
  layer = newLayer;
  // Sprites and lookup results belong to the previous resource and go before new ones are
  // gathered.
  DropSprites();
  resolvedInfos.clear();
  chipResources.clear();
  if (!ChipResource()) return S_OK;
  // Kept to tell later whether the chip data behind the pointers in resolvedInfos still exists.
  chipDataRef = ChipResource()->chipData;
  for (const ChipLayout& chip : chips) {
    ChipInfo* info = ChipResource()->FindChip(chip.chipID);
    // An unknown chip adds a null, so that both lists stay parallel to chips.
    resolvedInfos.push_back(info);
    chipResources.push_back(info ? ChipResource()->FindResource(info->textureID) : nullptr);
  }
  return S_OK;
}

// Computes each known chip's bounding box, sorts the chips, and derives the culling margins and
// the map's bounds from the result. It has to run again after chips are moved or resized, since
// the boxes are not updated elsewhere except by Load.
HRESULT C2DMapLayout::PreArrangement() {
  if (!ChipResource()) SetLayer(layer);
  if (!ChipResource() || !ChipResource()->chipData) return E_FAIL;
  // The sort below would break the match between these lists and the chip indices. Once they are
  // empty, ListVisibleChips looks chips up by ID.
  resolvedInfos.clear();
  chipResources.clear();
  chipDataRef.reset();
  for (ChipLayout& chip : chips) {
    const ChipInfo* info = ChipResource()->FindChip(chip.chipID);
    if (!info) {
      // Without chip data there is no size, so just the position is set and the box keeps its
      // earlier width and height.
      chip.boxLeft = chip.left;
      chip.boxTop = chip.top;
      continue;
    }
    // The four corners are scaled and turned about the chip's middle, and the box encloses them. A
    // 32x16 chip at (100, 50) with scale 2 and angle 0 has its middle at (116, 58) and half sizes
    // 32 and 16, so its box starts at (84, 42) and measures 64x32.
    const double w = info->width, h = info->height;
    const double cx = chip.left + w * 0.5, cy = chip.top + h * 0.5;
    const double t = chip.angle * 3.14159265358979323846 / 180.0;
    const double hx = w * chip.scaleX / 2, hy = h * chip.scaleY / 2;
    int32_t minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (const auto& [x, y] : {std::pair{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}}) {
      const int32_t px = TruncateToInt(x * std::cos(t) + y * std::sin(t) + cx);
      const int32_t py = TruncateToInt(-x * std::sin(t) + y * std::cos(t) + cy);
      minX = std::min(minX, px), maxX = std::max(maxX, px);
      minY = std::min(minY, py), maxY = std::max(maxY, py);
    }
    chip.boxLeft = minX, chip.boxTop = minY;
    // Subtracting in double avoids integer overflow when the corners lie far apart.
    chip.boxWidth = TruncateToInt(double(maxX) - minX), chip.boxHeight = TruncateToInt(double(maxY) - minY);
  }
  // The left edge must be the first sort key, because ListVisibleChips ends its walks at the first
  // chip beyond the view. Chips with the same box corner may end up in either order.
  std::sort(chips.begin(), chips.end(), [](const ChipLayout& a, const ChipLayout& b) {
    return a.boxLeft != b.boxLeft ? a.boxLeft < b.boxLeft : a.boxTop < b.boxTop;
  });
  // The margins are twice the largest box: a widest box of 64 gives 128. Culling tests a chip's
  // left and top edges alone, so the margin is what keeps a chip listed when it starts outside the
  // view but reaches into it.
  maxChipWidth = maxChipHeight = INT_MIN;
  for (const ChipLayout& chip : chips) {
    maxChipWidth = std::max(maxChipWidth, TruncateToInt(chip.boxWidth * 2.0));
    maxChipHeight = std::max(maxChipHeight, TruncateToInt(chip.boxHeight * 2.0));
  }
  // Returns early because back() below needs at least one chip.
  if (chips.empty()) {
    mapChipLeft = mapChipTop = mapChipRight = mapChipBottom = 0;
    return S_OK;
  }
  mapChipLeft = mapChipTop = INT_MAX;
  mapChipRight = chips.back().boxLeft;
  mapChipBottom = chips.back().boxTop;
  for (const ChipLayout& chip : chips) {
    mapChipLeft = std::min(mapChipLeft, chip.boxLeft);
    mapChipTop = std::min(mapChipTop, chip.boxTop);
    // Added in double for the same reason as the box sizes: the int sum could overflow.
    mapChipRight = std::max(mapChipRight, TruncateToInt(double(chip.boxLeft) + chip.boxWidth));
    mapChipBottom = std::max(mapChipBottom, TruncateToInt(double(chip.boxTop) + chip.boxHeight));
  }
  return S_OK;
}

// Writes its finds into list from position count onwards and leaves count just behind the last
// one. The hint is a chip index from which the walk starts; after a small scroll the visible chips
// lie close to it, so few others are visited.
HRESULT C2DMapLayout::ListVisibleChips(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                       std::vector<ListedChip>& list, int32_t& count, int32_t* hint) {
  if (!ChipResource()) SetLayer(layer);
  if (!ChipResource() || !ChipResource()->chipData) return E_FAIL;
  const int32_t ox = layer ? TruncateToInt(layer->dst_x) : 0;
  const int32_t oy = layer ? TruncateToInt(layer->dst_y) : 0;
  // Keeps count within the list, so that writing starts at an existing slot or exactly at the end.
  count = std::clamp<int32_t>(count, 0, static_cast<int32_t>(list.size()));
  const int32_t size = static_cast<int32_t>(chips.size());
  int32_t start = hint ? std::clamp(*hint, 0, size) : 0;
  // Margins widen the view; 64-bit sums keep INT_MAX margins from wrapping.
  const int64_t viewLeft = int64_t(left) - maxChipWidth, viewTop = int64_t(top) - maxChipHeight;
  // The stored pointers are used only while they match the chips in number and the chip data they
  // point into is alive.
  const bool resolved = resolvedInfos.size() == chips.size() && !chipDataRef.expired();
  // Existing slots are overwritten before the list grows, so a caller can reuse one list. Listing
  // also refreshes the chip's f_left and f_top with the layer's current position.
  auto add = [&](int32_t i) {
    ChipLayout& chip = chips[i];
    ChipInfo* info = resolved ? resolvedInfos[i] : ChipResource()->FindChip(chip.chipID);
    chip.f_left = chip.left + (layer ? layer->dst_x : 0);
    chip.f_top = chip.top + (layer ? layer->dst_y : 0);
    const ListedChip entry{info, &chip, i};
    if (count < static_cast<int32_t>(list.size())) list[count] = entry;
    else list.push_back(entry);
    ++count;
  };
  // Rows are just a filter: the chips are sorted by x first, so a chip outside the rows says
  // nothing about the next one.
  auto inRows = [&](const ChipLayout& chip) {
    const int64_t y = int64_t(oy) + chip.boxTop;
    return viewTop <= y && y <= bottom;
  };
  // With no usable hint the walk runs forward from the first chip. Otherwise a start chip right of
  // the view needs only the backward walk, one left of the widened view only the forward walk, and
  // one in between needs both.
  bool forward = true, backward = false;
  if (start > 0 && start < size) {
    forward = right >= int64_t(ox) + chips[start].left;
    backward = int64_t(ox) + chips[start].left >= viewLeft;
  }
  int32_t newHint = start;
  bool first = true;
  if (forward) {
    for (int32_t i = start; i < size; ++i) {
      const int64_t x = int64_t(ox) + chips[i].boxLeft;
      // Later chips have an equal or larger boxLeft, so none of them can be in view.
      if (x > right) break;
      // With a view from 0 to 640 and a margin of 128, a chip at -100 is listed and one at -129 is
      // not.
      if (x >= viewLeft && inRows(chips[i])) {
        add(i);
        if (first) newHint = i, first = false;
      }
    }
  }
  if (backward) {
    // Begins one lower when the forward walk has already covered the start chip, which would
    // otherwise be listed twice. These finds follow the forward ones in falling order: from start
    // 5, chips 3 to 7 are listed as 5, 6, 7, 4, 3, and drawList takes over that order.
    for (int32_t i = std::min(forward ? start - 1 : start, size - 1); i >= 0; --i) {
      const int64_t x = int64_t(ox) + chips[i].boxLeft;
      if (x < viewLeft) break;
      if (x <= right && inRows(chips[i])) {
        add(i);
        // The last find of this walk has the lowest index, so the next call starts at the left end
        // of the visible range.
        newHint = i;
      }
    }
  }
  if (hint) *hint = newHint;
  return S_OK;
}

HRESULT C2DMapLayout::PrepareChips(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  if (!ChipResource()) SetLayer(layer);
  // If the layer has been given another resource since SetLayer, this fails until SetLayer is
  // called again.
  if (!ChipResource() || ChipResource() != layer->resource.get()) return E_FAIL;
  // Sprites are built from the chip data and must not outlive a change of it. The reference also
  // counts as expired after PreArrangement has reset it, so arranging leads to new sprites too.
  if (chipDataRef.expired()) DropSprites();
  std::vector<ListedChip> listed;
  int32_t count = 0;
  if (platform::FAILED(ListVisibleChips(left, top, right, bottom, listed, count, &cullHint))) return E_FAIL;
  if (count > 0) {
    float wx = 0, wy = 0, wz = 0;
    layer->GetWorldPosition(&wx, &wy, &wz);
    // Turns world into view coordinates: a layer at 100 seen by a view starting at 30 is drawn 70
    // from the left.
    renderOffsetX = wx - left;
    renderOffsetY = wy - top;
    renderZ = wz;
    drawList.clear();
    for (int32_t i = 0; i < count; ++i) {
      ChipLayout& chip = *listed[i].chip;
      // Sprites are kept between frames, so whatever goes into one, such as its place, scale and
      // colour, is fixed until the sprite is reset.
      if (!chip.sprite) CreateChipSprite(chip);
      // May add a null when no sprite could be made; DrawLayout skips those.
      drawList.push_back(chip.sprite);
    }
    layer->PrepareBlits();
  }
  return S_OK;
}

namespace {
// Combines both opacities and leaves the colour white: 0.5 and 0.5 give 63.75, cut to 63, and so
// 0x3FFFFFFF.
platform::D3DCOLOR ChipColour(float layoutAlpha, float chipAlpha) {
  const int32_t a = TruncateToRange(layoutAlpha * chipAlpha * 255.0, 0, 255);
  return static_cast<platform::D3DCOLOR>(a) << 24 | 0xFFFFFF;
}
}  // namespace

// Takes the same placement steps as a textured chip, but scales and turns without a centre
// argument, since a mesh has no picture rectangle to take the middle of. The sprite is given the
// address of the controller inside the mesh resource.
std::shared_ptr<IRender> C2DMapLayout::CreateMeshChipSprite(ChipLayout& chip, MeshResourceInfo& mesh) {
  const ChipInfo* info = ChipResource() ? ChipResource()->FindChip(chip.chipID) : nullptr;
  if (!info) return nullptr;
  auto made = std::make_shared<CMeshSprite>();
  made->SetMesh(&mesh.controller);
  made->Scale(chip.scaleX, chip.scaleY, 1);
  made->Rotate(0, 0, chip.angle);
  made->Translate(static_cast<float>(info->drawOffsetX + chip.left), static_cast<float>(info->drawOffsetY + chip.top), 0);
  made->SetColor(ChipColour(alpha, chip.alpha));
  made->Scale(scale, scale, 1);
  return made;
}

// Chooses the sprite type by the resource's dynamic type. A missing resource or one of another
// type leaves the sprite null yet returns S_OK, and PrepareChips tries again on its next call.
HRESULT C2DMapLayout::CreateChipSprite(ChipLayout& chip) {
  if (!ChipResource() || !ChipResource()->chipData) return E_FAIL;
  const ChipInfo* info = ChipResource()->FindChip(chip.chipID);
  if (!info) return E_FAIL;
  chip.resource = ChipResource()->FindResource(info->textureID);
  std::shared_ptr<IRender> sprite;
  if (auto* texture = dynamic_cast<TextureResourceInfo*>(chip.resource.get())) {
    auto made = std::make_shared<CSpriteEx>();
    const float w = info->width, h = info->height;
    made->SetTextureRect(texture->texture, info->left, info->top, info->width, info->height);
    made->ResetTransform();
    // Scaling and turning use the middle of the chip, as the boxes in PreArrangement do.
    made->ScaleAbout(chip.scaleX, chip.scaleY, 1, w / 2, h / 2, 0);
    made->RotateAbout(chip.angle, 0, 0, w / 2, h / 2, 0);
    made->Translate(static_cast<float>(info->drawOffsetX + chip.left), static_cast<float>(info->drawOffsetY + chip.top), 0);
    made->SetColor(ChipColour(alpha, chip.alpha));
    // Comes after the translation, so the layout's scale moves the chip as well as enlarging it: a
    // chip at 100 with scale 2 lands at 200.
    made->Scale(scale, scale, 1);
    sprite = made;
  } else if (auto* mesh = dynamic_cast<MeshResourceInfo*>(chip.resource.get())) {
    sprite = CreateMeshChipSprite(chip, *mesh);
  }
  chip.sprite = sprite;
  // The position with the draw offset, but without the layer's position or the layout's scale.
  chip.renderLeft = static_cast<float>(info->drawOffsetX + chip.left);
  chip.renderTop = static_cast<float>(info->drawOffsetY + chip.top);
  return S_OK;
}

HRESULT C2DMapLayout::DrawLayout(float x, float y) {
  using namespace platform;
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  // Draws only while the layer still has the resource the sprites were made from.
  if (!layer->resource || layer->resource.get() != ChipResource()) return E_FAIL;
  CRenderer& renderer = CRenderer::Instance();
  IDirect3DDevice9* device = renderer.device;
  if (!device) return E_FAIL;
  // The sampler states and cull mode are put back at the end. The depth, alpha and blend states
  // set further down are not, so later drawing has to set its own.
  DWORD addressU = 0, addressV = 0, magFilter = 0, minFilter = 0, mipFilter = 0, cullMode = 0;
  device->GetSamplerState(0, D3DSAMP_ADDRESSU, &addressU);
  device->GetSamplerState(0, D3DSAMP_ADDRESSV, &addressV);
  device->GetSamplerState(0, D3DSAMP_MAGFILTER, &magFilter);
  device->GetSamplerState(0, D3DSAMP_MINFILTER, &minFilter);
  device->GetSamplerState(0, D3DSAMP_MIPFILTER, &mipFilter);
  device->GetRenderState(D3DRS_CULLMODE, &cullMode);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  const DWORD filter = textureFilter == 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
  renderer.SetZState(zTestEnable, zWriteEnable);
  renderer.SetBlendMode(1);
  renderer.SetAlphaState(true, alphaTestEnable);
  // 1 drops counter-clockwise faces, 2 drops clockwise ones, and other values draw both sides.
  device->SetRenderState(D3DRS_CULLMODE, curringType == 1 ? D3DCULL_CCW : curringType == 2 ? D3DCULL_CW : D3DCULL_NONE);
  // Follows the renderer's own blend setting, so that the layout's mode is the one in force for
  // the chips.
  ApplyBlendMode(device, blend);
  for (const std::shared_ptr<IRender>& sprite : drawList)
    if (sprite) sprite->RenderAt(x + renderOffsetX, y + renderOffsetY, renderZ);
  // Drawn after the chips and with the same offset, so the blits move along with the map.
  layer->DrawBlits(x + renderOffsetX, y + renderOffsetY);
  CTextureManager::Instance().SetTexture(0, {});
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, addressU);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, addressV);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, magFilter);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, minFilter);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, mipFilter);
  device->SetRenderState(D3DRS_CULLMODE, cullMode);
  return S_OK;
}

// ---- script faces ----

namespace {
bool InRange(const std::vector<ChipLayout>& chips, int32_t index) {
  // The sign is tested first, because a negative index cast to size_t would become a huge number.
  return index >= 0 && static_cast<size_t>(index) < chips.size();
}
}  // namespace

// Gathers the chips around the point with the culling margins, then tests each exact rectangle.
// The rectangle is the plain one, without the chip's scale or angle, and its right and bottom
// edges are outside: a chip at 10 of width 16 covers 10 to 25. The null hint leaves cullHint alone
// and makes the search run in index order, so the lowest index wins where chips overlap. Returns
// -1 when nothing is hit.
int32_t C2DMapLayout::GetChipByPosition(int32_t x, int32_t y) {
  std::vector<ListedChip> listed;
  int32_t count = 0;
  // The sums are made in 64 bits and then limited, so a point near the end of the int range does
  // not wrap round.
  const auto widen = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
  };
  if (platform::FAILED(ListVisibleChips(widen(int64_t(x) - maxChipWidth), widen(int64_t(y) - maxChipHeight),
                                        widen(int64_t(x) + maxChipWidth), widen(int64_t(y) + maxChipHeight), listed,
                                        count, nullptr)))
    return -1;
  for (int32_t i = 0; i < count; ++i) {
    const ChipLayout& chip = *listed[i].chip;
    const ChipInfo* info = listed[i].info;
    if (info && chip.left <= x && x < chip.left + info->width && chip.top <= y && y < chip.top + info->height)
      return listed[i].index;
  }
  return -1;
}

// Changes the chip data in the resource itself, so the new rectangle applies to every chip with
// this ID. The values are stored in 16 bits and must lie within -32768 to 32767.
bool C2DMapLayout::SetChipRect(int32_t chipID, int32_t left, int32_t top, int32_t width, int32_t height) {
  if (!ChipResource() || !ChipResource()->chipData) return false;
  ChipInfo* info = ChipResource()->FindChip(chipID);
  if (!info) return false;
  info->left = static_cast<int16_t>(left), info->top = static_cast<int16_t>(top);
  info->width = static_cast<int16_t>(width), info->height = static_cast<int16_t>(height);
  // These sprites still carry the old rectangle; PrepareChips makes new ones when the chips are
  // next listed.
  for (ChipLayout& chip : chips)
    if (chip.chipID == chipID) chip.sprite.reset();
  return true;
}

// Moves one chip and has its sprite remade. The box used for culling and sorting stays as it was
// until PreArrangement runs.
bool C2DMapLayout::SetChipLayout(int32_t index, int32_t left, int32_t top) {
  if (!InRange(chips, index)) return false;
  chips[index].left = left;
  chips[index].top = top;
  chips[index].sprite.reset();
  return true;
}

// The pointer leads into the vector, so it is good only until chips are added, and after a sort it
// may refer to a different chip.
ChipLayout* C2DMapLayout::GetChipLayout(int32_t index) { return InRange(chips, index) ? &chips[index] : nullptr; }

Sqrat::Object C2DMapLayout::ScriptGetChipLayout(int32_t index) {
  ChipLayout* chip = GetChipLayout(index);
  // Prefers the VM in which the layer was published and falls back to the default one.
  HSQUIRRELVM vm = layer && !layer->scriptInstance.IsNull() ? layer->scriptInstance.GetVM() : Sqrat::DefaultVM;
  if (!chip || !vm) return Sqrat::Object();
  Sqrat::ClassTypeScope<ChipLayout> scope(vm);
  // A live reference into the records: it goes empty with the layout.
  return NewTrackedInstance(vm, chip, scriptInstances);
}

bool C2DMapLayout::SetChipID(int32_t index, int32_t chipID) {
  if (!InRange(chips, index)) return false;
  chips[index].chipID = chipID;
  return true;
}

int32_t C2DMapLayout::GetChipID(int32_t index) { return InRange(chips, index) ? chips[index].chipID : -1; }

// Finds the right edge of the map from the chips' plain positions and widths, walking back from
// the last chip. It is 0 for an empty map, and the last chip's left edge when there is no chip
// data.
int32_t C2DMapLayout::GetRight() {
  if (chips.empty()) return 0;
  const int32_t lastLeft = chips.back().left;
  if (!ChipResource() || !ChipResource()->chipData) return lastLeft;
  int32_t right = lastLeft;
  for (size_t i = chips.size(); i-- > 0;) {
    // Chips further left than the margin are taken not to reach past the last one. With the last
    // chip at 300 and a margin of 128, the walk ends at the first chip left of 172.
    if (int64_t(chips[i].left) < int64_t(lastLeft) - maxChipWidth) break;
    if (const ChipInfo* info = ChipResource()->FindChip(chips[i].chipID))
      right = std::max(right, chips[i].left + info->width);
  }
  return right;
}

bool C2DMapLayout::Bind(HSQUIRRELVM vm) {
  if (!vm) return false;
  {
    // ChipLayout is registered as well because GetChipLayout hands instances of it to scripts.
    Sqrat::ClassTypeScope<ChipLayout> scope(vm);
    Sqrat::FlexibleClass<ChipLayout> cls(vm);
    cls.ErrorOnEmptyInstances("ChipLayout");
    cls.Var("chipID", &ChipLayout::chipID)
        .Var("left", &ChipLayout::left)
        .Var("top", &ChipLayout::top)
        .Var("layoutID", &ChipLayout::layoutID)
        .Var("visible", &ChipLayout::visible)
        .Var("alpha", &ChipLayout::alpha)
        .Var("renderLeft", &ChipLayout::renderLeft)
        .Var("renderTop", &ChipLayout::renderTop)
        .Prop("f_left", &ChipLayout::GetFLeft, &ChipLayout::SetFLeft)
        .Prop("f_top", &ChipLayout::GetFTop, &ChipLayout::SetFTop);
    Sqrat::RootTable(vm).Bind("ChipLayout", cls);
  }
  Sqrat::ClassTypeScope<C2DMapLayout> scope(vm);
  Sqrat::FlexibleClass<C2DMapLayout> cls(vm);
  cls.ErrorOnEmptyInstances("C2DMapLayout");
  // The properties left, right and chipCount have a getter but no setter, so scripts can only read
  // them. The margins and map bounds are plain variables, and a script's change to them lasts
  // until the next PreArrangement.
  cls.Func("PreArrangement", &C2DMapLayout::ScriptPreArrangement)
      .Func("GetChipByPosition", &C2DMapLayout::GetChipByPosition)
      .Func("SetChipRect", &C2DMapLayout::SetChipRect)
      .Func("SetChipLayout", &C2DMapLayout::SetChipLayout)
      .Func("GetChipLayout", &C2DMapLayout::ScriptGetChipLayout)
      .Func("SetChipID", &C2DMapLayout::SetChipID)
      .Func("GetChipID", &C2DMapLayout::GetChipID)
      .Var("layerType", &C2DMapLayout::layerType)
      .Var("maxChipWidth", &C2DMapLayout::maxChipWidth)
      .Var("maxChipHeight", &C2DMapLayout::maxChipHeight)
      .Var("mapChipLeft", &C2DMapLayout::mapChipLeft)
      .Var("mapChipRight", &C2DMapLayout::mapChipRight)
      .Var("mapChipTop", &C2DMapLayout::mapChipTop)
      .Var("mapChipBottom", &C2DMapLayout::mapChipBottom)
      .Var("blend", &C2DMapLayout::blend)
      .Var("textureFilter", &C2DMapLayout::textureFilter)
      .Var("alpha", &C2DMapLayout::alpha)
      .Var("scale", &C2DMapLayout::scale)
      .Prop("left", &C2DMapLayout::GetLeft)
      .Prop("right", &C2DMapLayout::GetRight)
      .Prop("chipCount", &C2DMapLayout::GetChipCount);
  Sqrat::RootTable(vm).Bind("C2DMapLayout", cls);
  return true;
}

HRESULT C2DMapLayout::BindInstance() {
  const HRESULT published = PublishLayout(layer, this, "C2DMapLayout", &C2DMapLayout::Bind);
  if (platform::FAILED(published)) return published;
  // Only these two values are shared with the layer. The cells point into this object and must not
  // be used once it is gone.
  layer->alpha = &alpha;
  layer->blend = &blend;
  return S_OK;
}
