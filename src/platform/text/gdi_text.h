#pragma once
// GDI-shaped text: fonts made by CP932 face name, height and weight, device contexts (screen
// and memory), text metrics, 17-level glyph coverage, text out into 32-bit DIB sections, text
// extents and fonts added from memory. FreeType rasterises; fontconfig finds installed faces.
// Handles are opaque pointers; every call accepts a null or deleted-looking handle and fails.
#include <cstdint>
#include <string>

namespace platform {

struct GdiObject;
struct DeviceContext;
using HGDIOBJ = GdiObject*;
using HFONT = GdiObject*;
using HBITMAP = GdiObject*;
using HDC = DeviceContext*;
using HANDLE = void*;
using COLORREF = uint32_t;  // 0x00BBGGRR

inline constexpr COLORREF Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

// Font creation values, as the engine passes them.
enum : uint8_t { kAnsiCharset = 0, kDefaultCharset = 1, kShiftJisCharset = 128 };
enum : uint8_t { kOutDefaultPrecis = 0, kOutTtPrecis = 4 };
enum : uint8_t { kClipDefaultPrecis = 0 };
enum : uint8_t {
  kDefaultQuality = 0,
  kDraftQuality = 1,
  kProofQuality = 2,
  kNonAntialiasedQuality = 3,
  kAntialiasedQuality = 4,
  kClearTypeQuality = 5,
};
enum : uint8_t { kDefaultPitch = 0, kFixedPitch = 1, kVariablePitch = 2, kFfModern = 0x30 };
enum : int32_t { kFwNormal = 400, kFwBold = 700 };

// Background modes.
enum : int32_t { kTransparent = 1, kOpaque = 2 };

// Glyph outline formats and the error answer.
enum : uint32_t { kGgoMetrics = 0, kGgoGray4Bitmap = 5 };
inline constexpr uint32_t kGdiError = 0xFFFFFFFFu;

struct Size {
  int32_t cx = 0;
  int32_t cy = 0;
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

// Fixed-point 16.16 and the 2×2 transform of a glyph query (only the identity is honoured).
struct Fixed {
  uint16_t fract = 0;
  int16_t value = 0;
};
struct Mat2 {
  Fixed eM11{0, 1};
  Fixed eM12{};
  Fixed eM21{};
  Fixed eM22{0, 1};
};

struct GlyphMetrics {
  uint32_t gmBlackBoxX = 0;
  uint32_t gmBlackBoxY = 0;
  Point gmptGlyphOrigin;  // left of the black box from the pen; its top above the baseline
  int16_t gmCellIncX = 0;
  int16_t gmCellIncY = 0;
};

struct TextMetric {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
  int32_t tmOverhang = 0;
  int32_t tmDigitizedAspectX = 96;
  int32_t tmDigitizedAspectY = 96;
  uint8_t tmFirstChar = 0x20;
  uint8_t tmLastChar = 0xFC;
  uint8_t tmDefaultChar = 0x1F;
  uint8_t tmBreakChar = 0x20;
  uint8_t tmItalic = 0;
  uint8_t tmUnderlined = 0;
  uint8_t tmStruckOut = 0;
  uint8_t tmPitchAndFamily = 0;
  uint8_t tmCharSet = 0;
};

// The header of a DIB section request: only 32 bits per pixel are made (BI_RGB, or
// BI_BITFIELDS with the masks 0x00FF0000, 0x0000FF00, 0x000000FF). A negative height is a
// top-down bitmap.
enum : uint32_t { kBiRgb = 0, kBiBitfields = 3 };
enum : uint32_t { kDibRgbColors = 0 };
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 32;
  uint32_t biCompression = kBiRgb;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
struct BitmapInfo {
  BitmapInfoHeader bmiHeader;
  uint32_t bmiColors[3] = {0, 0, 0};  // the three masks of BI_BITFIELDS
};

// Fonts. The face name is CP932 (the game's own bytes); names of the game's usual Japanese
// faces map to the installed IPA fonts, other names go through fontconfig and fonts added from
// memory, and a name that matches nothing falls back to IPA Gothic. A positive height is the
// cell height (ascent + descent), a negative one the character height, 0 a default of 16.
HFONT CreateFontA(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                  uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char* faceName);
bool DeleteObject(HGDIOBJ object);

// Device contexts. GetDC gives a screen context (no bitmap: text out draws nothing);
// CreateCompatibleDC a memory context that draws into the bitmap selected into it.
HDC GetDC(void* window);
int ReleaseDC(void* window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);
// Selects a font or a bitmap and returns the one it replaced (the context's initial object of
// that kind the first time), or null when either handle is not usable.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

// A DIB section: bits receives the pixel memory (width × |height| words, owned by the bitmap).
HBITMAP CreateDIBSection(HDC dc, const BitmapInfo* info, uint32_t usage, void** bits, HANDLE section,
                         uint32_t offset);

COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int32_t SetBkMode(HDC dc, int32_t mode);

bool GetTextMetricsA(HDC dc, TextMetric* metric);
// A character's coverage at 17 levels (0..16), rows padded to 4 bytes. With no buffer (or a
// size of 0) it answers the size needed; kGdiError when the context has no usable font.
// An empty glyph (a space) answers 0 with a 1×1 black box.
uint32_t GetGlyphOutlineA(HDC dc, uint32_t character, uint32_t format, GlyphMetrics* metrics, uint32_t bufferSize,
                          void* buffer, const Mat2* transform);
// Draws CP932 text with its cell's top-left at (x, y) into the selected bitmap.
bool TextOutA(HDC dc, int32_t x, int32_t y, const char* text, int32_t length);
bool GetTextExtentPoint32A(HDC dc, const char* text, int32_t length, Size* size);
// The face name of the selected font as it was asked for.
int32_t GetTextFaceA(HDC dc, int32_t count, char* name);

// Fonts from memory: the bytes are copied; the handle stays valid until removed. Null when no
// face can be read from the bytes. numFonts (may be null) receives the number of faces.
HANDLE AddFontMemResourceEx(const void* data, uint32_t size, void* reserved, uint32_t* numFonts);
bool RemoveFontMemResourceEx(HANDLE handle);

// Where a font's glyphs come from: the font file, or "memory:" and the face's family name.
std::string GetFontSource(HFONT font);

}  // namespace platform
