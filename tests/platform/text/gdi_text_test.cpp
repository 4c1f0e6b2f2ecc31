#include "platform/text/gdi_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

using namespace platform;

namespace {

HFONT MakeFont(int32_t height, const char* face, int32_t weight = kFwNormal, uint32_t quality = kProofQuality) {
  return CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, kShiftJisCharset, kOutTtPrecis, kClipDefaultPrecis, quality,
                     kFfModern | kFixedPitch, face);
}

// A memory context with a font selected, released at the end of the test.
struct FontDc {
  explicit FontDc(HFONT f) : font(f), dc(CreateCompatibleDC(nullptr)) { previous = SelectObject(dc, font); }
  ~FontDc() {
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(font);
  }
  HFONT font;
  HDC dc;
  HGDIOBJ previous;
};

struct Dib {
  Dib(HDC dc, int32_t w, int32_t h) : width(w) {
    BitmapInfo info;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biCompression = kBiBitfields;
    info.bmiColors[0] = 0x00FF0000;
    info.bmiColors[1] = 0x0000FF00;
    info.bmiColors[2] = 0x000000FF;
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, &info, kDibRgbColors, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    previous = SelectObject(dc, bitmap);
    this->dc = dc;
  }
  ~Dib() {
    SelectObject(dc, previous);
    DeleteObject(bitmap);
  }
  uint32_t At(int32_t x, int32_t y) const { return bits[y * width + x]; }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
  uint32_t* bits;
  int32_t width;
};

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SourceOf(const char* face) {
  HFONT font = MakeFont(16, face);
  std::string source = GetFontSource(font);
  DeleteObject(font);
  return source;
}

}  // namespace

TEST(GdiText, CellHeightMetricsOfTheGothicFace) {
  // A positive height is the whole cell: ascent + descent add up to it at every size.
  for (int32_t height : {12, 16, 24, 33}) {
    FontDc f(MakeFont(height, "ＭＳ ゴシック"));
    TextMetric tm;
    ASSERT_TRUE(GetTextMetricsA(f.dc, &tm));
    EXPECT_EQ(tm.tmHeight, height);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, height);
    EXPECT_GT(tm.tmAscent, tm.tmDescent);
    EXPECT_GE(tm.tmInternalLeading, 0);
    EXPECT_EQ(tm.tmCharSet, kShiftJisCharset);
  }
  FontDc sixteen(MakeFont(16, "ＭＳ ゴシック"));
  TextMetric tm;
  ASSERT_TRUE(GetTextMetricsA(sixteen.dc, &tm));
  EXPECT_EQ(tm.tmAscent, 13);
  EXPECT_EQ(tm.tmDescent, 3);
  // A negative height is the em size, so the cell comes out taller.
  FontDc em(MakeFont(-16, "ＭＳ ゴシック"));
  TextMetric tmEm;
  ASSERT_TRUE(GetTextMetricsA(em.dc, &tmEm));
  EXPECT_GT(tmEm.tmHeight, 16);
}

TEST(GdiText, GrayGlyphHasSeventeenLevelsInPaddedRows) {
  FontDc f(MakeFont(32, "ＭＳ ゴシック"));
  GlyphMetrics gm;
  const uint32_t size = GetGlyphOutlineA(f.dc, 'A', kGgoGray4Bitmap, &gm, 0, nullptr, nullptr);
  ASSERT_NE(size, kGdiError);
  ASSERT_GT(gm.gmBlackBoxX, 0u);
  const uint32_t pitch = (gm.gmBlackBoxX + 3) & ~3u;
  EXPECT_EQ(size, pitch * gm.gmBlackBoxY);
  EXPECT_GT(gm.gmCellIncX, 0);
  EXPECT_GT(gm.gmptGlyphOrigin.y, 0);  // the top of 'A' is above the baseline

  std::vector<uint8_t> buffer(size + 8, 0xEE);
  ASSERT_EQ(GetGlyphOutlineA(f.dc, 'A', kGgoGray4Bitmap, &gm, size, buffer.data(), nullptr), size);
  bool full = false, partial = false;
  for (uint32_t y = 0; y < gm.gmBlackBoxY; ++y) {
    for (uint32_t x = 0; x < pitch; ++x) {
      const uint8_t v = buffer[y * pitch + x];
      ASSERT_LE(v, 16);
      if (x >= gm.gmBlackBoxX) {
        EXPECT_EQ(v, 0) << "padding";
      }
      full |= v == 16;
      partial |= v > 0 && v < 16;
    }
  }
  EXPECT_TRUE(full);
  EXPECT_TRUE(partial);
  EXPECT_EQ(buffer[size], 0xEE) << "nothing written past the size";
  // A buffer that is too small is refused, not overrun.
  EXPECT_EQ(GetGlyphOutlineA(f.dc, 'A', kGgoGray4Bitmap, &gm, size - 1, buffer.data(), nullptr), kGdiError);

  // A space has no coverage: size 0, a 1×1 box, but it still advances.
  EXPECT_EQ(GetGlyphOutlineA(f.dc, ' ', kGgoGray4Bitmap, &gm, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(gm.gmBlackBoxX, 1u);
  EXPECT_EQ(gm.gmBlackBoxY, 1u);
  EXPECT_GT(gm.gmCellIncX, 0);
}

TEST(GdiText, DoubleByteCodesAndExtents) {
  FontDc f(MakeFont(16, "ＭＳ ゴシック"));
  GlyphMetrics a, hira;
  ASSERT_NE(GetGlyphOutlineA(f.dc, 'A', kGgoGray4Bitmap, &a, 0, nullptr, nullptr), kGdiError);
  // "あ" is 0x82A0 in CP932: a full-width glyph, about twice the half-width advance of the fixed
  // face (each advance is rounded to whole pixels on its own).
  ASSERT_NE(GetGlyphOutlineA(f.dc, 0x82A0, kGgoGray4Bitmap, &hira, 0, nullptr, nullptr), kGdiError);
  EXPECT_NEAR(hira.gmCellIncX, 2 * a.gmCellIncX, 1);

  Size size;
  ASSERT_TRUE(GetTextExtentPoint32A(f.dc, "AB", 2, &size));
  EXPECT_EQ(size.cx, 2 * a.gmCellIncX);
  EXPECT_EQ(size.cy, 16);
  const std::string japanese = "あいう";
  ASSERT_TRUE(GetTextExtentPoint32A(f.dc, japanese.c_str(), static_cast<int32_t>(japanese.size()), &size));
  EXPECT_EQ(size.cx, 3 * hira.gmCellIncX);
  // A lead byte without its trail is one character, not a read past the end.
  const char lone[] = {'A', '\x82'};
  ASSERT_TRUE(GetTextExtentPoint32A(f.dc, lone, 2, &size));
  EXPECT_GT(size.cx, a.gmCellIncX);
  ASSERT_TRUE(GetTextExtentPoint32A(f.dc, "", 0, &size));
  EXPECT_EQ(size.cx, 0);
}

TEST(GdiText, FaceNamesGoThroughTheAliasTableAndFallBack) {
  const std::string gothic = SourceOf("IPAGothic");
  const std::string mincho = SourceOf("IPAMincho");
  ASSERT_FALSE(gothic.empty());
  ASSERT_FALSE(mincho.empty());
  ASSERT_NE(gothic, mincho);
  struct Case {
    const char* face;
    const std::string& expected;
  };
  const Case cases[] = {
      {"ＭＳ ゴシック", gothic}, {"ms gothic", gothic}, {"ＭＳ 明朝", mincho}, {"梅明朝", mincho},
      {"No Such Face 123", gothic}, {"", gothic}, {"存在しない書体", gothic},
  };
  for (const Case& c : cases) EXPECT_EQ(SourceOf(c.face), c.expected) << c.face;
  // The name asked for is what the context reports.
  FontDc f(MakeFont(16, "ＭＳ 明朝"));
  char name[32];
  GetTextFaceA(f.dc, sizeof(name), name);
  EXPECT_STREQ(name, "ＭＳ 明朝");
}

TEST(GdiText, TextOutTouchesOnlyCoveredPixels) {
  FontDc f(MakeFont(32, "ＭＳ ゴシック"));
  Dib dib(f.dc, 64, 40);
  ASSERT_NE(dib.bits, nullptr);
  std::fill(dib.bits, dib.bits + 64 * 40, 0xFFFFFFFFu);
  SetBkMode(f.dc, kTransparent);
  SetTextColor(f.dc, 0x202020);
  const std::string block = "■";  // a solid square: its middle is fully covered
  ASSERT_TRUE(TextOutA(f.dc, 0, 0, block.c_str(), static_cast<int32_t>(block.size())));
  Size size;
  ASSERT_TRUE(GetTextExtentPoint32A(f.dc, block.c_str(), 2, &size));
  EXPECT_EQ(dib.At(size.cx / 2, 16), 0x00202020u) << "written pixels lose their top byte";
  EXPECT_EQ(dib.At(63, 39), 0xFFFFFFFFu) << "untouched background stays as it was";
  EXPECT_EQ(dib.At(0, 0), 0xFFFFFFFFu);

  // The opaque mode fills the cell with the background colour first.
  std::fill(dib.bits, dib.bits + 64 * 40, 0xFFFFFFFFu);
  SetBkMode(f.dc, kOpaque);
  SetBkColor(f.dc, Rgb(0, 0, 255));
  ASSERT_TRUE(TextOutA(f.dc, 0, 0, " ", 1));
  EXPECT_EQ(dib.At(1, 1), 0x000000FFu);
  EXPECT_EQ(dib.At(63, 39), 0xFFFFFFFFu);

  // Text placed partly outside the bitmap is clipped.
  EXPECT_TRUE(TextOutA(f.dc, -10, 30, "WWWWWWWW", 8));
}

TEST(GdiText, NonAntialiasedTextHasOnlyTheTextColour) {
  FontDc f(MakeFont(24, "ＭＳ ゴシック", kFwNormal, kNonAntialiasedQuality));
  Dib dib(f.dc, 48, 24);
  std::fill(dib.bits, dib.bits + 48 * 24, 0u);
  SetBkMode(f.dc, kTransparent);
  SetTextColor(f.dc, 0xFFFFFF);
  ASSERT_TRUE(TextOutA(f.dc, 0, 0, "Ag", 2));
  int lit = 0;
  for (int i = 0; i < 48 * 24; ++i) {
    ASSERT_TRUE(dib.bits[i] == 0 || dib.bits[i] == 0x00FFFFFFu) << std::hex << dib.bits[i];
    lit += dib.bits[i] != 0;
  }
  EXPECT_GT(lit, 20);
}

TEST(GdiText, BoldWeightWidensTheGlyph) {
  FontDc normal(MakeFont(24, "ＭＳ ゴシック", kFwNormal));
  FontDc bold(MakeFont(24, "ＭＳ ゴシック", kFwBold));
  GlyphMetrics n, b;
  ASSERT_NE(GetGlyphOutlineA(normal.dc, 'H', kGgoGray4Bitmap, &n, 0, nullptr, nullptr), kGdiError);
  ASSERT_NE(GetGlyphOutlineA(bold.dc, 'H', kGgoGray4Bitmap, &b, 0, nullptr, nullptr), kGdiError);
  EXPECT_GT(b.gmBlackBoxX, n.gmBlackBoxX);
  EXPECT_EQ(b.gmCellIncX, n.gmCellIncX + 1);
}

TEST(GdiText, FontsFromMemoryComeFirstUntilRemoved) {
  const std::string file = SourceOf("IPAMincho");
  const std::vector<uint8_t> bytes = ReadWhole(file);
  ASSERT_GT(bytes.size(), 1000u);
  uint32_t count = 0;
  HANDLE added = AddFontMemResourceEx(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, &count);
  ASSERT_NE(added, nullptr);
  EXPECT_GE(count, 1u);
  EXPECT_EQ(SourceOf("IPAMincho"), "memory:IPAMincho");
  EXPECT_EQ(SourceOf("IPA明朝"), "memory:IPAMincho") << "the localised family name matches too";
  // A font made from memory keeps drawing after the memory font is removed.
  FontDc f(MakeFont(16, "IPAMincho"));
  EXPECT_TRUE(RemoveFontMemResourceEx(added));
  EXPECT_FALSE(RemoveFontMemResourceEx(added));
  GlyphMetrics gm;
  EXPECT_NE(GetGlyphOutlineA(f.dc, 'A', kGgoGray4Bitmap, &gm, 0, nullptr, nullptr), kGdiError);
  EXPECT_EQ(SourceOf("IPAMincho"), file);
}

TEST(GdiText, BadInputFailsCleanly) {
  // Bytes that are no font, a truncated font, nothing at all.
  const std::vector<uint8_t> junk(4096, 0x5A);
  uint32_t count = 7;
  EXPECT_EQ(AddFontMemResourceEx(junk.data(), static_cast<uint32_t>(junk.size()), nullptr, &count), nullptr);
  EXPECT_EQ(count, 0u);
  const std::vector<uint8_t> font = ReadWhole(SourceOf("IPAGothic"));
  ASSERT_GT(font.size(), 64u);
  EXPECT_EQ(AddFontMemResourceEx(font.data(), 64, nullptr, nullptr), nullptr);
  EXPECT_EQ(AddFontMemResourceEx(nullptr, 0, nullptr, nullptr), nullptr);

  // Dead and foreign handles are refused.
  HFONT f = MakeFont(16, "ＭＳ ゴシック");
  EXPECT_TRUE(DeleteObject(f));
  EXPECT_FALSE(DeleteObject(f));
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(dc, f), nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  TextMetric tm;
  EXPECT_FALSE(GetTextMetricsA(dc, &tm));
  EXPECT_FALSE(TextOutA(dc, 0, 0, "A", 1));
  GlyphMetrics gm;
  EXPECT_EQ(GetGlyphOutlineA(dc, 'A', kGgoGray4Bitmap, &gm, 0, nullptr, nullptr), kGdiError);

  // Only 32-bit DIB sections of a sane size are made.
  BitmapInfo info;
  info.bmiHeader.biWidth = 16;
  info.bmiHeader.biHeight = -16;
  info.bmiHeader.biBitCount = 24;
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, kDibRgbColors, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biWidth = 0;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, kDibRgbColors, &bits, nullptr, 0), nullptr);
}
