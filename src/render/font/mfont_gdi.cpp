/*
 * Renders text by having GDI paint a character into a top-down 32-bit DIB and then converting that
 * cell into the caller's pixels with alpha. A call to DrawText or MeasureText builds its own
 * fonts, memory context and bitmap, lets WalkText feed it character codes while tags go to
 * ParseTag, and releases the GDI objects before it returns. While drawing, penX_ and penY_ carry
 * the position from one character to the next and the extents grow with them.
 */
#include "render/font/mfont_gdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Outlines wider than this would cost thousands of text outs per character.
constexpr int32_t kMaxEdgeExtent = 32;
}  // namespace

// The GDI handles stay at their null defaults, so two objects cannot end up deleting the same
// font, bitmap or context.
CMFontGDI::CMFontGDI(const CMFontGDI& other) : CMFont(other) {}

CMFontGDI& CMFontGDI::operator=(const CMFontGDI& other) {
  CMFont::operator=(other);
  return *this;
}

CMFontGDI::~CMFontGDI() { ReleaseGDI(); }

// Pixels the outline adds on one side of a glyph: a width of 0.5 gives 1, 1.5 gives 2 and 40 gives
// 32. The limit is applied before the cast, so a huge or infinite width still fits.
int32_t CMFontGDI::EdgeExtent() const {
  if (!parameter_.edge) return 0;
  const double width = parameter_.edgeWidth;
  if (!(width > 0)) return 0;  // also NaN
  return static_cast<int32_t>(std::min<double>(std::ceil(width), kMaxEdgeExtent));
}

// Can return false with some objects already made, so callers run ReleaseGDI after a failure as
// well. Without needBitmap a failed DIB is tolerated, because measuring needs just a context and a
// font.
bool CMFontGDI::CreateGDI(bool needBitmap) {
  const std::string face = FaceName();
  auto make = [&](uint32_t quality) {
    return platform::CreateFontA(parameter_.height, 0, 0, 0, parameter_.weight, parameter_.italic, 0, 0,
                                 platform::kShiftJisCharset, platform::kOutTtPrecis, platform::kClipDefaultPrecis,
                                 quality, platform::kFfModern | platform::kFixedPitch, face.c_str());
  };
  antialiasedFont_ = make(platform::kClearTypeQuality);
  plainFont_ = make(platform::kNonAntialiasedQuality);
  penX_ = parameter_.leftMargin;
  penY_ = parameter_.topMargin;
  memoryDc_ = platform::CreateCompatibleDC(nullptr);
  if (!memoryDc_ || !antialiasedFont_ || !plainFont_) return false;
  if (needBitmap || (outputWidth > 0 && outputHeight > 0)) {
    platform::BitmapInfo info;
    info.bmiHeader.biWidth = outputWidth;
    info.bmiHeader.biHeight = -outputHeight;  // top-down
    info.bmiHeader.biCompression = platform::kBiBitfields;
    // Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, the layout DrawChar takes
    // apart.
    info.bmiColors[0] = 0x00FF0000;
    info.bmiColors[1] = 0x0000FF00;
    info.bmiColors[2] = 0x000000FF;
    void* bits = nullptr;
    dib_ = platform::CreateDIBSection(memoryDc_, &info, platform::kDibRgbColors, &bits, nullptr, 0);
    if (dib_) {
      bits_ = static_cast<uint32_t*>(bits);
      bitsSize_ = uint32_t(outputWidth) * uint32_t(outputHeight) * 4;
      oldBitmap_ = platform::SelectObject(memoryDc_, dib_);
    } else if (needBitmap) {
      return false;
    }
  }
  // The context's original font is kept here once; DrawChar switches fonts without saving, and
  // ReleaseGDI puts this one back.
  oldGdiFont_ = platform::SelectObject(memoryDc_, antialiasedFont_);
  platform::SetBkMode(memoryDc_, platform::kTransparent);
  platform::TextMetric tm;
  ascent_ = platform::GetTextMetricsA(memoryDc_, &tm) ? tm.tmAscent : 0;
  return true;
}

void CMFontGDI::ReleaseGDI() {
  // The originals go back in first, because GDI objects must not be deleted while a context has
  // them selected.
  if (memoryDc_) {
    if (oldGdiFont_) platform::SelectObject(memoryDc_, oldGdiFont_);
    if (oldBitmap_) platform::SelectObject(memoryDc_, oldBitmap_);
    platform::DeleteDC(memoryDc_);
  }
  if (dib_) platform::DeleteObject(dib_);
  if (antialiasedFont_) platform::DeleteObject(antialiasedFont_);
  if (plainFont_) platform::DeleteObject(plainFont_);
  antialiasedFont_ = plainFont_ = nullptr;
  dib_ = nullptr;
  oldBitmap_ = oldGdiFont_ = nullptr;
  memoryDc_ = nullptr;
  bits_ = nullptr;
  bitsSize_ = 0;
}

void CMFontGDI::DrawText(const char* text, int32_t* outWidth, int32_t* outHeight) {
  extentRight_ = 0;
  extentBottom_ = 0;
  accent_ = 0;
  ruby_ = 0;
  pushedColours_.clear();
  BeginPlot(outputBuffer);
  if (CreateGDI(true)) {
    WalkText(text, [this](uint32_t code) {
      DrawChar(code);
      return true;
    });
  }
  // Runs after a failed CreateGDI too; the extents are then still 0 and are reported as such.
  ReleaseGDI();
  pushedColours_.clear();
  if (outWidth) *outWidth = extentRight_;
  if (outHeight) *outHeight = extentBottom_;
}

void CMFontGDI::DrawChar(uint32_t code) {
  const std::string bytes = CodeBytes(code);
  const int32_t length = static_cast<int32_t>(bytes.size());
  platform::Size size;
  if (!platform::GetTextExtentPoint32A(memoryDc_, bytes.c_str(), length, &size)) return;
  const bool outline = parameter_.edge != 0;
  const int32_t e = EdgeExtent();
  // Only the measured cell is read back, so only it needs the fresh background.
  const int32_t rows = std::clamp(size.cy + (outline ? 2 * e : 0), 0, outputHeight);
  const int32_t columns = std::clamp(size.cx + (outline ? 2 * e : 0), 0, outputWidth);
  // An outline needs a background that differs from both its dark and its white text, hence
  // 0xFFFFFFFF. Without one, zero already reads as fully transparent.
  for (int32_t row = 0; row < rows; ++row) {
    std::memset(bits_ + size_t(row) * size_t(outputWidth), outline ? 0xFF : 0x00, size_t(columns) * 4);
  }
  if (outline) {
    platform::SelectObject(memoryDc_, plainFont_);
    platform::SetTextColor(memoryDc_, 0x202020);
    if (parameter_.edgeWidth <= 1.0) {
      platform::TextOutA(memoryDc_, e + 1, e, bytes.c_str(), length);
      platform::TextOutA(memoryDc_, e, e + 1, bytes.c_str(), length);
      platform::TextOutA(memoryDc_, e - 1, e, bytes.c_str(), length);
      platform::TextOutA(memoryDc_, e, e - 1, bytes.c_str(), length);
    } else {
      for (int32_t i = -e; i <= e; ++i) {
        for (int32_t j = -e; j <= e; ++j) {
          // The cast truncates the distance, which rounds the shape generously: with e = 3 the
          // offset (2, 3) at 3.6 is drawn, while (3, 3) at 4.2 is not.
          if (static_cast<int32_t>(std::sqrt(double(i * i + j * j))) <= e) {
            platform::TextOutA(memoryDc_, e + j, e + i, bytes.c_str(), length);
          }
        }
      }
    }
    // Widened after the cell was clamped, so the margin counts once there and once in the advance:
    // a 16-pixel glyph with e = 2 and charSpace 1 moves the pen 21.
    size.cx += 2 * e;
    size.cy += 2 * e;
  }
  // This font also stays selected for measuring the next character.
  platform::SelectObject(memoryDc_, antialiasedFont_);
  platform::SetTextColor(memoryDc_, 0xFFFFFF);
  platform::TextOutA(memoryDc_, e, e, bytes.c_str(), length);

  const uint32_t red = parameter_.redTop, green = parameter_.greenTop, blue = parameter_.blueTop;
  for (int32_t row = 0; row < rows; ++row) {
    bool previousText = false;
    for (int32_t column = 0; column < columns; ++column) {
      const uint32_t source = bits_[size_t(row) * size_t(outputWidth) + size_t(column)];
      uint32_t* out = PixelAt(penX_ + column, penY_ + row);
      // GDI text output clears the top byte, so white text reads 0x00FFFFFF and is told apart from
      // untouched background. Background is written as 0, so a cell replaces earlier pixels
      // instead of blending with them.
      if (source == 0xFFFFFFFFu) {
        if (out) *out = 0;
        // A text run has just ended: its last pixel gets half its alpha, 255 becoming 127, to
        // soften the right edge.
        if (previousText) {
          if (uint32_t* left = PixelAt(penX_ + column - 1, penY_ + row)) {
            *left = (*left & 0x00FFFFFFu) | (((*left >> 24) / 2) << 24);
          }
        }
        previousText = false;
        continue;
      }
      // Averaging the channels folds ClearType's coloured fringes into one grey coverage. Colour
      // is scaled by it too: red 200 at coverage 128 is stored as 100.
      const uint32_t h = (((source >> 16) & 0xFF) + ((source >> 8) & 0xFF) + (source & 0xFF)) / 3;
      uint32_t alpha = h;
      if (outline) alpha = (column == 0 || !previousText) ? 127 : 255;
      if (out) *out = (alpha << 24) | ((red * h / 255) << 16) | ((green * h / 255) << 8) | (blue * h / 255);
      previousText = true;
    }
  }
  penX_ += size.cx + parameter_.charSpace;
  extentRight_ = std::max(extentRight_, penX_);
  extentBottom_ = std::max(extentBottom_, penY_ + size.cy);
}

void CMFontGDI::MeasureText(const char* text, int32_t* outWidth, int32_t* outHeight) {
  accent_ = 0;
  ruby_ = 0;
  pushedColours_.clear();
  BeginPlot(outputBuffer);
  // Unlike DrawText, a failure here leaves both outputs as the caller had them.
  if (!CreateGDI(false)) {
    ReleaseGDI();
    return;
  }
  const int32_t e = EdgeExtent();
  int32_t width = penX_;
  int32_t height = penY_;
  bool failed = false;
  WalkText(text, [&](uint32_t code) {
    const std::string bytes = CodeBytes(code);
    platform::Size size;
    if (!platform::GetTextExtentPoint32A(memoryDc_, bytes.c_str(), static_cast<int32_t>(bytes.size()), &size)) {
      failed = true;
      return false;
    }
    width += size.cx + 2 * e;
    height += size.cy + 2 * e;
    return true;
  });
  ReleaseGDI();
  pushedColours_.clear();
  if (failed) return;
  if (outWidth) *outWidth = width;
  if (outHeight) *outHeight = height;
}
