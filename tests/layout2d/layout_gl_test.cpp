// Sprites and the 2D layout on the OpenGL device (SDL's offscreen driver): what reaches the
// screen. Skips where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "act/act_layer.h"
#include "act/act_resource.h"
#include "layout2d/2d_layout.h"
#include "layout2d/sprite.h"
#include "layout_gl_fixture.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

using layouttest::LayoutGlTest;
using layouttest::kSize;

// A layer at (x, y) showing a whole texture of the size.
struct ShownBitmap {
  ShownBitmap(Handle texture, float width, float height, float x, float y) {
    auto* bitmap = new CActResource2D;
    bitmap->sharedTexture = true;
    bitmap->texture = texture;
    bitmap->src_width = width, bitmap->src_height = height;
    layer.AssociateResource(bitmap);
    bitmap->ReleaseSelf();
    layer.dst_x = x, layer.dst_y = y;
  }
  CActLayer layer;
};

TEST_F(LayoutGlTest, TheLayoutCoversItsPixelsTintedAndTurned) {
  Handle white = SolidTexture(16, 4, 0xFFFFFFFF);
  // The 2D passes set alpha blending with the texture alpha modulated by the vertex alpha.
  CRenderer::Instance().SetAlphaState(true, false);
  // Tinted magenta, at (2, 2) unturned: x 2..17, y 2..5.
  ShownBitmap plain(white, 16, 4, 2, 2);
  C2DLayout tinted;
  tinted.SetLayer(&plain.layer);
  tinted.colorG = 0;
  ASSERT_EQ(tinted.Update(), S_OK);
  ASSERT_EQ(tinted.DrawLayout(0, 0), S_OK);
  // A quarter turn about its centre (8, 2) at (8, 20): x 14..17, y 14..29.
  ShownBitmap turned(white, 16, 4, 8, 20);
  C2DLayout turning;
  turning.SetLayer(&turned.layer);
  turning.roll.z = 90;
  turning.alpha = 0.5f;
  ASSERT_EQ(turning.Update(), S_OK);
  ASSERT_EQ(turning.DrawLayout(0, 0), S_OK);

  auto p = EndAndRead();
  EXPECT_EQ(At(p, 2, 2), 0xFF00FFu);
  EXPECT_EQ(At(p, 17, 5), 0xFF00FFu);
  EXPECT_EQ(At(p, 18, 3), 0u);
  EXPECT_EQ(At(p, 10, 6), 0u);
  EXPECT_EQ(At(p, 1, 3), 0u);
  // Half alpha over black.
  EXPECT_TRUE(Near(At(p, 15, 15), 0x7F7F7F)) << std::hex << At(p, 15, 15);
  EXPECT_TRUE(Near(At(p, 16, 28), 0x7F7F7F)) << std::hex << At(p, 16, 28);
  EXPECT_EQ(At(p, 10, 21), 0u);  // where the unturned quad would be
  EXPECT_EQ(At(p, 22, 21), 0u);
  EXPECT_EQ(At(p, 15, 12), 0u);
}

TEST_F(LayoutGlTest, PlainSpritePlacedByItsPivot) {
  Handle red = SolidTexture(8, 8, 0xFFFF0000);
  CSprite sprite;
  sprite.Set(red, 0, 0, 8, 8, 4, 4);
  sprite.scaleX = 2;
  CRenderer::Instance().SetAlphaState(true, false);
  CRenderer::Instance().SetBlendMode(1);
  ASSERT_EQ(sprite.Draw(16, 16), D3D_OK);  // x 8..23, y 12..19
  auto p = EndAndRead();
  EXPECT_EQ(At(p, 8, 12), 0xFF0000u);
  EXPECT_EQ(At(p, 23, 19), 0xFF0000u);
  EXPECT_EQ(At(p, 7, 15), 0u);
  EXPECT_EQ(At(p, 24, 15), 0u);
  EXPECT_EQ(At(p, 15, 11), 0u);
  EXPECT_EQ(At(p, 15, 20), 0u);
}

}  // namespace
