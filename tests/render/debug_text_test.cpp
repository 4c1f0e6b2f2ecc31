// The render system's start and the debug text on the recording device: the glyph sheet, the
// cells of DrawString, the 2D alpha defaults and the gauge's early out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "recording_renderer_fixture.h"
#include "render/render_system.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

// Rows start at code 32 with sixteen codes each and end in a four-byte break, so row r begins at
// byte 20 * r. Row 1, column 12 is code (1 + 2) * 16 + 12 = 60, the '<', which has to read as a
// space because it would otherwise open a tag.
TEST(DebugSheet, PrintableAsciiInSixRowsWithoutTags) {
  const std::string text = CDebugText::SheetText();
  ASSERT_EQ(text.size(), 6u * (16 + 4));
  EXPECT_EQ(text.find('<', 0), text.find("<br>"));  // the only '<' start the line breaks
  for (int row = 0; row < 6; ++row) {
    const std::string line = text.substr(size_t(row) * 20, 16);
    EXPECT_EQ(text.substr(size_t(row) * 20 + 16, 4), "<br>");
    for (int column = 0; column < 16; ++column) {
      const char expected = char((row + 2) * 16 + column);
      EXPECT_EQ(line[size_t(column)], expected == '<' ? ' ' : expected) << row << "," << column;
    }
  }
}

class DebugTextTest : public rendertest::RecordingRendererTest {
 protected:
  void TearDown() override {
    // Release needs the texture manager, so it runs before the base fixture's teardown.
    text.Release(*textures);
    RecordingRendererTest::TearDown();
  }
  CDebugText text;
};

TEST_F(DebugTextTest, CellOfACharacterAndItsGridPlace) {
  text.SetSheet(*textures, Handle{});
  text.DrawString(graphics.device, *textures, 100, 50, "A");
  const GlyphVertex* q = text.quad;
  // 'A' is 65, and 65 - 32 = 33 gives column 1 and row 2, hence u from 10 and v from 36 in a
  // 256-pixel sheet. The quad is 10 by 18 pixels, moved half a pixel up and left so that Direct3D
  // 9 lines texels up with pixels. Its corners run top left, top right, bottom left, bottom right,
  // the order a triangle strip needs.
  EXPECT_FLOAT_EQ(q[0].x, 99.5f);
  EXPECT_FLOAT_EQ(q[0].y, 49.5f);
  EXPECT_FLOAT_EQ(q[3].x, 109.5f);
  EXPECT_FLOAT_EQ(q[3].y, 67.5f);
  EXPECT_FLOAT_EQ(q[1].x, 109.5f);
  EXPECT_FLOAT_EQ(q[1].y, 49.5f);
  EXPECT_FLOAT_EQ(q[2].x, 99.5f);
  EXPECT_FLOAT_EQ(q[2].y, 67.5f);
  EXPECT_FLOAT_EQ(q[0].u, 10.0f / 256);
  EXPECT_FLOAT_EQ(q[3].u, 20.0f / 256);
  EXPECT_FLOAT_EQ(q[0].v, 36.0f / 256);
  EXPECT_FLOAT_EQ(q[3].v, 54.0f / 256);
  for (const GlyphVertex& v : text.quad) {
    EXPECT_EQ(v.colour, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(v.z, 0.5f);
    EXPECT_FLOAT_EQ(v.rhw, 1.0f);
  }
  // Without a sheet the cells are drawn untextured.
  std::vector<GfxCall> calls = control->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (GfxCall{"SetTexture", {0, 0}}));
  // 0x144 combines D3DFVF_XYZRHW, D3DFVF_DIFFUSE and D3DFVF_TEX1; the 28 below is the vertex
  // stride in bytes.
  EXPECT_EQ(calls[1], (GfxCall{"SetFVF", {0x144}}));
  EXPECT_EQ(calls[2], (GfxCall{"DrawPrimitiveUP", {double(D3DPT_TRIANGLESTRIP), 2, 28}}));
}

TEST_F(DebugTextTest, PenAdvancesByEightAndBytesOutsideTheSheetFallOffIt) {
  text.SetSheet(*textures, Handle{});
  // The quad is reused for each cell, so after a call it holds the last one: 'b' is 98, 98 - 32 =
  // 66, row 4 and column 2, its left edge at 8 - 0.5. The column is the low four bits, so a code
  // below 32 gets a negative row but still a column from 0 to 15.
  struct Case {
    const char* text;
    size_t cells;
    float lastLeft;
    int lastColumn;
    int lastRow;
  } cases[] = {
      {"", 0, 0, 0, 0},
      {"ab", 2, 7.5f, 2, 4},
      {"x\x80", 2, 7.5f, 0, -10},  // a signed byte: row (-128 - 32) >> 4
      {"\x1f", 1, -0.5f, 15, -1},
  };
  for (const Case& c : cases) {
    control->ClearCalls();
    text.DrawString(graphics.device, *textures, 0, 0, c.text);
    EXPECT_EQ(control->CallsNamed("DrawPrimitiveUP").size(), c.cells) << c.text;
    if (!c.cells) continue;
    EXPECT_FLOAT_EQ(text.quad[0].x, c.lastLeft) << c.text;
    EXPECT_FLOAT_EQ(text.quad[0].u, float(c.lastColumn) * 10 / 256) << c.text;
    EXPECT_FLOAT_EQ(text.quad[0].v, float(c.lastRow) * 18 / 256) << c.text;
  }
  // Integers and floats are formatted, then drawn the same way.
  control->ClearCalls();
  // The text "-5" takes two cells and ends on '5': 53 - 32 = 21, column 5 of row 1.
  text.DrawInteger(graphics.device, *textures, 0, 0, -5);
  EXPECT_EQ(control->CallsNamed("DrawPrimitiveUP").size(), 2u);
  EXPECT_FLOAT_EQ(text.quad[0].u, 5.0f * 10 / 256);
  control->ClearCalls();
  text.DrawFloat(graphics.device, *textures, 0, 0, 1.5f);
  EXPECT_EQ(control->CallsNamed("DrawPrimitiveUP").size(), std::strlen("1.500000"));
  // No device: nothing, and no crash.
  text.DrawString(nullptr, *textures, 0, 0, "abc");
}

TEST_F(DebugTextTest, StartSetsTheAlphaDefaultsOnceAndBuildsTheSheet) {
  InitRenderSystem(*renderer, *textures);
  const std::vector<GfxCall> states = control->CallsNamed("SetRenderState");
  EXPECT_NE(std::find(states.begin(), states.end(), GfxCall{"SetRenderState", {D3DRS_ALPHATESTENABLE, 1}}),
            states.end());
  // 7 is D3DCMP_GREATEREQUAL; with a reference of 1 it drops only pixels whose alpha is 0.
  EXPECT_NE(std::find(states.begin(), states.end(), GfxCall{"SetRenderState", {D3DRS_ALPHAFUNC, 7}}), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), GfxCall{"SetRenderState", {D3DRS_ALPHAREF, 1}}), states.end());
  EXPECT_EQ(std::count(states.begin(), states.end(), GfxCall{"SetRenderState", {D3DRS_ALPHABLENDENABLE, 0}}), 0);
  EXPECT_EQ(renderer->cache.alphaFunc, D3DCMP_GREATEREQUAL);
  EXPECT_EQ(GetRenderSwitches().shadowsEnabled, 1);
  EXPECT_EQ(GetRenderSwitches().outlinesEnabled, 1);

  // The start fills the shared instance, not the fixture's text, so this sheet is released by
  // ReleaseRenderSystem below and not by TearDown.
  CDebugText& sheet = CDebugText::Instance();
  ASSERT_FALSE(sheet.sheet.IsNull());
  CTextureManager::TEXTURE_INFO info{};
  ASSERT_TRUE(textures->GetInfo(sheet.sheet, info));
  EXPECT_EQ(info.width, 256);
  EXPECT_EQ(info.height, 256);
  EXPECT_FLOAT_EQ(sheet.uStep, 10.0f / 256);

  // The defaults are cached: a second application sends no state.
  control->ClearCalls();
  SetDebugAlphaDefaults(*renderer);
  EXPECT_TRUE(control->CallsNamed("SetRenderState").empty());

  // Keep the handle, since releasing clears the member; the old value must then no longer resolve
  // to a texture.
  const Handle made = sheet.sheet;
  ReleaseRenderSystem(*textures);
  EXPECT_TRUE(sheet.sheet.IsNull());
  EXPECT_FALSE(textures->GetInfo(made, info));
}

TEST_F(DebugTextTest, GaugeWithoutAMaximumDrawsNothing) {
  for (int32_t max : {0, -3}) {
    control->ClearCalls();
    DrawGage(*renderer, 10, 10, 100, 8, 5, max, 0xFF00FF);
    EXPECT_TRUE(control->CallsNamed("DrawPrimitiveUP").empty()) << max;
  }
  // The same call with a positive maximum does draw, which shows that the empty results above come
  // from the maximum.
  control->ClearCalls();
  DrawGage(*renderer, 10, 10, 100, 8, 5, 10, 0xFF00FF);
  // The fill strip, then the four outline lines.
  EXPECT_EQ(control->CallsNamed("DrawPrimitiveUP").size(), 5u);
}

}  // namespace
