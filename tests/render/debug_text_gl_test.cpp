// Debug text and gauges on the OpenGL device (SDL's offscreen driver): what reaches the
// screen. Skips where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "render/render_system.h"

using namespace platform;

namespace {

constexpr UINT kWidth = 64, kHeight = 32;
constexpr uint32_t kBlue = 0x0000FF;

class DebugTextGlTest : public rendertest::GlDeviceTest {
 protected:
  DebugTextGlTest() : GlDeviceTest(kWidth, kHeight) {}
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetDebugAlphaDefaults(*renderer);
    graphics.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | kBlue, 1.0f, 0);
  }
  void TearDown() override {
    if (textures) text.Release(*textures);
    GlDeviceTest::TearDown();
  }
  // Pixels brighter than half white inside and outside the rectangle [l, r) × [t, b).
  std::pair<int, int> LitInside(const std::vector<uint32_t>& p, int l, int t, int r, int b) {
    int inside = 0, outside = 0;
    for (int y = 0; y < int(kHeight); ++y)
      for (int x = 0; x < int(kWidth); ++x) {
        const uint32_t c = At(p, x, y);
        if (((c >> 16) & 0xFF) > 128 && ((c >> 8) & 0xFF) > 128) (x >= l && x < r && y >= t && y < b ? inside : outside)++;
      }
    return {inside, outside};
  }
  CDebugText text;
};

TEST_F(DebugTextGlTest, GlyphsFromTheSheetStayInTheirCells) {
  text.Create(*textures);
  ASSERT_FALSE(text.sheet.IsNull());
  // "#" in the first cell, the blank '<' cell in the second, "H" in the fourth.
  text.DrawString(graphics.device, *textures, 4, 6, "#< H");
  auto p = EndAndRead();
  auto [first, outside] = LitInside(p, 4, 6, 14, 24);
  EXPECT_GT(first, 10);
  auto [blank, notBlank] = LitInside(p, 14, 6, 22, 24);
  EXPECT_EQ(blank, 0);
  auto [fourth, notFourth] = LitInside(p, 28, 6, 38, 24);
  EXPECT_GT(fourth, 10);
  EXPECT_EQ(outside, fourth);  // nothing lit beyond the two glyph cells
  EXPECT_EQ(At(p, 60, 2), kBlue);
}

TEST_F(DebugTextGlTest, WithoutASheetCellsAreSolidWhite) {
  text.SetSheet(*textures, Handle{});
  text.DrawString(graphics.device, *textures, 4, 4, "ab");
  auto p = EndAndRead();
  // Two 10×18 cells, the second 8 pixels on: 18 columns wide.
  EXPECT_EQ(At(p, 4, 4), 0xFFFFFFu);
  EXPECT_EQ(At(p, 21, 21), 0xFFFFFFu);
  EXPECT_EQ(At(p, 22, 10), kBlue);
  EXPECT_EQ(At(p, 10, 22), kBlue);
  EXPECT_EQ(At(p, 3, 10), kBlue);
}

TEST_F(DebugTextGlTest, GaugeFillsToItsValueAndFramesItsWidth) {
  // value 15 of 10: the fill runs past the frame.
  DrawGage(*renderer, 4, 4, 20, 10, 15, 10, 0x0000FF00);
  auto p = EndAndRead();
  EXPECT_EQ(At(p, 10, 8), 0x00FF00u);   // fill, opaque though the colour's alpha is 0
  EXPECT_EQ(At(p, 30, 8), 0x00FF00u);   // beyond the frame's right edge
  EXPECT_EQ(At(p, 40, 8), kBlue);
  // The black frame's lines fall on one of the two pixels beside each edge.
  EXPECT_TRUE(At(p, 10, 3) == 0u || At(p, 10, 4) == 0u);  // top
  EXPECT_TRUE(At(p, 23, 8) == 0u || At(p, 24, 8) == 0u);  // right
  EXPECT_EQ(At(p, 10, 20), kBlue);
}

}  // namespace
