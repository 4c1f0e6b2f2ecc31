// Pass records on the recording device with small effects of their own: vertex declarations
// from the shader inputs (with their "Shader-Error" boxes), the material texture a sampler's
// semantic selects, and a chained pass drawing its parent's nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"
#include "render/base_effect.h"
#include "render/graphics_device.h"
#include "render/manager/render_manager.h"
#include "render/manager/render_semantics.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "support/program_device.h"
#include "support/scene_meshes.h"

using namespace platform;

namespace {

// Each test calls Make, which compiles a small effect into wrapper and binds record to its pass
// "P". Tests that loop over cases call TearDown by hand between them, and gtest calls it once more
// at the end, so releasing an already released record and wrapper has to stay harmless.
class RenderPassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(testsupport::StartProgramDevice(true), nullptr); }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }
  void SetUp() override {
    BuildSemanticTables();
    frame.textureManager = &CTextureManager::Instance();
  }

  // An effect with one pass "P" whose vertex shader takes the inputs and whose pixel shader
  // samples a texture parameter of the semantic.
  void Make(const std::vector<ShaderInput>& inputs, const std::string& textureSemantic = "") {
    EffectDesc d;
    EffectParameter wvp;
    wvp.name = "pWorldViewProjection";
    wvp.semantic = "WorldViewProjection";
    wvp.cls = D3DXPC_MATRIX_ROWS;
    wvp.rows = wvp.columns = 4;
    d.parameters.push_back(wvp);
    EffectShader ps;
    ps.code.stage = ShaderCode::Pixel;
    ps.code.source = "void main() { oC0 = vec4(1.0); }\n";
    // Without a semantic there is neither texture nor sampler, and the pixel shader writes plain
    // white. The declaration cases need no more than that, as they look at the vertex inputs.
    if (!textureSemantic.empty()) {
      EffectParameter texture;
      texture.name = "tex";
      texture.semantic = textureSemantic;
      texture.cls = D3DXPC_OBJECT;
      texture.type = D3DXPT_TEXTURE;
      EffectParameter sampler;
      sampler.name = "samp";
      // The sampler refers to the texture parameter by name, in its semantic as well as in its
      // texture field. The material semantic under test sits on the texture parameter itself.
      sampler.semantic = "tex";
      sampler.cls = D3DXPC_OBJECT;
      sampler.type = D3DXPT_SAMPLER2D;
      sampler.texture = "tex";
      d.parameters.push_back(texture);
      d.parameters.push_back(sampler);
      ps.samplers = {"samp"};
      ps.code.source = "void main() { oC0 = texture(samp, t[0].xy); }\n";
    }
    EffectShader vs;
    vs.code.stage = ShaderCode::Vertex;
    vs.code.inputs = inputs;
    vs.code.source = "void main() { oPos = vec4(in_POSITION0.xyz, 1.0) * pWorldViewProjection; }\n";
    vs.uses = {"pWorldViewProjection"};
    // The pass refers to shaders by index, so this order must match vertexShader 0 and pixelShader
    // 1 below.
    d.shaders = {vs, ps};
    EffectTechnique t;
    t.name = "Tec0";
    EffectPass pass;
    pass.name = "P";
    pass.vertexShader = 0;
    pass.pixelShader = 1;
    t.passes = {pass};
    // The technique gets a second pass with the same two shaders. record is still bound to the
    // first one, since Init asks for "P" by name.
    EffectPass shadow = pass;
    shadow.name = "ShadowMap";
    t.passes.push_back(shadow);
    d.techniques = {t};
    std::string errors;
    ASSERT_EQ(D3DXCreateEffect(CGraphicsDevice::Instance().device, d, 0, nullptr, &wrapper.effect, &errors), D3D_OK)
        << errors;
    record.Init(&wrapper, "P", &frame);
  }
  void TearDown() override {
    // The record goes first because it refers to the effect that the wrapper owns.
    record.Release();
    wrapper.ReleaseAll();
  }

  std::vector<D3DVERTEXELEMENT9> Elements() {
    std::vector<D3DVERTEXELEMENT9> e(MAXD3DDECLLENGTH);
    UINT count = 0;
    // A record without a declaration gives an empty list, which is what the refused cases expect
    // in streams and offsets.
    if (!record.declaration || FAILED(record.declaration->GetDeclaration(e.data(), &count))) return {};
    // The count includes the end element, so a valid list closes with stream 0xFF.
    e.resize(count);
    return e;
  }

  CBaseEffect wrapper;
  RenderPass record;
  RenderFrameData frame;
};

// Each case builds a pass from its inputs and compares the device's own view of the declaration,
// the number of streams the record feeds and the message box, if one is due.
TEST_F(RenderPassTest, DeclarationsFromShaderInputs) {
  using U = D3DDECLUSAGE;
  struct Case {
    std::vector<ShaderInput> inputs;
    // Per input, then the end element's 0xFF. A refused input keeps an all-zero element, a
    // second POSITION that the device refuses: such a pass has no declaration at all.
    std::vector<uint16_t> streams;
    std::vector<uint16_t> offsets;
    // Expected streamCount. It counts streams, not inputs: position, weights and indices give 2,
    // because weights and indices share stream 2. A refused input adds nothing, which leaves 1 for
    // the position.
    int setters;
    const char* box;  // null: none
  };
  // Each usage has its own stream, and a repeated usage moves on to another: two TEXCOORD inputs
  // get 3 and 5, two COLOR inputs 4 and 6, even though both colours carry index 0. Blend indices
  // follow the weights in stream 2 at byte 12, and neither of the two is accepted without the
  // other.
  const Case cases[] = {
      {{{U(D3DDECLUSAGE_POSITION), 0}, {U(D3DDECLUSAGE_NORMAL), 0}, {U(D3DDECLUSAGE_TEXCOORD), 0}, {U(D3DDECLUSAGE_TEXCOORD), 1}},
       {0, 1, 3, 5, 0xFF}, {0, 0, 0, 0, 0}, 4, nullptr},
      {{{U(D3DDECLUSAGE_POSITION), 0}, {U(D3DDECLUSAGE_BLENDWEIGHT), 0}, {U(D3DDECLUSAGE_BLENDINDICES), 0}},
       {0, 2, 2, 0xFF}, {0, 0, 12, 0}, 2, nullptr},
      {{{U(D3DDECLUSAGE_POSITION), 0}, {U(D3DDECLUSAGE_BLENDINDICES), 0}}, {}, {}, 1,
       "D3DDECLUSAGE_BLENDWEIGHTがありません"},
      {{{U(D3DDECLUSAGE_POSITION), 0}, {U(D3DDECLUSAGE_BLENDWEIGHT), 0}}, {}, {}, 1,
       "D3DDECLUSAGE_BLENDINDICESがありません"},
      {{{U(D3DDECLUSAGE_POSITION), 0}, {U(D3DDECLUSAGE_POSITION), 0}}, {}, {}, 1,
       "D3DDECLUSAGE_POSITIONが複数設定されています"},
      {{{U(D3DDECLUSAGE_POSITION), 0}, {U(D3DDECLUSAGE_TANGENT), 0}}, {}, {}, 1,
       "定義できないUSAGEです"},
      {{{U(D3DDECLUSAGE_POSITION), 0}, {U(D3DDECLUSAGE_COLOR), 0}, {U(D3DDECLUSAGE_COLOR), 0}}, {0, 4, 6, 0xFF},
       {0, 0, 0, 0}, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box ? c.box : "no box");
    // Has to exist before Make, because the boxes are raised while the pass is being built.
    ScopedMessageBoxRecorder boxes;
    Make(c.inputs);
    std::vector<uint16_t> streams, offsets;
    for (const D3DVERTEXELEMENT9& e : Elements()) streams.push_back(e.Stream), offsets.push_back(e.Offset);
    EXPECT_EQ(streams, c.streams);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(record.streamCount, c.setters);
    if (c.box) {
      EXPECT_TRUE(boxes.Contains("Shader-Error", c.box));
    } else {
      EXPECT_EQ(boxes.Count(), 0u);
    }
    // Frees this case's effect and record so that the next Make starts from empty ones.
    TearDown();
  }
}

TEST_F(RenderPassTest, SamplerSemanticSelectsTheMaterialTexture) {
  // Only the first letter and the digit at that word's position count.
  struct Case {
    // The letter gives the slot: A 0, D 1, E 2, S 3, B 4. The digit gives the material, 0 to 3, so
    // "DiffuseTexture7" finds no setter. "Dxxxxxxxxxxxxx1" works because its 1 stands where
    // "DiffuseTexture0" has its digit.
    const char* semantic;
    int material, slot;  // -1: no setter
  };
  const Case cases[] = {{"DiffuseTexture0", 0, 1}, {"BumpTexture2", 2, 4},    {"EmissiveTexture3", 3, 2},
                        {"AmbientTexture1", 1, 0}, {"SpecularTexture0", 0, 3}, {"DiffuseTexture7", -1, -1},
                        {"Diffuse", -1, -1},       {"Dxxxxxxxxxxxxx1", 1, 1},  {"TextureTargetColor", -1, -1}};
  CTextureManager& textures = CTextureManager::Instance();
  IDirect3DDevice9* device = CGraphicsDevice::Instance().device;
  Handle marker = testsupport::SolidTexture(textures, device, 0xFF123456u);
  const uint32_t markerId = GfxObjectId(textures.GetBaseTexture(marker));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.semantic);
    EXPECT_EQ(FindMaterialTextureSetter(c.semantic) != nullptr, c.material >= 0);
    if (c.material < 0) continue;
    Make({{D3DDECLUSAGE_POSITION, 0}}, c.semantic);
    ASSERT_EQ(record.perSubsetCount, 1);
    // Only the diffuse texture of material 0 is also remembered in this field. "Dxxxxxxxxxxxxx1"
    // uses the same slot but material 1, so the field stays null.
    EXPECT_EQ(record.diffuseTextureParameter != nullptr, std::string(c.semantic) == "DiffuseTexture0");
    // Four materials; only the chosen one's slot holds the marker texture.
    RenderMaterial materials[4];
    materials[c.material].textures[c.slot] = marker;
    RenderSubset subset;
    for (int i = 0; i < 4; ++i) subset.materials[i] = &materials[i];
    // RunPerSubset takes the materials from currentSubset, so this must be set first.
    record.currentSubset = &subset;
    record.RunPerSubset();
    IDirect3DBaseTexture9* bound = nullptr;
    record.effect->GetTexture("tex", &bound);
    EXPECT_EQ(GfxObjectId(bound), markerId);
    // GetTexture hands out a reference of its own, which has to be given back.
    if (bound) bound->Release();
    TearDown();
  }
  textures.ReleaseTexture(marker);
}

TEST_F(RenderPassTest, ChainedPassDrawsTheParentsNodes) {
  Make({{D3DDECLUSAGE_POSITION, 0}});
  // Hangs a second pass on record.next. The nodes below are queued on the parent alone.
  ASSERT_TRUE(record.AppendChained(&wrapper, &frame));
  testsupport::SceneMesh a, b;
  a.Box(1, 1, 1);
  b.Box(1, 1, 1);
  a.Upload(CGraphicsDevice::Instance().device, 0, 0, 0, 0);
  b.Upload(CGraphicsDevice::Instance().device, 0, 0, 0, 0);
  record.Enqueue(&a.node);
  record.Enqueue(&b.node);
  IGfxTestControl* control = GetGfxTestControl(CGraphicsDevice::Instance().device);
  // Drops the calls made by the setup and the uploads, so the count below covers Draw alone.
  control->ClearCalls();
  record.Draw();
  // Two nodes drawn by two passes, the parent and the chained one, make four calls.
  EXPECT_EQ(control->CallsNamed("DrawIndexedPrimitive").size(), 4u);
  ASSERT_NE(record.next, nullptr);
  EXPECT_EQ(record.next->nodeCount, 2);
  EXPECT_EQ(record.next->nodes[1], &b.node);
}

}  // namespace
