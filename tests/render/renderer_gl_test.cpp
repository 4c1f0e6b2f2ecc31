// The renderer on the OpenGL device (SDL's offscreen driver): what its 2D drawing puts on
// the screen. Skips where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "io/data_file.h"
#include "render_fixtures.h"

using namespace platform;

namespace {

constexpr UINT kSize = 32;

class RendererGlTest : public rendertest::GlDeviceTest {
 protected:
  RendererGlTest() : GlDeviceTest(kSize, kSize) {}
};

TEST_F(RendererGlTest, RectanglesAndLinesCoverWholePixels) {
  renderer->DrawRect(D3DCOLOR_XRGB(255, 0, 0), 2, 2, 6, 6, true);
  renderer->DrawLine(D3DCOLOR_XRGB(0, 255, 0), 10, 20, 20, 20);
  renderer->DrawRect(D3DCOLOR_XRGB(0, 0, 255), 20, 2, 28, 10, false);
  auto p = EndAndRead();
  EXPECT_EQ(At(p, 2, 2), 0xFF0000u);
  EXPECT_EQ(At(p, 5, 5), 0xFF0000u);
  EXPECT_EQ(At(p, 6, 4), 0u);  // right and bottom edges are exclusive
  EXPECT_EQ(At(p, 4, 6), 0u);
  EXPECT_EQ(At(p, 1, 4), 0u);
  // A line lies on a pixel boundary once shifted by half a pixel: exactly one of the two
  // rows (or columns) beside it is lit, whichever the rasteriser's rule picks.
  auto one = [](uint32_t a, uint32_t b, uint32_t colour) { return (a == colour) != (b == colour) && (a | b) == colour; };
  EXPECT_TRUE(one(At(p, 12, 19), At(p, 12, 20), 0x00FF00u));
  EXPECT_EQ(At(p, 12, 18), 0u);
  EXPECT_EQ(At(p, 12, 21), 0u);
  EXPECT_TRUE(one(At(p, 19, 6), At(p, 20, 6), 0x0000FFu));  // left edge of the outline
  EXPECT_TRUE(one(At(p, 24, 1), At(p, 24, 2), 0x0000FFu));  // top edge
  EXPECT_EQ(At(p, 24, 6), 0u);                              // inside stays empty
}

TEST_F(RendererGlTest, BlendModesOnScreen) {
  renderer->DrawRect(D3DCOLOR_XRGB(100, 100, 100), 0, 0, 32, 32, true);
  renderer->SetAlphaState(true, false);
  renderer->SetBlendMode(2);  // add
  renderer->DrawRect(D3DCOLOR_ARGB(255, 50, 0, 0), 0, 0, 8, 8, true);
  renderer->SetBlendMode(4);  // multiply
  renderer->DrawRect(D3DCOLOR_ARGB(255, 128, 255, 0), 8, 0, 16, 8, true);
  renderer->SetBlendMode(1);  // alpha
  renderer->DrawRect(D3DCOLOR_ARGB(128, 255, 255, 255), 16, 0, 24, 8, true);
  renderer->SetBlendMode(3);  // reverse subtract
  renderer->DrawRect(D3DCOLOR_ARGB(255, 40, 40, 40), 24, 0, 32, 8, true);
  auto p = EndAndRead();
  auto near = [](uint32_t c, uint32_t want) {
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int((c >> s) & 0xFF) - int((want >> s) & 0xFF)) > 3) return false;
    return true;
  };
  EXPECT_TRUE(near(At(p, 4, 4), 0x966464)) << std::hex << At(p, 4, 4);
  EXPECT_TRUE(near(At(p, 12, 4), 0x326400)) << std::hex << At(p, 12, 4);
  EXPECT_TRUE(near(At(p, 20, 4), 0xB1B1B1)) << std::hex << At(p, 20, 4);
  EXPECT_TRUE(near(At(p, 28, 4), 0x3C3C3C)) << std::hex << At(p, 28, 4);
  EXPECT_TRUE(near(At(p, 4, 20), 0x646464));
}

TEST_F(RendererGlTest, ColourKeyedBitmapTexture) {
  SetUseConvertedAssets(false);
  rendertest::TempFolder folder;
  // 2×2: green (the key) and red on top, blue and white below.
  std::string path = folder.Write("k.bmp", rendertest::MakeBmp(2, 2, 24, {0x00FF00, 0xFF0000, 0x0000FF, 0xFFFFFF}));
  Handle texture = textures->LoadTexture(path.c_str());
  ASSERT_FALSE(texture.IsNull());
  renderer->DrawRect(D3DCOLOR_XRGB(40, 40, 40), 0, 0, 32, 32, true);
  renderer->SetAlphaState(true, false);
  renderer->SetBlendMode(1);
  renderer->SetTextureFilter(1);
  struct V {
    float x, y, z, rhw;
    D3DCOLOR c;
    float u, v;
  } quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
               {15.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
               {-0.5f, 15.5f, 0, 1, 0xFFFFFFFF, 0, 1},
               {15.5f, 15.5f, 0, 1, 0xFFFFFFFF, 1, 1}};
  ASSERT_EQ(renderer->DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V),
                                    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, texture),
            D3D_OK);
  auto p = EndAndRead();
  EXPECT_EQ(At(p, 4, 4), 0x282828u);  // the key shows what was below
  EXPECT_EQ(At(p, 12, 4), 0xFF0000u);
  EXPECT_EQ(At(p, 4, 12), 0x0000FFu);
  EXPECT_EQ(At(p, 12, 12), 0xFFFFFFu);
  textures->ReleaseTexture(texture);
}

TEST_F(RendererGlTest, BaseEffectPassesDrawFromTheDynamicStreams) {
  ID3DXEffect* effect = renderer->baseEffect.effect;
  ASSERT_NE(effect, nullptr);
  // A quad over pixels 4..11 in positions (stream 0) and colours (stream 4), world = identity.
  const float positions[] = {4, 4, 0, 12, 4, 0, 4, 12, 0, 12, 4, 0, 12, 12, 0, 4, 12, 0};
  const float red[] = {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1};
  effect->SetMatrix("mWVP", &renderer->viewProjection);
  renderer->SetVertexData(positions, 12, 6, nullptr, 0);
  renderer->SetVertexData(red, 16, 6, nullptr, 4);
  effect->SetTechnique("TecDefault");
  renderer->BeginEffectPass(2);  // "ColorTex0"
  ASSERT_EQ(graphics.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  effect->EndPass();
  effect->End();

  // The same quad moved right, through the monochrome technique at full blend.
  const float moved[] = {16, 4, 0, 24, 4, 0, 16, 12, 0, 24, 4, 0, 24, 12, 0, 16, 12, 0};
  renderer->SetVertexData(moved, 12, 6, nullptr, 0);
  renderer->SetVertexData(red, 16, 6, nullptr, 4);
  D3DXVECTOR4 full(1, 1, 1, 1);
  effect->SetVector("vBlend", &full);
  effect->SetTechnique("TecMonochro");
  renderer->BeginEffectPass(2);
  ASSERT_EQ(graphics.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  effect->EndPass();
  effect->End();
  auto p = EndAndRead();
  EXPECT_EQ(At(p, 8, 8), 0xFF0000u);
  EXPECT_EQ(At(p, 2, 8), 0u);
  EXPECT_EQ(At(p, 14, 8), 0u);
  uint32_t grey = At(p, 20, 8);
  EXPECT_NEAR(int(grey >> 16), 76, 2) << std::hex << grey;
  EXPECT_EQ(grey >> 16, (grey >> 8) & 0xFF);
  EXPECT_EQ(grey >> 16, grey & 0xFF);
}

}  // namespace
