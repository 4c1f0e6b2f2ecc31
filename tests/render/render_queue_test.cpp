// The render-list steps on the recording device: what each sends for its settings, render
// targets across device resets, copies, and the screen quad.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "recording_renderer_fixture.h"
#include "render/render_queue.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

class RenderQueueTest : public rendertest::RecordingRendererTest {
 protected:
  void SetUp() override {
    RecordingRendererTest::SetUp();
    // Filled in here because the renderer and the textures exist only after the base SetUp.
    context = {renderer.get(), textures.get(), &graphics};
  }
  // Looks for a call whose name and arguments both match, anywhere in the list.
  bool Has(const std::vector<GfxCall>& calls, const GfxCall& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const GfxCall& c : control->Calls()) names.push_back(c.name);
    return names;
  }
  RenderQueueContext context{};
};

// Follows one target through a second Create, a device reset, a copy and a failed Create. The
// inner block destroys it before the last reset, so that the final checks can show that nothing of
// it is left.
TEST_F(RenderQueueTest, TargetsSurviveResetsWithFreshTexturesOfTheirSize) {
  {
    RenderTarget target(context);
    target.Create(128, 64);
    ASSERT_FALSE(target.texture.IsNull());
    const Handle first = target.texture;
    // A second Create gives up the first texture.
    target.Create(32, 32);
    CTextureManager::TEXTURE_INFO info{};
    // The old handle must no longer resolve once its texture has been given up.
    EXPECT_FALSE(textures->GetInfo(first, info));
    target.Create(128, 64);

    // Default-pool textures cannot live through a Direct3D 9 reset, so the target has to get a new
    // one of the same size, here 128 by 64.
    ASSERT_TRUE(graphics.Reset());
    ASSERT_FALSE(target.texture.IsNull());
    ASSERT_TRUE(textures->GetInfo(target.texture, info));
    EXPECT_EQ(info.width, 128);
    EXPECT_EQ(info.height, 64);

    // Apply draws into it; a failed Create leaves the back buffer.
    control->ClearCalls();
    target.Render();
    EXPECT_FALSE(control->CallsNamed("SetRenderTarget").empty());

    // A copy owns a texture of its own of the same size.
    {
      RenderTarget copy(target);
      EXPECT_FALSE(copy.texture.IsNull());
      EXPECT_FALSE(copy.texture == target.texture);
      EXPECT_EQ(copy.width, 128);
    }
    // The copy has just been destroyed, and the original's texture must still be there.
    EXPECT_TRUE(textures->GetInfo(target.texture, info));
    // With the injected failure Create ends on a null handle: the previous texture is not kept.
    control->FailCreate("CreateTexture", 1);
    target.Create(16, 16);
    EXPECT_TRUE(target.texture.IsNull());
  }
  // Destroyed targets left the restore list: a reset reaches none of them.
  EXPECT_TRUE(graphics.Reset());
  EXPECT_EQ(control->LiveDefaultPoolResources(), 0);
}

TEST_F(RenderQueueTest, AStepWithoutActionThrows) {
  // step is the callable that Render runs. Once it is empty, std::function throws instead of
  // drawing nothing.
  ScreenController screen(context);
  screen.step = nullptr;
  EXPECT_THROW(screen.Render(), std::bad_function_call);
}

TEST_F(RenderQueueTest, StateControllerKeepingTheShaderChangesOnlyTargetAndClear) {
  RenderTarget target(context);
  target.Create(64, 64);
  RenderStateController state(context);
  state.target = &target;
  state.clear = true;
  control->ClearCalls();
  state.Render();
  // Besides the target and the clear, only surface lookups and reference counting may show up; a
  // shader or render state call fails the test.
  for (const std::string& name : Names())
    EXPECT_TRUE(name == "SetRenderTarget" || name == "Clear" || name == "GetSurfaceLevel" || name == "Release" ||
                name == "AddRef")
        << name;
  const std::vector<GfxCall> clears = control->CallsNamed("Clear");
  ASSERT_EQ(clears.size(), 1u);
  // The recorded arguments leave out the rectangle pointer, so args[1] holds the flags and args[3]
  // the depth.
  EXPECT_EQ(clears[0].args[1], double(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER));
  EXPECT_EQ(clears[0].args[3], 1.0);
}

// Values that index the effect's pixel shaders, such as 0, 1 and 7, bind that shader; 8, -1 and
// 255 bind none. Only 1 selects "TecMonochro"; the others select "TecDefault".
TEST_F(RenderQueueTest, PixelShaderValuesPickShaderAndTechnique) {
  ID3DXEffect* effect = renderer->baseEffect.effect;
  ASSERT_NE(effect, nullptr);
  struct Case {
    int32_t value;
    bool shader;
    const char* technique;
  } cases[] = {{0, true, "TecDefault"}, {1, true, "TecMonochro"}, {7, true, "TecDefault"},
               {8, false, "TecDefault"}, {-1, false, "TecDefault"}, {255, false, "TecDefault"}};
  for (const Case& c : cases) {
    RenderStateController state(context);
    state.pixelShader = c.value;
    state.blend = 0.25f;
    // Starts from the technique that is not expected, so that a Render which leaves it alone
    // fails.
    effect->SetTechnique(effect->GetTechniqueByName(c.value == 1 ? "TecDefault" : "TecMonochro"));
    control->ClearCalls();
    state.Render();
    const std::vector<GfxCall> shaders = control->CallsNamed("SetPixelShader");
    ASSERT_EQ(shaders.size(), 1u) << c.value;
    // A null shader is recorded as id 0.
    const double expected =
        c.shader ? double(GfxObjectId(renderer->baseEffect.pixelShaders[size_t(c.value)])) : 0.0;
    EXPECT_EQ(shaders[0].args[0], expected) << c.value;
    EXPECT_EQ(effect->GetCurrentTechnique(), effect->GetTechniqueByName(c.technique)) << c.value;
    D3DXVECTOR4 blend;
    ASSERT_EQ(effect->GetVector("vBlend", &blend), D3D_OK);
    EXPECT_FLOAT_EQ(blend.x, 0.25f);
    EXPECT_EQ(control->CallsNamed("SetPixelShaderConstantF").size(), 1u) << c.value;
  }
}

// Bit 0 turns stencil off, bit 1 on, bit 2 clears, bit 3 sets the write mode and bit 4 the test
// mode. Off wins over on, a clear suppresses the modes, and write wins over test: 8 | 16 gives
// only D3DCMP_ALWAYS.
TEST_F(RenderQueueTest, StencilFlagsInTheirOrder) {
  const GfxCall stencilOff{"SetRenderState", {D3DRS_STENCILENABLE, 0}};
  const GfxCall stencilOn{"SetRenderState", {D3DRS_STENCILENABLE, 1}};
  const GfxCall write{"SetRenderState", {D3DRS_STENCILFUNC, D3DCMP_ALWAYS}};
  const GfxCall test{"SetRenderState", {D3DRS_STENCILFUNC, D3DCMP_GREATER}};
  struct Case {
    int32_t flags;
    bool off, on, clear, writes, tests, alphaTest;
  } cases[] = {
      {1 | 8, true, false, false, true, false, false},  // off, then the write mode
      {4 | 8, false, false, true, false, false, false},  // only the clear
      {2, false, true, false, false, false, true},
      {1 | 2, true, false, false, false, false, false},  // bit 0 wins
      {16, false, false, false, false, true, false},
      {8 | 16, false, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    // Both alpha states start off, so the check at the end of the loop shows what Render itself
    // switched on.
    renderer->SetAlphaState(false, false);
    RenderStateController state(context);
    state.stencilState = c.flags;
    // 0x105 & 0xFF is 5, the reference value expected below.
    state.stencilVal = 0x105;  // the low byte is used
    control->ClearCalls();
    state.Render();
    const std::vector<GfxCall> calls = control->Calls();
    EXPECT_EQ(Has(calls, stencilOff), c.off) << c.flags;
    EXPECT_EQ(Has(calls, stencilOn), c.on) << c.flags;
    EXPECT_EQ(Has(calls, write), c.writes) << c.flags;
    EXPECT_EQ(Has(calls, test), c.tests) << c.flags;
    if (c.writes || c.tests) {
      EXPECT_TRUE(Has(calls, GfxCall{"SetRenderState", {D3DRS_STENCILREF, 5}})) << c.flags;
    }
    EXPECT_EQ(control->CallsNamed("Clear").size(), c.clear ? 1u : 0u) << c.flags;
    if (c.off || c.on) {
      // Blending comes on with either stencil switch, the alpha test only when stencil is turned
      // on.
      EXPECT_EQ(renderer->cache.alphaBlendEnable, 1) << c.flags;
      EXPECT_EQ(renderer->cache.alphaTestEnable, c.alphaTest ? 1 : 0) << c.flags;
    }
  }
}

TEST_F(RenderQueueTest, ScreenQuadIsScaledAboutItsPivotAndTinted) {
  RenderTarget target(context);
  target.Create(64, 32);
  ScreenController screen(context);
  control->ClearCalls();
  screen.Render();  // no target bound
  EXPECT_TRUE(control->Calls().empty());

  screen.target = &target;
  // A fully transparent quad returns before any device call.
  screen.alpha = 0;
  screen.Render();
  EXPECT_TRUE(control->Calls().empty());  // the filter is left alone too

  screen.alpha = 0.5f;
  screen.red = 1.0f;
  screen.green = 0.0f;
  screen.blue = 1.5f;  // 382: the low byte is kept
  screen.x = 100, screen.y = 10;
  screen.sx = 2, screen.sy = 0.5f;
  // The pivot stays in place while the edges scale about it. Across, 32 - 32 * 2 = -32 and 32 + 32
  // * 2 = 96; down, 16 - 16 * 0.5 = 8 and 16 + 16 * 0.5 = 24. Then the position is added and half
  // a pixel taken off, which lines texels up with pixels in Direct3D 9.
  screen.ox = 32, screen.oy = 16;
  screen.Render();
  const GlyphVertex* q = screen.quad;
  // Alpha 0.5 * 255 = 127.5 truncates to 0x7F, and blue 382 is 0x17E, of which 0x7E remains.
  EXPECT_EQ(q[0].colour, 0x7FFF007Eu);
  EXPECT_FLOAT_EQ(q[0].x, -32 + 100 - 0.5f);
  EXPECT_FLOAT_EQ(q[0].y, 8 + 10 - 0.5f);
  EXPECT_FLOAT_EQ(q[3].x, 96 + 100 - 0.5f);
  EXPECT_FLOAT_EQ(q[3].y, 24 + 10 - 0.5f);
  EXPECT_FLOAT_EQ(q[3].u, 1.0f);
  EXPECT_FLOAT_EQ(q[3].v, 1.0f);
  EXPECT_EQ(control->CallsNamed("DrawPrimitiveUP").size(), 1u);
  const std::vector<GfxCall> filters = control->CallsNamed("SetSamplerState");
  // The filter is switched to linear for the draw and put back to point afterwards.
  ASSERT_EQ(filters.size(), 6u);
  EXPECT_EQ(filters[0].args[2], double(D3DTEXF_LINEAR));
  EXPECT_EQ(filters[5].args[2], double(D3DTEXF_POINT));
  EXPECT_EQ(renderer->cache.textureFilter, 1);

  // A copy draws with its own settings.
  ScreenController copy(screen);
  copy.alpha = 1.0f;
  copy.Render();
  EXPECT_EQ(copy.quad[0].colour >> 24, 0xFFu);
  // The original keeps the quad from its own Render, so the copied step must work on the copy and
  // not on the object it was copied from.
  EXPECT_EQ(screen.quad[0].colour >> 24, 0x7Fu);
}

TEST(ScreenColour, ChannelsTruncateAndWrap) {
  EXPECT_EQ(PackScreenColour(1, 1, 1, 1), 0xFFFFFFFFu);
  // The order is alpha, red, green, blue. 0.999 * 255 = 254.7 becomes 0xFE, and -0.255 truncates
  // towards zero, so it does not wrap to 0xFF.
  EXPECT_EQ(PackScreenColour(0.999f, 0.5f, 0.0f, -0.001f), 0xFE7F0000u);
  EXPECT_EQ(PackScreenColour(2.0f, 0, 0, 0), 0xFE000000u);  // 510 & 0xFF
}

}  // namespace
