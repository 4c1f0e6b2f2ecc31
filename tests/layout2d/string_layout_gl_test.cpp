// The string layout on the OpenGL device (SDL's offscreen driver): plotted glyphs reach the
// screen from their page, in the vertex colours. Skips where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include <vector>

#include "act/act_layer.h"
#include "layout2d/string_layout.h"
#include "layout_gl_fixture.h"

using namespace platform;

namespace {

using StringLayoutGlTest = layouttest::LayoutGlTest;
using layouttest::kSize;

TEST_F(StringLayoutGlTest, BlockGlyphsShowInTheirVertexColours) {
  // A full-width block, rasterised white; the second layout tints it red through its base colour.
  CActLayer whiteLayer, redLayer;
  whiteLayer.dst_x = 2, whiteLayer.dst_y = 2;
  redLayer.dst_x = 17, redLayer.dst_y = 2;
  CStringLayout white, red;
  for (CStringLayout* layout : {&white, &red}) {
    layout->SetColorR(255), layout->SetColorG(255), layout->SetColorB(255);
    layout->colorR2 = layout->colorG2 = layout->colorB2 = -1;
    layout->fontHeight = 12;
    layout->PushBack("■");
  }
  red.baseG = 0, red.baseB = 0;
  ASSERT_EQ(white.SetLayer(&whiteLayer), S_OK);
  ASSERT_EQ(red.SetLayer(&redLayer), S_OK);
  ASSERT_EQ(white.Update(), S_OK);
  ASSERT_EQ(red.Update(), S_OK);
  ASSERT_EQ(white.glyphs.size(), 1u);
  const PlottedGlyph& g = white.glyphs[0];
  ASSERT_GT(g.glyphWidth, 6);
  ASSERT_LT(g.glyphWidth, 15);
  ASSERT_EQ(white.DrawLayout(0, 0), S_OK);
  ASSERT_EQ(red.DrawLayout(0, 0), S_OK);

  auto p = EndAndRead();
  const int cx = 2 + g.glyphWidth / 2, cy = 2 + g.glyphHeight / 2;
  EXPECT_TRUE(Near(At(p, cx, cy), 0xFFFFFF, 24)) << std::hex << At(p, cx, cy);
  EXPECT_TRUE(Near(At(p, cx + 15, cy), 0xFF0000, 24)) << std::hex << At(p, cx + 15, cy);
  EXPECT_EQ(At(p, cx, 28), 0u);
  EXPECT_EQ(At(p, 0, cy), 0u);
}

}  // namespace
