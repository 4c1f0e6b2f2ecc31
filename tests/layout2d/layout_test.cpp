// The 2D layout of an act layer: attaching, the per-frame placement of its sprite, drawing
// with its blend and filter states restored, clones, the act's calls into it, and its script
// face.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/blend_mode.h"
#include "act/act_fixture.h"
#include "layout2d/2d_layout.h"
#include "layout2d/2d_map_layout.h"
#include "layout2d/string_layout.h"
#include "layout2d_fixture.h"
#include "io/data_file.h"
#include "act/act_binders.h"
#include "layout2d/layout_binders.h"

using namespace platform;
using layouttest::RecordingTest;
using layouttest::Show;

namespace {

constexpr float kEps = 1e-4f;

// A layer under a parent, showing a bitmap resource with a texture of the test.
class LayoutTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    texture = MakeTexture(64, 32);
    bitmap = new CActResource2D;
    bitmap->sharedTexture = true;  // the test releases its textures
    bitmap->texture = texture;
    bitmap->src_x = 8.9f, bitmap->src_y = 4, bitmap->src_width = 32, bitmap->src_height = 16.7f;
    layer.AssociateResource(bitmap);
    bitmap->ReleaseSelf();  // the layer holds it now
    parent.dst_x = 10, parent.dst_y = 5;
    layer.dst_x = 100, layer.dst_y = 50;
    CActLayer::SetParent(&layer, &parent);
  }
  void TearDown() override {
    CActLayer::SetParent(&layer, nullptr);
    RecordingTest::TearDown();
  }
  CActLayer parent, layer;
  CActResource2D* bitmap = nullptr;
  Handle texture;
};

TEST_F(LayoutTest, UpdatePlacesTheSpriteScaledThenTurnedAtTheWorldPosition) {
  C2DLayout layout;
  ASSERT_EQ(layout.SetLayer(&layer), S_OK);
  // Made without a file: the centres come from the resource's source size.
  EXPECT_FLOAT_EQ(layout.cor_x, 16);
  EXPECT_FLOAT_EQ(layout.cos_y, 8.35f);
  EXPECT_TRUE(layout.centresSet);
  EXPECT_EQ(layout.layoutTexture, texture);
  layout.cor_y = layout.cos_y = 8;

  layout.scale.x = 2;
  layout.roll.z = 90;
  layout.alpha = 0.5f;
  layout.colorG = 0x10;
  layout.colorB = 0x120;  // a stored value out of range reaches the vertex by its low byte
  ASSERT_EQ(layout.Update(), S_OK);
  // Source rectangle truncated to (8, 4, 32, 16); UVs against 64 × 32.
  EXPECT_FLOAT_EQ(layout.vertices[0].u, 0.125f);
  EXPECT_FLOAT_EQ(layout.vertices[3].v, 0.625f);
  // Scaled about (16, 8): x from -16 to 48; turned a quarter about (16, 8); moved by (110, 55).
  EXPECT_NEAR(layout.corners[0].x, 134, kEps);
  EXPECT_NEAR(layout.corners[0].y, 31, kEps);
  EXPECT_NEAR(layout.corners[3].x, 118, kEps);
  EXPECT_NEAR(layout.corners[3].y, 95, kEps);
  for (const SpriteVertex& v : layout.vertices) EXPECT_EQ(v.colour, 0x7FFF1020u);
}

TEST_F(LayoutTest, AlphaIsTruncatedAndClamped) {
  struct Case {
    float alpha;
    uint32_t expected;
  } cases[] = {{1.5f, 255}, {1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {-0.1f, 0}};
  C2DLayout layout;
  layout.SetLayer(&layer);
  for (const Case& c : cases) {
    layout.alpha = c.alpha;
    ASSERT_EQ(layout.Update(), S_OK);
    EXPECT_EQ(layout.vertices[2].colour >> 24, c.expected) << c.alpha;
  }
}

TEST_F(LayoutTest, ALoadedLayoutKeepsItsStoredCentres) {
  C2DLayout stored;
  stored.cor_x = 3, stored.cos_y = 4;
  auto bytes = acttest::RecordOf(stored);
  C2DLayout loaded;
  NamespaceProperty::CMemoryReader reader(bytes);
  ASSERT_TRUE(loaded.Load(&reader, 1));
  ASSERT_EQ(loaded.SetLayer(&layer), S_OK);
  ASSERT_EQ(loaded.Update(), S_OK);
  EXPECT_FLOAT_EQ(loaded.cor_x, 3);
  EXPECT_FLOAT_EQ(loaded.cos_y, 4);
  EXPECT_FLOAT_EQ(loaded.cos_x, 0);
  EXPECT_EQ(loaded.layoutTexture, texture);
}

TEST_F(LayoutTest, FailuresLeaveTheSpriteAndTheDeviceAlone) {
  C2DLayout layout;
  EXPECT_EQ(layout.SetLayer(nullptr), E_FAIL);
  EXPECT_EQ(layout.Update(), E_FAIL);
  EXPECT_EQ(layout.DrawLayout(0, 0), E_FAIL);

  // A layer without a resource, or with one that is not exactly a bitmap.
  CActLayer bare;
  EXPECT_EQ(layout.SetLayer(&bare), S_OK);
  EXPECT_TRUE(layout.layoutTexture.IsNull());
  EXPECT_FALSE(layout.centresSet);
  EXPECT_EQ(layout.Update(), E_FAIL);
  auto* target = new CActRenderTarget;
  target->texture = texture;
  target->sharedTexture = true;
  bare.AssociateResource(target);
  target->ReleaseSelf();
  EXPECT_EQ(layout.SetLayer(&bare), S_OK);
  EXPECT_EQ(layout.Update(), E_FAIL);
  EXPECT_EQ(layout.AdoptResource(), E_FAIL);

  // An invisible layer: both succeed and nothing moves.
  layout.SetLayer(&layer);
  ASSERT_EQ(layout.Update(), S_OK);
  const D3DXVECTOR3 before = layout.corners[3];
  layer.visible = false;
  layout.roll.z = 45;
  control->ClearCalls();
  EXPECT_EQ(layout.Update(), S_OK);
  EXPECT_EQ(layout.DrawLayout(3, 4), S_OK);
  EXPECT_EQ(layout.corners[3], before);
  EXPECT_TRUE(control->Calls().empty()) << Show(control->Calls());
  layer.visible = true;

  // The resource loses its texture: the layout lets go of it; a new texture is adopted.
  bitmap->texture = {};
  EXPECT_EQ(layout.Update(), E_FAIL);
  EXPECT_TRUE(layout.layoutTexture.IsNull());
  EXPECT_EQ(layout.DrawLayout(0, 0), E_FAIL);
  Handle other = MakeTexture(16, 16);
  bitmap->texture = other;
  EXPECT_EQ(layout.Update(), S_OK);
  EXPECT_EQ(layout.layoutTexture, other);
  bitmap->texture = texture;
  EXPECT_EQ(layout.DrawLayout(0, 0), E_FAIL);  // not updated since the change

  // A damaged source rectangle beyond the integer range or not a number still places a quad.
  layout.Update();
  bitmap->src_width = 1e30f;
  bitmap->src_height = std::numeric_limits<float>::quiet_NaN();
  bitmap->src_x = -1e30f;
  EXPECT_EQ(layout.Update(), S_OK);
  EXPECT_FLOAT_EQ(layout.baseCorners[3].x, 2147483648.0f);
  EXPECT_FLOAT_EQ(layout.baseCorners[3].y, 0);
}

TEST_F(LayoutTest, DrawLayoutSetsItsStatesAndRestoresThem) {
  struct Case {
    int32_t filter;
    DWORD expected;
  } cases[] = {{1, D3DTEXF_LINEAR}, {0, D3DTEXF_POINT}, {2, D3DTEXF_POINT}};
  for (const Case& c : cases) {
    C2DLayout layout;
    layout.SetLayer(&layer);
    layout.blend = BLEND_ADD;
    layout.textureFilter = c.filter;
    ASSERT_EQ(layout.Update(), S_OK);
    IDirect3DDevice9* device = Device();
    DWORD before[7] = {};
    device->GetRenderState(D3DRS_SRCBLEND, &before[0]);
    device->GetRenderState(D3DRS_DESTBLEND, &before[1]);
    device->GetRenderState(D3DRS_BLENDOP, &before[2]);
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &before[3]);
    device->GetSamplerState(0, D3DSAMP_MAGFILTER, &before[4]);
    device->GetSamplerState(0, D3DSAMP_MINFILTER, &before[5]);
    device->GetSamplerState(0, D3DSAMP_MIPFILTER, &before[6]);
    control->ClearCalls();
    ASSERT_EQ(layout.DrawLayout(5, 6), S_OK);
    const double id = TextureId(texture);
    const double f = c.expected;
    const std::vector<GfxCall> expected = {
        {"SetRenderState", {D3DRS_ALPHABLENDENABLE, 1}},
        {"SetSamplerState", {0, D3DSAMP_MAGFILTER, f}},
        {"SetSamplerState", {0, D3DSAMP_MINFILTER, f}},
        {"SetSamplerState", {0, D3DSAMP_MIPFILTER, f}},
        {"SetRenderState", {D3DRS_BLENDOP, D3DBLENDOP_ADD}},
        {"SetRenderState", {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}},
        {"SetRenderState", {D3DRS_DESTBLEND, D3DBLEND_ONE}},
        {"SetTexture", {0, id}},
        {"SetTexture", {0, id}},
        {"SetFVF", {0x144}},
        {"DrawPrimitiveUP", {D3DPT_TRIANGLESTRIP, 2, 28}},
        {"SetTexture", {0, 0}},
        {"SetRenderState", {D3DRS_SRCBLEND, double(before[0])}},
        {"SetRenderState", {D3DRS_DESTBLEND, double(before[1])}},
        {"SetRenderState", {D3DRS_BLENDOP, double(before[2])}},
        {"SetRenderState", {D3DRS_ALPHABLENDENABLE, double(before[3])}},
        {"SetSamplerState", {0, D3DSAMP_MAGFILTER, double(before[4])}},
        {"SetSamplerState", {0, D3DSAMP_MINFILTER, double(before[5])}},
        {"SetSamplerState", {0, D3DSAMP_MIPFILTER, double(before[6])}},
    };
    EXPECT_EQ(DrawCalls(), expected) << "filter " << c.filter << "\n" << Show(DrawCalls());
    // Drawn at the offset, depth 0.5; the placed corners stay.
    EXPECT_FLOAT_EQ(layout.vertices[0].x, layout.corners[0].x + 4.5f);
    EXPECT_FLOAT_EQ(layout.vertices[0].y, layout.corners[0].y + 5.5f);
    EXPECT_FLOAT_EQ(layout.vertices[0].z, 0.5f);
  }
}

TEST_F(LayoutTest, ClonesCarryEverything) {
  C2DLayout layout;
  layout.SetLayer(&layer);
  layout.roll.y = 12;
  layout.blend = 3;
  layout.Update();
  std::unique_ptr<CActLayerLayout> copy(layout.Clone());
  auto* c = dynamic_cast<C2DLayout*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->layer, &layer);
  EXPECT_EQ(c->layoutTexture, texture);
  EXPECT_TRUE(c->centresSet);
  EXPECT_FLOAT_EQ(c->roll.y, 12);
  EXPECT_EQ(c->blend, 3);
  EXPECT_EQ(c->corners[2], layout.corners[2]);
  EXPECT_EQ(c->vertices[1].u, layout.vertices[1].u);

  // The other layouts copy their stored records and attach like any layout.
  CStringLayout text;
  text.stText = "abc";
  std::unique_ptr<CActLayerLayout> textCopy(text.Clone());
  ASSERT_NE(dynamic_cast<CStringLayout*>(textCopy.get()), nullptr);
  // A text copy plots the shown text again from its own pages.
  EXPECT_EQ(static_cast<CStringLayout*>(textCopy.get())->stBackQueue, "abc");
  C2DMapLayout map;
  EXPECT_EQ(map.SetLayer(nullptr), E_FAIL);
  // A chip map shows only a chip resource: this layer holds a bitmap.
  EXPECT_EQ(map.SetLayer(&layer), E_FAIL);
  EXPECT_EQ(map.Update(), E_FAIL);
}

TEST_F(LayoutTest, TheActAttachesClonesAndUpdatesKeyLayouts) {
  // A layer read from its record attaches its keys' layouts; a cloned layer's keys get
  // clones attached to the copy.
  CActLayer source;
  auto* key = acttest::NewKey(0, 10, -1);
  key->layout = new C2DLayout;
  CActLayer::AddKey(&source, key);
  auto bytes = acttest::RecordOf(source);
  CActLayer loaded;
  NamespaceProperty::CMemoryReader reader(bytes);
  ASSERT_TRUE(loaded.Load(&reader, 1));
  ASSERT_EQ(loaded.keys.size(), 1u);
  auto* attached = dynamic_cast<C2DLayout*>(loaded.keys[0]->layout);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->layer, &loaded);

  loaded.AssociateResource(bitmap);
  std::unique_ptr<CActLayer, void (*)(CActLayer*)> copy(loaded.Clone(), [](CActLayer* l) { l->Release(); });
  ASSERT_NE(copy, nullptr);
  auto* cloned = dynamic_cast<C2DLayout*>(copy->keys[0]->layout);
  ASSERT_NE(cloned, nullptr);
  EXPECT_NE(cloned, attached);
  EXPECT_EQ(cloned->layer, copy.get());
}

TEST_F(LayoutTest, AnActFromAFileShowsItsBitmapOnceTheResourcesAreLoaded) {
  SetUseConvertedAssets(false);
  acttest::TempFolder folder;
  folder.Write("pic.bmp", rendertest::MakeBmp(8, 4, 24, std::vector<uint32_t>(32, 0x102030)));
  {
    CAct act;
    CActLayer* shown = acttest::NewLayer(1, -1, 7);
    shown->dst_x = 10, shown->dst_y = 20;
    CActKey* key = acttest::NewKey(0, 10, 7);
    auto* stored = new C2DLayout;
    stored->scale.x = 2;  // about the stored centre (0, 0)
    stored->colorB = 0;
    key->layout = stored;
    shown->keys = {key};
    act.layers = {shown};
    CActResource2D* bitmap = acttest::NewBitmap(7, "pic");
    bitmap->src_width = 8, bitmap->src_height = 4;
    act.resources = {bitmap};
    folder.Write("a.act", acttest::ActFile(acttest::RecordOf(act)));
  }
  CAct act;
  ASSERT_TRUE(CAct::LoadFile(folder.Path("a.act").c_str(), &act));
  auto* layout = dynamic_cast<C2DLayout*>(act.layers[0]->keys[0]->layout);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->layer, act.layers[0]);
  EXPECT_TRUE(layout->layoutTexture.IsNull());  // nothing loaded yet

  ASSERT_TRUE(act.LoadResources(folder.Path("").c_str()));
  auto* bitmap = QueryAs<CActResource2D>(act.resources[0]);
  ASSERT_FALSE(bitmap->texture.IsNull());
  EXPECT_EQ(layout->layoutTexture, bitmap->texture);
  EXPECT_FLOAT_EQ(layout->cor_x, 0);  // stored centres stay
  EXPECT_NEAR(layout->corners[3].x, 26, kEps);
  EXPECT_NEAR(layout->corners[3].y, 24, kEps);
  EXPECT_FLOAT_EQ(layout->vertices[3].u, 1);
  EXPECT_EQ(layout->vertices[0].colour, 0xFFFFFF00u);
  control->ClearCalls();
  EXPECT_EQ(layout->DrawLayout(0, 0), S_OK);
  EXPECT_EQ(control->CallsNamed("DrawPrimitiveUP").size(), 1u);
}

TEST_F(LayoutTest, BindInstancePublishesTheLayoutToTheLayerScript) {
  acttest::ScriptVM vm;
  C2DLayout layout;
  layout.SetLayer(&layer);
  EXPECT_EQ(layout.BindInstance(), E_FAIL);  // no script instance yet

  // The layer's face: the layout's slot and the script table (the `script` slot).
  ASSERT_TRUE(vm.Run("class LayerFace { layout = null; script = null; } face <- LayerFace(); face.script = {};"));
  layer.scriptInstance = vm.Root().GetSlot("face");
  ASSERT_EQ(layout.BindInstance(), S_OK);
  EXPECT_EQ(vm.Int("face.script.layout.blend"), 1);
  ASSERT_TRUE(vm.Run("face.layout.roll_z = 30; face.layout.cor_x = 2.5; face.layout.colorR = 300;"
                     "face.layout.colorG = -4; face.layout.blend = 2;"));
  EXPECT_FLOAT_EQ(layout.roll.z, 30);
  EXPECT_FLOAT_EQ(layout.cor_x, 2.5f);
  EXPECT_EQ(layout.colorR, 255);
  EXPECT_EQ(layout.colorG, 0);
  EXPECT_EQ(layout.blend, 2);
  EXPECT_EQ(vm.Int("face.layout.colorR"), 255);
  EXPECT_EQ(vm.Int("face.script.layout.blend"), 2);  // both name the same layout
  EXPECT_EQ(vm.Int("(face.layout.scale_x * 10).tointeger()"), 10);
  // The layer's property cells reach the layout's fields.
  ASSERT_NE(layer.roll_z, nullptr);
  EXPECT_EQ(layer.roll_z, &layout.roll.z);
  EXPECT_EQ(layer.colorB, &layout.colorB);
  EXPECT_EQ(layer.alpha, &layout.alpha);
  // A second layout binds to the same VM without registering the class again.
  C2DLayout second;
  second.SetLayer(&layer);
  EXPECT_EQ(second.BindInstance(), S_OK);
  EXPECT_EQ(layer.roll_z, &second.roll.z);
  layer.scriptInstance = Sqrat::Object();
}

}  // namespace
