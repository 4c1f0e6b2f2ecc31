// The chip-map layout on the recording backend: chip boxes and map bounds, which chips a view
// lists and draws after culling, the render states it sets and restores, and its record.
#include <gtest/gtest.h>

#include <cmath>

#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/act_fixture.h"
#include "act/chip_data.h"
#include "layout2d/2d_map_layout.h"
#include "layout2d_fixture.h"
#include "property/byte_stream.h"
#include "render/renderer.h"

using namespace layouttest;
using namespace platform;

namespace {

class ChipMapTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    chip = std::make_shared<CActResourceChip>();
    chip->stChipFile = "map.chp";
    chip->chipData = std::make_shared<CChipData>();
    layer.resource = chip;
  }
  // A chip of the chip data showing a rectangle of texture resource textureID.
  void AddChip(int32_t chipID, int32_t textureID, int16_t width, int16_t height, int32_t offsetX = 0) {
    ChipInfo info;
    info.chipID = chipID, info.textureID = textureID, info.width = width, info.height = height;
    info.drawOffsetX = offsetX;
    chip->chipData->chips[chipID] = info;
  }
  void AddTexture(uint32_t resourceID) {
    auto texture = std::make_shared<TextureResourceInfo>();
    texture->resourceID = resourceID;
    texture->texture = MakeTexture(64, 64);
    chip->chipData->resources.push_back(texture);
    chip->chipData->resourceFlags.push_back(false);
  }
  static ChipLayout Place(int32_t chipID, int32_t left, int32_t top, float angle = 0) {
    ChipLayout placed;
    placed.chipID = chipID, placed.left = left, placed.top = top, placed.angle = angle;
    return placed;
  }
  size_t Draws() {
    size_t n = 0;
    for (const GfxCall& call : control->Calls()) n += call.name == "DrawPrimitiveUP";
    return n;
  }

  std::shared_ptr<CActResourceChip> chip;
  CActLayer layer;
};

TEST_F(ChipMapTest, BoxesSortingAndMapBounds) {
  AddChip(1, 0, 32, 16);
  C2DMapLayout map;
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  ASSERT_EQ(map.PreArrangement(), S_OK);  // no chips
  EXPECT_EQ(map.maxChipWidth, INT_MIN);
  EXPECT_EQ(map.maxChipHeight, INT_MIN);
  EXPECT_EQ(map.mapChipLeft | map.mapChipRight | map.mapChipTop | map.mapChipBottom, 0);

  map.chips = {Place(1, 100, 60), Place(1, 100, 50, 90), Place(9, 7, 8), Place(1, 100, 50)};
  ASSERT_EQ(map.PreArrangement(), S_OK);
  ASSERT_EQ(map.chips.size(), 4u);
  // The unknown chip keeps no size and sorts first; equal boxLeft sorts by boxTop.
  EXPECT_EQ(map.chips[0].chipID, 9);
  EXPECT_EQ(map.chips[0].boxLeft, 7);
  struct Box {
    int32_t left, top, width, height;
  };
  const ChipLayout* turned = nullptr;
  for (const ChipLayout& c : map.chips)
    if (c.angle == 90) turned = &c;
  ASSERT_NE(turned, nullptr);
  EXPECT_NEAR(turned->boxLeft, 108, 1);
  EXPECT_NEAR(turned->boxTop, 42, 1);
  EXPECT_NEAR(turned->boxWidth, 16, 1);
  EXPECT_NEAR(turned->boxHeight, 32, 1);
  std::vector<Box> straight;
  for (const ChipLayout& c : map.chips)
    if (c.chipID == 1 && c.angle == 0) straight.push_back({c.boxLeft, c.boxTop, c.boxWidth, c.boxHeight});
  ASSERT_EQ(straight.size(), 2u);
  EXPECT_EQ(straight[0].top, 50);  // before the one at 60
  EXPECT_EQ(straight[0].left, 100);
  EXPECT_EQ(straight[0].width, 32);
  EXPECT_EQ(straight[0].height, 16);
  EXPECT_EQ(map.maxChipWidth, 64);
  EXPECT_NEAR(map.maxChipHeight, 64, 2);
  EXPECT_EQ(map.mapChipLeft, 7);
  EXPECT_EQ(map.mapChipRight, 132);
  EXPECT_EQ(map.mapChipBottom, 76);
}

TEST_F(ChipMapTest, ViewListsChipsInsideItsMarginsAndDrawsThem) {
  AddTexture(5);
  AddTexture(6);
  AddChip(1, 5, 32, 16);
  AddChip(2, 6, 32, 16, 3);
  AddChip(3, 77, 32, 16);  // its resource does not exist: listed, but no sprite
  C2DMapLayout map;
  for (int i = 0; i < 20; ++i) map.chips.push_back(Place(i % 2 ? 2 : 1, i * 32, (i % 4) * 100));
  map.chips.push_back(Place(3, 40, 0));
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  EXPECT_EQ(chip->chipData->resourceFlags, (std::vector<bool>{true, true}));  // the used files are flagged
  ASSERT_EQ(map.PreArrangement(), S_OK);
  ASSERT_EQ(map.SetLayer(&layer), S_OK);  // arranged: attach again to resolve the chips
  ASSERT_EQ(map.maxChipWidth, 64);
  ASSERT_EQ(map.maxChipHeight, 32);

  // View (0, 0)-(100, 50): x from -64 to 100, box tops from -32 to 50.
  ASSERT_EQ(map.PrepareChips(0, 0, 100, 50), S_OK);
  std::vector<int32_t> lefts;
  for (const ChipLayout& c : map.chips)
    if (c.sprite || (c.chipID == 3 && c.resource == nullptr && c.renderLeft == 40)) lefts.push_back(c.left);
  // Only chips with top 0 are inside: the one at 0 and chip 3 at 40 (the one at 128 is right of the view).
  EXPECT_EQ(map.drawList.size(), 2u) << "listed chips";
  EXPECT_EQ(lefts, (std::vector<int32_t>{0, 40}));

  control->ClearCalls();
  ASSERT_EQ(map.DrawLayout(0, 0), S_OK);
  EXPECT_EQ(Draws(), 1u);  // chip 3 has no sprite

  // A wider view lists more; the layer's offset moves the view over the map.
  ASSERT_EQ(map.PrepareChips(0, 0, 1000, 1000), S_OK);
  EXPECT_EQ(map.drawList.size(), 21u);
  layer.dst_x = -500;
  ASSERT_EQ(map.PrepareChips(0, 0, 100, 1000), S_OK);
  for (const ChipLayout& c : map.chips) {
    if (c.chipID != 3 && c.left >= 500 && c.left <= 600) {
      EXPECT_NE(c.sprite, nullptr) << c.left;
    }
  }
  EXPECT_EQ(map.drawList.size(), 5u);  // lefts from 436 to 600

  // A hidden layer prepares and draws nothing.
  layer.visible = false;
  control->ClearCalls();
  EXPECT_EQ(map.PrepareChips(0, 0, 1000, 1000), S_OK);
  EXPECT_EQ(map.DrawLayout(0, 0), S_OK);
  EXPECT_EQ(Draws(), 0u);
}

// Values a damaged record can hold, far outside the integer range, saturate instead of
// converting undefinedly: the alphas clamp, an offset beyond the map lists nothing.
TEST_F(ChipMapTest, OutOfRangeFloatsSaturate) {
  AddTexture(5);
  AddChip(1, 5, 16, 16);
  struct Case {
    float layoutAlpha, chipAlpha, dstX;
    uint32_t alphaByte;
    size_t listed;
  } cases[] = {{1, -3.4e38f, 0, 0x00, 1}, {1e30f, 1e30f, 0, 0xFF, 1}, {1, 1, 1.48e20f, 0xFF, 0},
               {1, 1, -1.48e20f, 0xFF, 0}, {std::nanf(""), 1, 0, 0x00, 1}};
  for (const Case& c : cases) {
    C2DMapLayout map;
    map.chips = {Place(1, 0, 0)};
    map.chips[0].alpha = c.chipAlpha;
    map.alpha = c.layoutAlpha;
    layer.dst_x = c.dstX;
    ASSERT_EQ(map.SetLayer(&layer), S_OK);
    ASSERT_EQ(map.PrepareChips(0, 0, 100, 100), S_OK);
    ASSERT_EQ(map.drawList.size(), c.listed) << c.dstX;
    if (!c.listed) continue;
    auto* sprite = dynamic_cast<CSpriteEx*>(map.chips[0].sprite.get());
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->vertices[0].colour >> 24, c.alphaByte) << c.layoutAlpha << " " << c.chipAlpha;
  }
  layer.dst_x = 0;
  // A chip scaled past the integer range gets a saturated box.
  C2DMapLayout map;
  map.chips = {Place(1, 0, 0)};
  map.chips[0].scaleX = 3e38f;
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  ASSERT_EQ(map.PreArrangement(), S_OK);
  EXPECT_EQ(map.chips[0].boxLeft, INT_MIN);
  EXPECT_EQ(map.chips[0].boxWidth, INT_MAX);
  EXPECT_EQ(map.maxChipWidth, INT_MAX);
}

// The layer's chip resource deleted under the layout (the act's DeleteResource drops the
// layer's reference and the resource's own): the layout answers as for a layer without one.
TEST_F(ChipMapTest, DeletedResourceLeavesTheLayoutWithoutOne) {
  AddTexture(5);
  AddChip(1, 5, 32, 16);
  C2DMapLayout map;
  map.chips = {Place(1, 0, 0), Place(1, 40, 0)};
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  ASSERT_EQ(map.PreArrangement(), S_OK);
  ASSERT_EQ(map.PrepareChips(0, 0, 100, 100), S_OK);
  ASSERT_EQ(map.GetRight(), 72);
  ASSERT_EQ(map.GetChipByPosition(45, 5), 1);
  layer.resource.reset();
  chip.reset();
  EXPECT_EQ(map.ChipResource(), nullptr);
  EXPECT_EQ(map.GetRight(), 40);
  EXPECT_EQ(map.GetChipByPosition(45, 5), -1);
  EXPECT_FALSE(map.SetChipRect(1, 0, 0, 8, 8));
  EXPECT_EQ(map.PreArrangement(), E_FAIL);
  EXPECT_EQ(map.PrepareChips(0, 0, 100, 100), E_FAIL);
  EXPECT_EQ(map.DrawLayout(0, 0), E_FAIL);
  for (const ChipLayout& c : map.chips) EXPECT_EQ(c.sprite, nullptr);
}

TEST_F(ChipMapTest, DrawStatesAndTheirRestore) {
  AddTexture(5);
  AddChip(1, 5, 16, 16);
  struct Case {
    int32_t curringType, filter;
    DWORD cull, expectedFilter;
  } cases[] = {{1, 1, D3DCULL_CCW, D3DTEXF_LINEAR}, {2, 0, D3DCULL_CW, D3DTEXF_POINT}, {3, 2, D3DCULL_NONE, D3DTEXF_POINT}};
  for (const Case& c : cases) {
    C2DMapLayout map;
    map.chips = {Place(1, 0, 0)};
    map.curringType = c.curringType;
    map.textureFilter = c.filter;
    ASSERT_EQ(map.SetLayer(&layer), S_OK);
    ASSERT_EQ(map.PrepareChips(0, 0, 100, 100), S_OK);
    DWORD cullBefore = 0, addressBefore = 0;
    Device()->GetRenderState(D3DRS_CULLMODE, &cullBefore);
    Device()->GetSamplerState(0, D3DSAMP_ADDRESSU, &addressBefore);
    control->ClearCalls();
    ASSERT_EQ(map.DrawLayout(0, 0), S_OK);
    bool culled = false, filtered = false, wrapped = false;
    for (const GfxCall& call : control->Calls()) {
      if (call.name == "SetRenderState" && call.args.size() == 2 && call.args[0] == double(D3DRS_CULLMODE) && call.args[1] == double(c.cull))
        culled = true;
      if (call.name == "SetSamplerState" && call.args.size() == 3 && call.args[1] == double(D3DSAMP_MAGFILTER) &&
          call.args[2] == double(c.expectedFilter))
        filtered = true;
      if (call.name == "SetSamplerState" && call.args.size() == 3 && call.args[1] == double(D3DSAMP_ADDRESSU) &&
          call.args[2] == double(D3DTADDRESS_WRAP))
        wrapped = true;
    }
    EXPECT_TRUE(culled && filtered && wrapped) << Show(control->Calls());
    EXPECT_EQ(Draws(), 1u);
    DWORD cullAfter = 0, addressAfter = 0;
    Device()->GetRenderState(D3DRS_CULLMODE, &cullAfter);
    Device()->GetSamplerState(0, D3DSAMP_ADDRESSU, &addressAfter);
    EXPECT_EQ(cullAfter, cullBefore);
    EXPECT_EQ(addressAfter, addressBefore);
  }
  // Another resource on the layer: the layout refuses to draw.
  C2DMapLayout map;
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  CActLayer other;
  other.resource = std::make_shared<CActResourceChip>();
  map.layer = &other;
  EXPECT_EQ(map.DrawLayout(0, 0), E_FAIL);
  EXPECT_EQ(map.PrepareChips(0, 0, 1, 1), E_FAIL);
}

// The map writes its blend mode itself: the renderer's cache must not then skip a change back.
TEST_F(ChipMapTest, ABlendDrawnBehindTheRendererIsWrittenAgainAfterIt) {
  AddTexture(5);
  AddChip(1, 5, 16, 16);
  C2DMapLayout map;
  map.chips = {Place(1, 0, 0)};
  map.blend = 2;
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  ASSERT_EQ(map.PrepareChips(0, 0, 100, 100), S_OK);
  CRenderer& renderer = CRenderer::Instance();
  renderer.SetBlendMode(1);
  ASSERT_EQ(map.DrawLayout(0, 0), S_OK);
  DWORD dest = 0;
  Device()->GetRenderState(D3DRS_DESTBLEND, &dest);
  ASSERT_EQ(dest, DWORD(D3DBLEND_ONE));  // additive while the chips drew
  renderer.SetBlendMode(1);
  Device()->GetRenderState(D3DRS_DESTBLEND, &dest);
  EXPECT_EQ(dest, DWORD(D3DBLEND_INVSRCALPHA));
}

TEST_F(ChipMapTest, SavedRecordsLoadBack) {
  AddChip(1, 0, 32, 16);
  C2DMapLayout map;
  map.chips = {Place(1, 40, 0), Place(1, 8, 3)};
  map.chips[0].alpha = 0.25f;
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  NamespaceProperty::CMemoryWriter writer;
  ASSERT_TRUE(map.Save(&writer));  // arranges first
  C2DMapLayout loaded;
  NamespaceProperty::CMemoryReader reader(writer.Bytes());
  ASSERT_TRUE(loaded.Load(&reader, 1));
  ASSERT_EQ(loaded.chips.size(), 2u);
  EXPECT_EQ(loaded.chips[0].left, 8);  // sorted by box
  EXPECT_EQ(loaded.chips[1].boxWidth, 32);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(loaded.chips[i].layoutID, i);
    EXPECT_TRUE(loaded.chips[i].visible);
    EXPECT_EQ(loaded.chips[i].alpha, 1.0f);
  }
}

TEST_F(ChipMapTest, ScriptFaces) {
  acttest::ScriptVM vm;
  AddTexture(5);
  AddChip(1, 5, 32, 16);
  AddChip(2, 5, 8, 8);
  C2DMapLayout map;
  ASSERT_TRUE(vm.Run("class LayerFace { layout = null; script = null; } face <- LayerFace(); face.script = {};"));
  layer.scriptInstance = vm.Root().GetSlot("face");
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  ASSERT_EQ(map.BindInstance(), S_OK);
  EXPECT_EQ(layer.alpha, &map.alpha);
  EXPECT_EQ(layer.blend, &map.blend);
  // Without chips.
  EXPECT_EQ(vm.Int("face.layout.left"), 0);
  EXPECT_EQ(vm.Int("face.layout.right"), 0);
  EXPECT_EQ(vm.Int("face.layout.GetChipID(0)"), -1);
  EXPECT_EQ(vm.Int("face.layout.GetChipLayout(0) == null ? 1 : 0"), 1);
  EXPECT_EQ(vm.Int("face.layout.SetChipID(0, 1) ? 1 : 0"), 0);

  map.chips = {Place(1, 0, 0), Place(2, 100, 0), Place(1, 40, 20)};
  EXPECT_EQ(vm.Int("face.layout.PreArrangement()"), 0);
  EXPECT_EQ(vm.Int("face.layout.chipCount"), 3);
  EXPECT_EQ(vm.Int("face.layout.maxChipWidth"), 64);
  EXPECT_EQ(vm.Int("face.layout.left"), 0);
  EXPECT_EQ(vm.Int("face.layout.right"), 108);
  EXPECT_EQ(vm.Int("face.layout.GetChipByPosition(45, 25)"), 1);  // sorted: (0,0), (40,20), (100,0)
  EXPECT_EQ(vm.Int("face.layout.GetChipByPosition(90, 90)"), -1);
  EXPECT_EQ(vm.Int("face.layout.GetChipID(2)"), 2);

  // ChipLayout instances are the records themselves.
  ASSERT_TRUE(vm.Run("local c = face.layout.GetChipLayout(1); c.f_left = 12.75; c.f_top = 3.5; c.alpha = 0.5;"));
  EXPECT_EQ(map.chips[1].left, 12);
  EXPECT_FLOAT_EQ(map.chips[1].f_left, 12.75f);
  EXPECT_EQ(map.chips[1].top, 20);  // f_top moves nothing
  EXPECT_FLOAT_EQ(map.chips[1].alpha, 0.5f);

  // Source rectangles and placements drop the sprites they change.
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  ASSERT_EQ(map.PrepareChips(0, 0, 1000, 1000), S_OK);
  ASSERT_NE(map.chips[0].sprite, nullptr);
  EXPECT_EQ(vm.Int("face.layout.SetChipRect(1, 4, 4, 10, 10) ? 1 : 0"), 1);
  EXPECT_EQ(vm.Int("face.layout.SetChipRect(7, 4, 4, 10, 10) ? 1 : 0"), 0);
  EXPECT_EQ(chip->FindChip(1)->width, 10);
  EXPECT_EQ(map.chips[0].sprite, nullptr);
  EXPECT_NE(map.chips[2].sprite, nullptr);  // chip 2
  EXPECT_EQ(vm.Int("face.layout.SetChipLayout(2, 5, 6) ? 1 : 0"), 1);
  EXPECT_EQ(map.chips[2].sprite, nullptr);
  EXPECT_EQ(vm.Int("face.layout.SetChipLayout(3, 5, 6) ? 1 : 0"), 0);
  ASSERT_TRUE(vm.Run("face.layout.alpha = 0.5; face.layout.blend = 3;"));
  EXPECT_FLOAT_EQ(map.alpha, 0.5f);
  EXPECT_EQ(map.blend, 3);
  EXPECT_FALSE(vm.Run("local z = face.layout.curringType;"));  // not visible to scripts
  layer.scriptInstance = Sqrat::Object();  // the VM goes before the layer
}

}  // namespace
