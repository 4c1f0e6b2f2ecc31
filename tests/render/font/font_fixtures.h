#pragma once
// Fixtures of the font tests: a pixel buffer with guard words around it and the glyph metrics
// the fonts see.
#include <cstdint>
#include <vector>

#include "platform/text/gdi_text.h"
#include "render/font/font_parameter.h"
#include "render/font/mfont.h"

namespace fonttest {

inline constexpr uint32_t kGuard = 0xDEADBEEFu;

// width × height pixels in rows of pitch, with guard words before and after and in the padding
// of each row; Intact tells whether drawing stayed inside.
class Canvas {
 public:
  Canvas(int32_t width, int32_t height, int32_t pitch = 0)
      : width_(width), height_(height), pitch_(pitch ? pitch : width),
        words_(size_t(pitch_) * size_t(height) + 2 * kMargin, kGuard) {
    for (int32_t y = 0; y < height_; ++y) {
      for (int32_t x = 0; x < width_; ++x) Row(y)[x] = 0;
    }
  }
  uint32_t* Pixels() { return words_.data() + kMargin; }
  uint32_t* Row(int32_t y) { return Pixels() + size_t(y) * size_t(pitch_); }
  uint32_t At(int32_t x, int32_t y) { return Row(y)[x]; }
  uint32_t Alpha(int32_t x, int32_t y) { return At(x, y) >> 24; }
  void Attach(CMFont& font) { font.SetOutputBuffer(Pixels(), width_, height_, pitch_); }
  bool Intact() {
    for (size_t i = 0; i < kMargin; ++i) {
      if (words_[i] != kGuard || words_[words_.size() - 1 - i] != kGuard) return false;
    }
    for (int32_t y = 0; y < height_; ++y) {
      for (int32_t x = width_; x < pitch_; ++x) {
        if (Row(y)[x] != kGuard) return false;
      }
    }
    return true;
  }
  // Rows (or columns) holding any pixel with a non-zero alpha, as [first, last]; {-1, -1} if none.
  std::pair<int32_t, int32_t> InkRows(int32_t x0 = 0, int32_t x1 = -1) {
    if (x1 < 0) x1 = width_;
    int32_t first = -1, last = -1;
    for (int32_t y = 0; y < height_; ++y) {
      for (int32_t x = x0; x < x1; ++x) {
        if (Alpha(x, y)) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    return {first, last};
  }
  std::pair<int32_t, int32_t> InkColumns(int32_t y0 = 0, int32_t y1 = -1) {
    if (y1 < 0) y1 = height_;
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < width_; ++x) {
      for (int32_t y = y0; y < y1; ++y) {
        if (Alpha(x, y)) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    return {first, last};
  }
  std::vector<uint32_t> Copy() { return std::vector<uint32_t>(Pixels(), Pixels() + size_t(pitch_) * height_); }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

 private:
  static constexpr size_t kMargin = 64;
  int32_t width_, height_, pitch_;
  std::vector<uint32_t> words_;
};

inline FontParameter Parameter(int32_t height, uint8_t r = 255, uint8_t g = 255, uint8_t b = 255) {
  FontParameter p;
  p.SetFaceName("ＭＳ ゴシック");
  p.height = height;
  p.SetColour(r, g, b);
  return p;
}

// Red at the top of the cell, blue at the bottom.
inline FontParameter RedToBlue(int32_t height) {
  FontParameter p = Parameter(height, 255, 0, 0);
  p.redBottom = 0;
  p.blueBottom = 255;
  return p;
}

struct Drawn {
  int32_t width = -1;
  int32_t height = -1;
};

// Draws into the canvas (either font kind) and answers the reported extents.
inline Drawn Draw(CMFont& font, Canvas& canvas, const char* text) {
  canvas.Attach(font);
  Drawn d;
  font.DrawText(text, &d.width, &d.height);
  return d;
}

// What the glyph path sees of one character of the test face.
struct Glyph {
  platform::GlyphMetrics gm;
  int32_t ascent = 0;
  int32_t Right(int32_t penX) const { return penX + gm.gmptGlyphOrigin.x + int32_t(gm.gmBlackBoxX); }
  int32_t Bottom(int32_t penY) const { return penY + ascent - gm.gmptGlyphOrigin.y + int32_t(gm.gmBlackBoxY); }
  int32_t Top(int32_t penY) const { return penY + ascent - gm.gmptGlyphOrigin.y; }
};

inline Glyph GlyphOf(uint32_t code, int32_t height, uint32_t quality = platform::kProofQuality,
                     int32_t weight = 400) {
  using namespace platform;
  HFONT font = CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, kShiftJisCharset, kOutTtPrecis, kClipDefaultPrecis,
                           quality, kFfModern | kFixedPitch, "ＭＳ ゴシック");
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  Glyph g;
  GetGlyphOutlineA(dc, code, kGgoGray4Bitmap, &g.gm, 0, nullptr, nullptr);
  TextMetric tm;
  GetTextMetricsA(dc, &tm);
  g.ascent = tm.tmAscent;
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  return g;
}

inline platform::Size ExtentOf(const char* text, int32_t height) {
  using namespace platform;
  HFONT font = CreateFontA(height, 0, 0, 0, 400, 0, 0, 0, kShiftJisCharset, kOutTtPrecis, kClipDefaultPrecis,
                           kClearTypeQuality, kFfModern | kFixedPitch, "ＭＳ ゴシック");
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  Size size;
  GetTextExtentPoint32A(dc, text, static_cast<int32_t>(std::char_traits<char>::length(text)), &size);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  return size;
}

}  // namespace fonttest
