#include "render/font/mfont.h"

#include <gtest/gtest.h>

#include "font_fixtures.h"

using namespace fonttest;

namespace {

constexpr uint32_t kBlock = 0x81A1;  // "■", fully covered in its middle

// The middle pixel of the first glyph cell's black box.
std::pair<int32_t, int32_t> BlockMiddle(const Glyph& g, int32_t penX, int32_t penY) {
  return {penX + g.gm.gmptGlyphOrigin.x + int32_t(g.gm.gmBlackBoxX) / 2,
          g.Top(penY) + int32_t(g.gm.gmBlackBoxY) / 2};
}

}  // namespace

TEST(FontParameter, ResetAndColour) {
  FontParameter p;
  p.height = 5;
  p.faceName[0] = 'x';
  p.Reset();
  EXPECT_EQ(p.weight, 400);
  EXPECT_EQ(p.edgeWidth, 0.5);
  EXPECT_EQ(p.limit, 100000);
  EXPECT_EQ(p.height, 0);
  EXPECT_EQ(p.faceName[0], '\0');
  EXPECT_EQ(p.wrap | p.leftMargin | p.topMargin | p.charSpace | p.lineSpace | p.edge | p.italic, 0);
  p.SetColour(1, 2, 3);
  EXPECT_EQ(p.redTop + p.redBottom * 10 + p.greenTop * 100 + p.greenBottom * 1000, 1 + 10 + 200 + 2000);
  EXPECT_EQ(p.blueTop, 3);
  EXPECT_EQ(p.blueBottom, 3);
}

TEST(CMFont, GlyphsLandWhereTheirMetricsSay) {
  const Glyph a = GlyphOf('A', 32);
  Canvas canvas(128, 64);
  CMFont font;
  font.SetParameter(Parameter(32, 255, 0, 0));
  const Drawn d = Draw(font, canvas, "A");
  EXPECT_EQ(d.width, a.Right(0));
  EXPECT_EQ(d.height, a.Bottom(0));
  const auto rows = canvas.InkRows();
  EXPECT_GE(rows.first, a.Top(0));
  EXPECT_LT(rows.second, a.Bottom(0));
  // Every pixel carries the colour, the coverage goes to the alpha, full coverage is 255.
  bool full = false;
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 128; ++x) {
      const uint32_t p = canvas.At(x, y);
      if (p >> 24) {
        ASSERT_EQ(p & 0x00FFFFFF, 0xFF0000u);
        const uint32_t level = ((p >> 24) * 16 + 254) / 255;
        ASSERT_EQ(level * 255 / 16, p >> 24) << "alpha is a level times 255 / 16";
      }
      full |= (p >> 24) == 255;
    }
  }
  EXPECT_TRUE(full);
  EXPECT_TRUE(canvas.Intact());

  // A second glyph starts one advance plus the spacing further on.
  FontParameter spaced = Parameter(32);
  spaced.charSpace = 3;
  font.SetParameter(spaced);
  Canvas two(128, 64);
  const Drawn d2 = Draw(font, two, "AA");
  EXPECT_EQ(d2.width, a.Right(a.gm.gmCellIncX + 3));
}

TEST(CMFont, MeasureMatchesTheDrawnExtentsOfOneGlyph) {
  for (const char* text : {"A", "g", "■", "<color=123456>W</color>"}) {
    Canvas canvas(96, 64);
    CMFont font;
    font.SetParameter(Parameter(24));
    const Drawn d = Draw(font, canvas, text);
    int32_t w = -1, h = -1;
    font.MeasureText(text, &w, &h);
    EXPECT_EQ(w, d.width) << text;
    EXPECT_EQ(h, d.height) << text;
  }
  // Without an output buffer measuring still works and draws nothing.
  CMFont font;
  font.SetParameter(Parameter(24));
  int32_t w = -1, h = -1;
  font.MeasureText("AB<ruby=x>C</ruby>", &w, &h);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
}

TEST(CMFont, GradientRunsDownTheCell) {
  const int32_t height = 32;
  const FontParameter p = RedToBlue(height);
  CMFont font;
  font.SetParameter(p);
  Canvas canvas(64, 40);
  Draw(font, canvas, "■");
  // The colour of a pixel is the gradient entry of its row within the cell.
  auto expected = [&](int32_t row) {
    const uint32_t r = 255 - 255 * row / (height - 1);
    const uint32_t b = 255 * row / (height - 1);
    return (r << 16) | b;
  };
  int checked = 0;
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      if (canvas.Alpha(x, y)) {
        ASSERT_EQ(canvas.At(x, y) & 0x00FFFFFF, expected(y)) << x << "," << y;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 50);

  // Equal ends afterwards: one colour again, the earlier gradient dropped.
  font.SetParameter(Parameter(height, 10, 20, 30));
  Canvas single(64, 40);
  Draw(font, single, "■");
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      if (single.Alpha(x, y)) {
        ASSERT_EQ(single.At(x, y) & 0x00FFFFFF, 0x0A141Eu);
      }
    }
  }
}

TEST(CMFont, ColorTagsOnSingleAndGradientFonts) {
  const int32_t height = 24;
  const Glyph block = GlyphOf(kBlock, height);
  const int32_t second = block.gm.gmCellIncX;
  // Single colour: the tag's colour, then the top colour again after </color>.
  {
    CMFont font;
    font.SetParameter(Parameter(height, 0, 0, 255));
    Canvas canvas(96, 32);
    Draw(font, canvas, "<color=00ff00>■</color>■");
    auto [x0, y0] = BlockMiddle(block, 0, 0);
    auto [x1, y1] = BlockMiddle(block, second, 0);
    EXPECT_EQ(canvas.At(x0, y0), 0xFF00FF00u);
    EXPECT_EQ(canvas.At(x1, y1), 0xFF0000FFu);
  }
  // Gradient: from the top colour to the tag's colour, then the block's own gradient again.
  {
    const FontParameter p = RedToBlue(height);
    CMFont font;
    font.SetParameter(p);
    Canvas canvas(96, 32);
    Draw(font, canvas, "<color=00FF00>■</color>■");
    const int32_t bottomRow = block.Top(0) + int32_t(block.gm.gmBlackBoxY) - 1;
    auto [x0, y0] = BlockMiddle(block, 0, 0);
    auto [x1, y1] = BlockMiddle(block, second, 0);
    (void)y0;
    (void)y1;
    const uint32_t taggedBottom = canvas.At(x0, bottomRow) & 0x00FFFFFF;
    const uint32_t ownBottom = canvas.At(x1, bottomRow) & 0x00FFFFFF;
    EXPECT_EQ(taggedBottom, (uint32_t(255 - 255 * bottomRow / (height - 1)) << 16) |
                                (uint32_t(255 * bottomRow / (height - 1)) << 8));
    EXPECT_EQ(ownBottom, (uint32_t(255 - 255 * bottomRow / (height - 1)) << 16) |
                             uint32_t(255 * bottomRow / (height - 1)));
  }
  // Short or odd colour values: missing and non-hex characters count as 0.
  {
    CMFont font;
    font.SetParameter(Parameter(height));
    Canvas canvas(96, 32);
    Draw(font, canvas, "<color=F>■<color=zz00Ff>■");
    auto [x0, y0] = BlockMiddle(block, 0, 0);
    auto [x1, y1] = BlockMiddle(block, second, 0);
    EXPECT_EQ(canvas.At(x0, y0), 0xFFF00000u);
    EXPECT_EQ(canvas.At(x1, y1), 0xFF0000FFu);
  }
}

TEST(CMFont, LineBreaksAndWrapping) {
  const int32_t height = 16;
  const Glyph a = GlyphOf('A', height);
  FontParameter p = Parameter(height);
  p.lineSpace = 4;
  p.leftMargin = 2;
  p.topMargin = 1;
  CMFont font;
  font.SetParameter(p);
  Canvas canvas(64, 64);
  const Drawn d = Draw(font, canvas, "A<br>A<br  >A");
  EXPECT_EQ(d.width, a.Right(2));
  EXPECT_EQ(d.height, a.Bottom(1 + 2 * (height + 4)));
  // Each line's ink lies in its own cell.
  for (int line = 0; line < 3; ++line) {
    const int32_t penY = 1 + line * (height + 4);
    const auto cols = canvas.InkColumns(penY, penY + height);
    EXPECT_GE(cols.first, 2 + a.gm.gmptGlyphOrigin.x) << line;
  }

  // A glyph that crosses the right edge is dropped without the wrap flag...
  const int32_t width = a.Right(3 * a.gm.gmCellIncX);  // room for exactly four
  Canvas narrow(width, 64);
  font.SetParameter(Parameter(height));
  Drawn cut = Draw(font, narrow, "AAAAAA");
  EXPECT_EQ(cut.width, width);
  EXPECT_EQ(cut.height, a.Bottom(0));
  EXPECT_EQ(narrow.InkRows().second, narrow.InkRows(0, width).second);
  EXPECT_LT(narrow.InkRows().second, height);
  // ...and moved to the next line with it; the extents cover where it was placed.
  FontParameter wrap = Parameter(height);
  wrap.wrap = 0x100 | 1;  // only the low byte counts
  font.SetParameter(wrap);
  Canvas wrapped(width, 64);
  Drawn w = Draw(font, wrapped, "AAAAA");
  EXPECT_EQ(w.width, width);
  EXPECT_EQ(w.height, a.Bottom(height));
  EXPECT_GE(wrapped.InkRows().second, height);
  wrap.wrap = 0x100;
  font.SetParameter(wrap);
  Canvas notWrapped(width, 64);
  EXPECT_EQ(Draw(font, notWrapped, "AAAAA").height, a.Bottom(0));

  // A glyph whose bottom reaches the output's height is skipped.
  Canvas shallow(64, a.Bottom(0));
  font.SetParameter(Parameter(height));
  Drawn none = Draw(font, shallow, "A");
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(shallow.InkRows().first, -1);
}

TEST(CMFont, BadTextEndsCleanly) {
  const int32_t height = 20;
  struct Case {
    const char* text;
    const char* same;
  };
  const Case cases[] = {
      {"AB<color=FF0000 C", "AB"},  // a tag that is never closed ends the visible text
      {"AB<", "AB"},
      {"A\x82", "A"},               // a lead byte at the end is not drawn
      {"A<unknown tag>B", "AB"},    // unknown tags are skipped
      {"A<COLOR=FF0000>B", "AB"},   // tag names are case-sensitive
      {"A</ruby></accent></color>B", "AB"},
      {"A<>B", "AB"},
  };
  for (const Case& c : cases) {
    CMFont font;
    font.SetParameter(Parameter(height));
    Canvas a(96, 32), b(96, 32);
    const Drawn da = Draw(font, a, c.text);
    const Drawn db = Draw(font, b, c.same);
    EXPECT_EQ(da.width, db.width) << c.text;
    EXPECT_EQ(da.height, db.height) << c.text;
    EXPECT_EQ(a.Copy(), b.Copy()) << c.text;
  }
  // No output at all, and null text.
  CMFont font;
  font.SetParameter(Parameter(height));
  int32_t w = -1, h = -1;
  font.DrawText("ABC", &w, &h);
  EXPECT_EQ(w, 0);
  font.DrawText(nullptr, nullptr, nullptr);
  EXPECT_EQ(font.ParseTag("br"), 2);
  EXPECT_EQ(font.ParseTag("color=FF0000>x"), 13);
}

TEST(CMFont, OutlineIsBlackAndOnePixelLarger) {
  const int32_t height = 24;
  CMFont plain, edged;
  plain.SetParameter(Parameter(height));
  FontParameter p = Parameter(height);
  p.edge = 1;
  edged.SetParameter(p);
  Canvas a(64, 40), b(64, 40);
  const Drawn da = Draw(plain, a, "■");
  const Drawn db = Draw(edged, b, "■");
  // The glyphs start one pixel in, and the reported extents add one more.
  EXPECT_EQ(db.width, da.width + 2);
  EXPECT_EQ(db.height, da.height + 2);
  const Glyph block = GlyphOf(kBlock, height);
  auto [mx, my] = BlockMiddle(block, 1, 1);
  EXPECT_EQ(b.At(mx, my), 0xFFFFFFFFu);  // full coverage keeps its colour, opaque
  // Just left of the glyph's box: no coverage of its own, the alpha of its neighbour, black.
  const int32_t left = 1 + block.gm.gmptGlyphOrigin.x - 1;
  const uint32_t outline = b.At(left, my);
  EXPECT_GT(outline >> 24, 0u);
  EXPECT_EQ(outline & 0x00FFFFFF, 0u);
  // The outermost rows and columns are never touched.
  for (int32_t x = 0; x < 64; ++x) EXPECT_EQ(b.At(x, 0), 0u);
  for (int32_t y = 0; y < 40; ++y) EXPECT_EQ(b.At(0, y), 0u);
  EXPECT_TRUE(b.Intact());
}

TEST(CMFont, EmphasisDotsSitAboveTheirCharacters) {
  const int32_t height = 20;
  FontParameter p = Parameter(height);
  p.topMargin = 24;
  CMFont font;
  font.SetParameter(p);
  Canvas with(96, 48), without(96, 48);
  Draw(font, with, "<accent>■■</accent>■");
  Draw(font, without, "■■■");
  EXPECT_EQ(without.InkRows(0, 96).first >= 24, true);
  const auto dots = with.InkRows();
  EXPECT_LT(dots.first, 24);
  // Dots over the first two cells only.
  const Glyph block = GlyphOf(kBlock, height);
  const auto cols = with.InkColumns(0, 24);
  EXPECT_GE(cols.first, block.gm.gmCellIncX / 2 - 3);
  EXPECT_LE(cols.second, block.gm.gmCellIncX + block.gm.gmCellIncX / 2 + 3);
  // On the first line there is no room above: no dot, no stray pixel.
  font.SetParameter(Parameter(height));
  Canvas top(96, 48);
  Draw(font, top, "<accent>■</accent>");
  EXPECT_TRUE(top.Intact());
}

TEST(CMFont, RubySpreadsOverItsBaseText) {
  const int32_t height = 30;  // ruby height 10
  const Glyph kanji = GlyphOf(0x8ABF, height);  // "漢"
  FontParameter p = Parameter(height, 255, 255, 0);
  p.topMargin = 12;
  CMFont font;
  font.SetParameter(p);
  Canvas canvas(160, 64);
  Draw(font, canvas, "A<ruby=かな>漢字</ruby>B");
  const Glyph a = GlyphOf('A', height);
  const int32_t baseX = a.gm.gmCellIncX;
  const int32_t baseWidth = 2 * kanji.gm.gmCellIncX;
  // The ruby is drawn in the ruby-height rows above the base line, over the base text.
  const auto rows = canvas.InkRows(baseX, baseX + baseWidth);
  EXPECT_GE(rows.first, 12 - 10);
  const auto cols = canvas.InkColumns(0, 12);
  ASSERT_GE(cols.first, 0);
  const int32_t gap = (baseWidth - 10 * 4 / 2) / 3;
  EXPECT_GE(cols.first, baseX + gap - 1);
  EXPECT_LE(cols.second, baseX + baseWidth);
  EXPECT_EQ(canvas.At(cols.first + 1, rows.first + 3) & 0x00FFFFFF, 0xFFFF00u) << "the ruby takes the top colour";
  // Nothing above the ruby rows.
  EXPECT_EQ(canvas.InkRows(0, 160).first >= 2, true);

  // On the first line (base y below the ruby height) no ruby is drawn.
  font.SetParameter(Parameter(height));
  Canvas first(160, 64), plain(160, 64);
  Draw(font, first, "<ruby=かな>漢字</ruby>");
  Draw(font, plain, "漢字");
  EXPECT_EQ(first.Copy(), plain.Copy());

  // Ruby text near the edges and bottom of a small, padded buffer stays inside it.
  FontParameter low = Parameter(height);
  low.topMargin = 20;
  font.SetParameter(low);
  Canvas small(40, 30, 48);
  Draw(font, small, "<ruby=ながいながいよみがな>漢</ruby><ruby=x>");
  EXPECT_TRUE(small.Intact());
}

TEST(CMFont, DrawingStaysInsideTheBuffer) {
  // Every feature at once into a buffer with row padding and an offset cursor.
  FontParameter p = RedToBlue(18);
  p.edge = 1;
  p.wrap = 1;
  p.leftMargin = -5;
  p.charSpace = -2;
  const char* text = "<accent>ABC</accent><ruby=よみ>漢字</ruby><br><color=00FF00>WWWWWWWWWWWWWWWWWWWW</color>";
  for (int32_t cursorOffset : {0, 37, 25 * 40 - 1}) {
    Canvas canvas(25, 40, 31);
    CMFont font;
    font.SetParameter(p);
    canvas.Attach(font);
    font.drawCursor = canvas.Pixels() + cursorOffset;
    font.DrawText(text, nullptr, nullptr);
    FontParameter noEdge = p;
    noEdge.edge = 0;
    font.SetParameter(noEdge);
    font.DrawText(text, nullptr, nullptr);
    EXPECT_TRUE(canvas.Intact()) << cursorOffset;
  }
  // A draw cursor outside the buffer draws nothing.
  Canvas canvas(25, 40);
  CMFont font;
  font.SetParameter(Parameter(18));
  canvas.Attach(font);
  font.drawCursor = canvas.Pixels() + 25 * 40;
  font.DrawText("ABC", nullptr, nullptr);
  EXPECT_EQ(canvas.InkRows().first, -1);
  EXPECT_TRUE(canvas.Intact());
}

TEST(CMFont, CopiesOwnTheirColourTables) {
  const FontParameter p = RedToBlue(24);
  CMFont original;
  original.SetParameter(p);
  CMFont copy(original);
  original.SetParameter(Parameter(24, 0, 255, 0));
  Canvas a(64, 32), b(64, 32);
  Draw(copy, a, "■");
  FontParameter again = p;
  CMFont fresh;
  fresh.SetParameter(again);
  Draw(fresh, b, "■");
  EXPECT_EQ(a.Copy(), b.Copy());
}

TEST(CMFont, UnknownFaceStillDraws) {
  FontParameter p = Parameter(20);
  p.SetFaceName("どこにもない書体");
  CMFont font;
  font.SetParameter(p);
  Canvas canvas(64, 32);
  const Drawn d = Draw(font, canvas, "Aあ");
  EXPECT_GT(d.width, 0);
  EXPECT_NE(canvas.InkRows().first, -1);
}

TEST(CMFont, DebugSheetCharactersFallOnTheirGridCells) {
  // The debug text sheet: printable ASCII in rows of 16, '<' as a space, drawn white with an
  // outline, spacing 2 and line spacing 2 by the 16-pixel fixed face; each character must fall
  // in its 10 × 18 cell of the grid the debug text reads.
  std::string sheet;
  for (int r = 2; r <= 7; ++r) {
    for (int c = 0; c < 16; ++c) {
      const char ch = static_cast<char>(r * 16 + c);
      sheet += ch == '<' ? ' ' : ch;
    }
    sheet += "<br>";
  }
  FontParameter p;
  p.SetFaceName("ＭＳ ゴシック");
  p.height = 16;
  p.weight = 100;
  p.SetColour(255, 255, 255);
  p.edge = 1;
  p.charSpace = 2;
  p.lineSpace = 2;
  CMFont font;
  font.SetParameter(p);
  Canvas canvas(256, 256);
  const Drawn d = Draw(font, canvas, sheet.c_str());
  EXPECT_LE(d.height, 6 * 18);
  // 0x7F, the very last, has no glyph of its own (the face's missing-glyph box is wider).
  EXPECT_LT(canvas.InkColumns(0, 5 * 18).second, 161);
  EXPECT_GT(d.width, 150);
  for (char ch : {'A', 'W', 'g', '0', '~', '|', '@', '_'}) {
    const int32_t column = (ch & 15) * 10, row = ((ch - 32) >> 4) * 18;
    const auto cols = canvas.InkColumns(row, row + 18);
    EXPECT_GE(cols.first, 0) << ch;
    const auto rows = canvas.InkRows(column, column + 10);
    EXPECT_GE(rows.first, 0) << ch;
    // The glyph's own ink stays inside its cell: the cell's first column holds at most the
    // black outline.
    for (int32_t y = row; y < row + 18; ++y) {
      EXPECT_EQ(canvas.At(column, y) & 0x00FFFFFF, 0u) << ch << " row " << y;
    }
  }
}
