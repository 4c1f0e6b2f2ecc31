/*
 * Checks the font class that draws through GDI: colours, outline widths, reported extents, tags,
 * clipping and use from several threads. Each test fills a FontParameter, hands it to a font with
 * SetParameter, then draws into a guarded Canvas and reads the pixels back. Expected sizes and
 * positions are not fixed numbers but come from ExtentOf and GlyphOf, which ask the same platform
 * text layer for the same face.
 */
#include "render/font/mfont_gdi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "font_fixtures.h"

using namespace fonttest;

namespace {

FontParameter Edged(int32_t height, double width) {
  FontParameter p = Parameter(height);
  p.edge = 1;
  p.edgeWidth = width;
  return p;
}

// Counts pixels of alpha 127 and up, so half-covered outline pixels count but those of 63 do not.
int32_t OpaqueCount(Canvas& canvas) {
  int32_t n = 0;
  for (int32_t y = 0; y < canvas.Height(); ++y) {
    for (int32_t x = 0; x < canvas.Width(); ++x) n += canvas.Alpha(x, y) >= 127;
  }
  return n;
}

}  // namespace

TEST(CMFontGDI, PlainTextIsGreyScaledByTheTopColour) {
  const int32_t height = 24;
  const platform::Size extent = ExtentOf("■", height);
  CMFontGDI font;
  FontParameter p = Parameter(height, 200, 100, 0);
  p.leftMargin = 3;
  p.topMargin = 2;
  p.charSpace = 1;
  font.SetParameter(p);
  Canvas canvas(96, 40);
  const Drawn d = Draw(font, canvas, "■■");
  // Drawing adds the character spacing after each character, the last one included; MeasureText
  // further down leaves the spacing out, so the two widths differ by 2 here.
  EXPECT_EQ(d.width, 3 + 2 * (extent.cx + 1));
  EXPECT_EQ(d.height, 2 + extent.cy);
  const Glyph block = GlyphOf(0x81A1, height);
  const int32_t mx = 3 + block.gm.gmptGlyphOrigin.x + int32_t(block.gm.gmBlackBoxX) / 2;
  const int32_t my = 2 + block.Top(0) + int32_t(block.gm.gmBlackBoxY) / 2;
  EXPECT_EQ(canvas.At(mx, my), 0xFFC86400u);
  // Partly covered pixels: alpha h and each channel top × h ÷ 255.
  bool partial = false;
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 96; ++x) {
      const uint32_t px = canvas.At(x, y);
      const uint32_t h = px >> 24;
      if (h == 0 || h == 255) continue;
      partial = true;
      // The colour is multiplied by the coverage: at h = 128 the red is 200 * 128 / 255 = 100 and
      // the green 50, both rounded down.
      ASSERT_EQ(px & 0x00FFFFFF, ((200 * h / 255) << 16) | ((100 * h / 255) << 8));
    }
  }
  EXPECT_TRUE(partial);
  int32_t w = -1, h = -1;
  font.MeasureText("■■", &w, &h);
  EXPECT_EQ(w, 3 + 2 * extent.cx);
  EXPECT_EQ(h, 2 + 2 * extent.cy) << "measuring adds every character's height";
}

TEST(CMFontGDI, OutlineWidthsAndExtents) {
  const int32_t height = 20;
  const platform::Size extent = ExtentOf("A", height);
  struct Case {
    double width;
    int32_t e;
  };
  // The margin e is in whole pixels and applies on both sides: a width of 2.5 gives 3, so the
  // extents grow by 6. Keep the widths ascending, because the loop compares each opaque count with
  // the one before.
  const Case cases[] = {{0.5, 1}, {1.0, 1}, {2.0, 2}, {2.5, 3}};
  int32_t previous = 0;
  for (const Case& c : cases) {
    CMFontGDI font;
    font.SetParameter(Edged(height, c.width));
    Canvas canvas(64, 40);
    const Drawn d = Draw(font, canvas, "A");
    EXPECT_EQ(d.width, extent.cx + 2 * c.e) << c.width;
    EXPECT_EQ(d.height, extent.cy + 2 * c.e) << c.width;
    int32_t w = -1, h = -1;
    font.MeasureText("A", &w, &h);
    EXPECT_EQ(w, d.width);
    EXPECT_EQ(h, d.height);
    // Wider outlines cover more; outline pixels are dark, opaque or half at a row's left end.
    const int32_t opaque = OpaqueCount(canvas);
    EXPECT_GE(opaque, previous) << c.width;
    previous = opaque;
    bool dark = false;
    for (int32_t y = 0; y < 40; ++y) {
      for (int32_t x = 0; x < 64; ++x) {
        const uint32_t px = canvas.At(x, y);
        const uint32_t a = px >> 24;
        ASSERT_TRUE(a == 0 || a == 127 || a == 255 || a == 63) << std::hex << px;
        // The text is white, so a blue byte of 0x20 tells an outline pixel from the glyph's own.
        if (a && (px & 0xFF) == 0x20) dark = true;
      }
    }
    EXPECT_TRUE(dark) << c.width;
  }
  // 0.5 draws at four one-pixel offsets: the pixel diagonally beyond the glyph's box is not
  // reached, while a radius of 2 reaches it.
  CMFontGDI thin, thick;
  thin.SetParameter(Edged(height, 0.5));
  thick.SetParameter(Edged(height, 2.0));
  Canvas a(64, 40), b(64, 40);
  Draw(thin, a, "■");
  Draw(thick, b, "■");
  const Glyph block = GlyphOf(0x81A1, height, platform::kNonAntialiasedQuality);
  // The glyph is shifted right and down by its outline margin, 1 for the thin font and 2 for the
  // thick one, so each box corner is computed with its own offset.
  const int32_t left1 = 1 + block.gm.gmptGlyphOrigin.x, top1 = 1 + block.Top(0);
  const int32_t left2 = 2 + block.gm.gmptGlyphOrigin.x, top2 = 2 + block.Top(0);
  EXPECT_EQ(a.Alpha(left1 - 1, top1 - 1), 0u);
  EXPECT_GT(a.Alpha(left1 - 1, top1 + 2), 0u);
  EXPECT_GT(b.Alpha(left2 - 1, top2 - 1), 0u);
  EXPECT_GT(b.Alpha(left2 - 2, top2 + 2), 0u);
}

TEST(CMFontGDI, TagsBreakLinesButColourBelongsToTheGlyphPath) {
  const int32_t height = 16;
  const platform::Size extent = ExtentOf("A", height);
  // Blue text has no red of its own, so any red pixel could only come from the tag.
  FontParameter p = Parameter(height, 0, 0, 255);
  p.lineSpace = 3;
  CMFontGDI font;
  font.SetParameter(p);
  Canvas canvas(64, 64);
  const Drawn d = Draw(font, canvas, "A<br><color=FF0000>A</color>");
  EXPECT_EQ(d.width, extent.cx);
  // The second line starts one font height plus the line spacing down, 16 + 3 = 19, and adds its
  // own extent.
  EXPECT_EQ(d.height, height + 3 + extent.cy);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      if (canvas.Alpha(x, y)) {
        ASSERT_EQ(canvas.At(x, y) & 0x00FF0000, 0u) << "no red";
      }
    }
  }
  EXPECT_GE(canvas.InkRows().second, height + 3);
}

TEST(CMFontGDI, StaysInsideTheOutputAndCopes) {
  // The text overruns the right edge, and its last byte is a lead byte without a partner. With a
  // top margin of 25 in 36 rows it also runs off the bottom, and the pitch of 35 leaves five guard
  // words after each row to catch a spill.
  const char* text = "WWWWWWWWWWWWWWW<br>漢字かな\x82";
  for (double width : {0.0, 0.5, 3.0, -1.0, 1e9}) {
    CMFontGDI font;
    FontParameter p = Edged(20, width);
    p.leftMargin = -3;
    p.topMargin = 25;
    font.SetParameter(p);
    Canvas canvas(30, 36, 35);
    Draw(font, canvas, text);
    EXPECT_TRUE(canvas.Intact()) << width;
  }
  // No output: drawing does nothing and reports nothing drawn; measuring still works.
  CMFontGDI font;
  font.SetParameter(Parameter(16));
  int32_t w = -1, h = -1;
  font.DrawText("AB", &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  font.MeasureText("AB", &w, &h);
  EXPECT_EQ(w, ExtentOf("AB", 16).cx);
  // A copy draws like the original.
  font.SetParameter(Edged(16, 1.0));
  CMFontGDI copy(font);
  Canvas c1(40, 24), c2(40, 24);
  Draw(font, c1, "Ab");
  Draw(copy, c2, "Ab");
  EXPECT_EQ(c1.Copy(), c2.Copy());
}

TEST(Fonts, TwoThreadsDrawAtOnce) {
  // The game thread and the texture loader each draw with their own font; the faces are shared.
  auto render = [](bool gdi) {
    // Font and canvas are created anew in each call, so the threads share no drawing state of
    // their own. Both kinds are drawn through the base class pointer.
    std::unique_ptr<CMFont> font = gdi ? std::unique_ptr<CMFont>(new CMFontGDI) : std::make_unique<CMFont>();
    FontParameter p = Edged(18, 1.5);
    p.wrap = 1;
    font->SetParameter(p);
    Canvas canvas(80, 60);
    Draw(*font, canvas, "かな<ruby=よみ>漢字</ruby>ABC<br>xyz");
    return canvas.Copy();
  };
  // The reference images are made before any thread starts, so they cannot be affected by
  // concurrent drawing.
  const std::vector<uint32_t> glyphs = render(false), gdi = render(true);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Neighbouring threads start on different kinds and each alternates, so both kinds can be
        // drawing at the same time.
        const bool useGdi = (t + i) % 2 == 1;
        if (render(useGdi) != (useGdi ? gdi : glyphs)) ++mismatches;
      }
    });
  }
  // The threads hold references to locals of this test, so they must be joined before the count is
  // read and the locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}
