/*
 * Turns GDI-style font, bitmap and context calls into FreeType rendering over 32-bit pixel memory.
 * Handles are plain pointers checked against a shared set of live ones before use, while the data
 * behind fonts and bitmaps is reference-counted, so a context can go on using an object whose
 * handle was deleted. CreateFontA resolves a face, fixes its metrics and sizes it; SelectObject
 * puts the result in a context; the measuring, glyph and drawing calls then go through LoadGlyph.
 * One FreeType lock covers the glyph work, because fonts of different sizes can share one face and
 * its single glyph slot. A separate lock guards the handle set.
 */
#include "platform/text/gdi_text.h"

#include "platform/text/font_face.h"

#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/cp932.h"

namespace platform {

// The virtual destructor lets DeleteObject free either kind through this base, and makes the
// dynamic_cast in AsFont and AsBitmap possible.
struct GdiObject {
  virtual ~GdiObject() = default;
};

namespace {

// One glyph in whole pixels. left runs from the pen to the first column, top from the baseline up
// to the first row. When LoadGlyph only measures, advance is set and the other fields stay as they
// were.
struct RenderedGlyph {
  int32_t width = 0;
  int32_t rows = 0;
  int32_t left = 0;
  int32_t top = 0;
  int32_t advance = 0;
  std::vector<uint8_t> coverage;  // 0..255, width × rows
};

// A font at one size. Immutable after creation except for the FreeType size it activates.
struct FontImpl {
  std::shared_ptr<text::FaceData> face;
  FT_Size size = nullptr;
  // Kept as the caller gave it, since ResolveFace may have settled on another family; GetTextFaceA
  // answers with this name.
  std::string requestedName;
  TextMetric metric;
  bool syntheticBold = false;
  bool syntheticItalic = false;
  // Read by TextOutA; GetGlyphOutlineA asks for grey coverage whatever this says.
  bool monochrome = false;
  // The last few grey glyphs asked for: a glyph query is usually made twice (size, then bits).
  std::vector<std::pair<char32_t, RenderedGlyph>> recent;
  // The size belongs to the face, so it must go first. The face is reset by hand because members
  // are destroyed after this body ends, when the lock has already been released.
  ~FontImpl() {
    if (size) {
      std::lock_guard<std::mutex> lock(text::FreeTypeMutex());
      FT_Done_Size(size);
      face.reset();  // the face may close here too, still under the lock
    }
  }
};

// The pixel vector must not be resized after creation: CreateDIBSection hands its address to the
// caller, who may read and write it directly.
struct BitmapImpl {
  int32_t width = 0;
  int32_t height = 0;
  bool topDown = true;
  std::vector<uint32_t> pixels;
  // Maps a row counted from the top to its place in memory. In a bottom-up bitmap 10 rows high,
  // row 0 is stored as row 9. There is no range check, so callers clip y first.
  uint32_t* Row(int32_t y) { return pixels.data() + size_t(topDown ? y : height - 1 - y) * size_t(width); }
};

// The handle is a thin shell around the shared font. Deleting it drops one reference, and a
// context holding the same impl keeps the font alive.
struct FontObject : GdiObject {
  std::shared_ptr<FontImpl> impl;
};
struct BitmapObject : GdiObject {
  std::shared_ptr<BitmapImpl> impl;
};

// Live handles: a call with a handle that is not (or no longer) live fails instead of crashing.
std::mutex& HandleMutex() {
  static std::mutex mutex;
  return mutex;
}
// Holds fonts, bitmaps and device contexts alike. Callers must hold HandleMutex while they touch
// the set.
std::unordered_set<const void*>& LiveHandles() {
  static std::unordered_set<const void*> live;
  return live;
}
bool IsLive(const void* handle) {
  std::lock_guard<std::mutex> lock(HandleMutex());
  return handle && LiveHandles().count(handle) != 0;
}
void AddLive(const void* handle) {
  std::lock_guard<std::mutex> lock(HandleMutex());
  LiveHandles().insert(handle);
}
// Lookup and removal happen under one lock, so when a handle is deleted twice, just the first call
// gets true and goes on to free the object.
bool RemoveLive(const void* handle) {
  std::lock_guard<std::mutex> lock(HandleMutex());
  return LiveHandles().erase(handle) != 0;
}

// Liveness is tested before the cast because dynamic_cast reads the object itself, which would be
// freed memory for a dead handle. A live bitmap gives null here.
FontObject* AsFont(HGDIOBJ object) { return IsLive(object) ? dynamic_cast<FontObject*>(object) : nullptr; }
BitmapObject* AsBitmap(HGDIOBJ object) { return IsLive(object) ? dynamic_cast<BitmapObject*>(object) : nullptr; }

HFONT StockFont();
HBITMAP StockBitmap();

}  // namespace

// The handles are kept to be returned by SelectObject and compared with the stock bitmap; the
// shared pointers beside them are what drawing uses and what keeps the data alive.
struct DeviceContext {
  bool memory = false;
  HGDIOBJ fontHandle = nullptr;
  std::shared_ptr<FontImpl> font;
  HGDIOBJ bitmapHandle = nullptr;
  std::shared_ptr<BitmapImpl> bitmap;
  COLORREF textColour = 0x000000;
  COLORREF bkColour = 0xFFFFFF;
  int32_t bkMode = kOpaque;
};

namespace {

DeviceContext* AsDc(HDC dc) { return IsLive(dc) ? dc : nullptr; }

// The null test matters because StockFont is itself null when no font could be opened, and a null
// handle must not then count as stock.
bool IsStock(HGDIOBJ object) { return object && (object == StockFont() || object == StockBitmap()); }

HDC NewDc(bool memory) {
  auto* dc = new DeviceContext;
  dc->memory = memory;
  // Without a stock font the context is still made, with a null font; the text calls test for that
  // and fail.
  if (FontObject* font = static_cast<FontObject*>(StockFont())) {
    dc->fontHandle = font;
    dc->font = font->impl;
  }
  if (memory) {
    auto* bitmap = static_cast<BitmapObject*>(StockBitmap());
    dc->bitmapHandle = bitmap;
    dc->bitmap = bitmap->impl;
  }
  AddLive(dc);
  return dc;
}

// Made on first use and kept for the whole run. Creation goes through CreateFontA and so takes
// both locks, which means this must not be first called with either one held.
HFONT StockFont() {
  static HFONT font = CreateFontA(16, 0, 0, 0, kFwNormal, 0, 0, 0, kShiftJisCharset, kOutDefaultPrecis,
                                  kClipDefaultPrecis, kDefaultQuality, kDefaultPitch, "");
  return font;
}

// The 1×1 placeholder of a fresh memory context, so that the first SelectObject of a bitmap has
// something to return. TextOutA recognises it by handle and draws nothing into it.
HBITMAP StockBitmap() {
  static HBITMAP bitmap = [] {
    auto* object = new BitmapObject;
    object->impl = std::make_shared<BitmapImpl>();
    object->impl->width = 1;
    object->impl->height = 1;
    object->impl->pixels.assign(1, 0);
    AddLive(object);
    return static_cast<HBITMAP>(object);
  }();
  return bitmap;
}

int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

// Fills the metrics of a GDI font from the face's tables. A positive height is the cell
// height (Windows ascent + descent), a negative one the em size.
void ComputeMetrics(FontImpl& font, FT_Face face, int32_t height, int32_t weight, bool italic, uint8_t charSet,
                    double& ppem) {
  const double upem = face->units_per_EM ? face->units_per_EM : 2048;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const TT_HoriHeader* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  // These two stay in font units until multiplied by scale. The OS/2 Windows values come first,
  // then the face's own ascender and descender, then an 88/12 split of the em, so the division
  // below has a positive divisor.
  double winAscent = os2 ? os2->usWinAscent : 0;
  double winDescent = os2 ? os2->usWinDescent : 0;
  if (winAscent + winDescent <= 0) {
    winAscent = face->ascender;
    // FreeType gives the descender as a negative number below the baseline; the sign is turned to
    // match usWinDescent.
    winDescent = -face->descender;
  }
  if (winAscent + winDescent <= 0) {
    winAscent = upem * 0.88;
    winDescent = upem * 0.12;
  }
  if (height == 0) height = 16;
  double scale;
  if (height > 0) {
    // With an em of 1000, ascent 1000 and descent 200, height 24 gives scale 0.02, 20 pixels per
    // em, ascent 20 and descent 4. Height -24 gives scale 0.024, 24 pixels per em, ascent 24,
    // descent 5 and a cell of 29.
    scale = height / (winAscent + winDescent);
  } else {
    scale = -double(height) / upem;
  }
  ppem = upem * scale;
  TextMetric& m = font.metric;
  m.tmAscent = Round(winAscent * scale);
  // For a cell height the descent is what remains after the rounded ascent, so that tmHeight
  // equals the requested height exactly; rounding both could miss it by a pixel.
  m.tmDescent = height > 0 ? height - m.tmAscent : Round(winDescent * scale);
  m.tmHeight = m.tmAscent + m.tmDescent;
  m.tmInternalLeading = std::max(0, m.tmHeight - Round(ppem));
  if (hhea) {
    const double lineGap = hhea->Line_Gap;
    const double hheaSpan = double(hhea->Ascender) - double(hhea->Descender);
    // The line gap counts only as far as it exceeds what the Windows cell already adds over the
    // hhea span. A gap of 90, a cell of 1200 and a span of 1150 leave 40 units, which is 1 pixel
    // at scale 0.02.
    m.tmExternalLeading = std::max(0, Round((lineGap - ((winAscent + winDescent) - hheaSpan)) * scale));
  }
  // Matches the extra pixel of advance LoadGlyph gives an emboldened glyph, so syntheticBold must
  // be set before this function runs.
  const int32_t boldExtra = font.syntheticBold ? 1 : 0;
  m.tmAveCharWidth = (os2 && os2->xAvgCharWidth > 0 ? Round(os2->xAvgCharWidth * scale) : Round(ppem / 2)) + boldExtra;
  m.tmMaxCharWidth = Round(face->max_advance_width * scale) + boldExtra;
  m.tmWeight = weight == 0 ? kFwNormal : weight;
  m.tmItalic = italic ? 1 : 0;
  // As GDI reports it: the low bit set means a variable-pitch font; 0x06 vector and TrueType.
  m.tmPitchAndFamily = static_cast<uint8_t>((FT_IS_FIXED_WIDTH(face) ? 0 : 1) | 0x06 | kFfModern);
  m.tmCharSet = charSet;
}

FT_UInt GlyphIndex(FT_Face face, char32_t point) { return FT_Get_Char_Index(face, point); }

// Loads (and, with render set, rasterises) one glyph of the font. The caller holds the lock.
bool LoadGlyph(FontImpl& font, char32_t point, bool render, bool mono, RenderedGlyph& out) {
  FT_Face face = font.face ? font.face->face : nullptr;
  // Another font may have used the shared face since the last call, so this font's size is made
  // current each time.
  if (!face || !font.size || FT_Activate_Size(font.size) != 0) return false;
  // Embedded bitmaps are refused so that outline fonts yield outlines, which the slant and
  // emboldening below need.
  FT_Int32 flags = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
  if (FT_Load_Glyph(face, GlyphIndex(face, point), flags) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  // The advance is in 1/64 pixel; adding 32 rounds to the nearest pixel. 650 (about 10.2) becomes
  // 10 and 672 (10.5) becomes 11.
  out.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (font.syntheticItalic) {
      // A 16.16 shear of 0x366A / 0x10000, about 0.213: a point 20 pixels above the baseline moves
      // about 4.3 pixels right, and one on the baseline stays put. The advance is unchanged.
      FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
      FT_Outline_Transform(&slot->outline, &shear);
    }
    if (font.syntheticBold) {
      // 64 is one pixel in 26.6 units, added horizontally; the advance grows by the same pixel so
      // that neighbouring glyphs keep their spacing.
      FT_Outline_EmboldenXY(&slot->outline, 64, 0);
      out.advance += 1;
    }
  }
  if (!render) return true;
  if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  out.width = static_cast<int32_t>(bitmap.width);
  out.rows = static_cast<int32_t>(bitmap.rows);
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  // The pixels are copied out because the slot's bitmap is overwritten by the next glyph loaded
  // from this face. The copy has no row padding and runs from the top down.
  out.coverage.assign(size_t(out.width) * size_t(out.rows), 0);
  const int pitch = bitmap.pitch;
  for (int32_t y = 0; y < out.rows; ++y) {
    // A negative pitch means the bottom row comes first in memory, so the top row is read from the
    // end of the buffer.
    const uint8_t* row = pitch >= 0 ? bitmap.buffer + size_t(y) * pitch
                                    : bitmap.buffer + size_t(out.rows - 1 - y) * size_t(-pitch);
    for (int32_t x = 0; x < out.width; ++x) {
      uint8_t v;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        // Eight pixels to a byte, leftmost in the high bit: x = 10 is byte 1, mask 0x20. Set bits
        // become 255 so that mono and grey glyphs share one blending path.
        v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        v = row[x];
      } else {
        v = 0;
      }
      out.coverage[size_t(y) * out.width + x] = v;
    }
  }
  return true;
}

// The code points of a CP932 byte run; a lead byte without its trail counts as one character.
std::u32string ToCodePoints(const char* text, int32_t length) {
  std::u32string points;
  for (int32_t i = 0; i < length;) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    // The bytes 0x82 0xA0 are joined into the code 0x82A0. A lead byte at the very end fails the
    // length test and is converted alone, so nothing past length is read.
    if (IsLeadByte(c) && i + 1 < length) {
      points.push_back(text::CodePointOf((uint32_t(c) << 8) | static_cast<uint8_t>(text[i + 1])));
      i += 2;
    } else {
      points.push_back(text::CodePointOf(c));
      i += 1;
    }
  }
  return points;
}

// Swaps red and blue, from 0x00BBGGRR to the bitmap's 0x00RRGGBB: pure red 0x000000FF becomes
// 0x00FF0000. The top byte comes out 0.
uint32_t ToPixel(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

}  // namespace

HFONT CreateFontA(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                  uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char* faceName) {
  (void)width;
  (void)escapement;
  (void)orientation;
  (void)underline;
  (void)strikeOut;
  (void)outPrecision;
  (void)clipPrecision;
  (void)pitchAndFamily;
  const std::string name = faceName ? faceName : "";
  const bool wantItalic = italic != 0;
  // Called before the lock below is taken, because ResolveFace takes the same non-recursive mutex
  // itself.
  auto face = text::ResolveFace(name, weight == 0 ? kFwNormal : weight, wantItalic);
  if (!face) return nullptr;
  auto impl = std::make_shared<FontImpl>();
  impl->face = face;
  impl->requestedName = name;
  impl->monochrome = quality == kNonAntialiasedQuality;
  {
    std::lock_guard<std::mutex> lock(text::FreeTypeMutex());
    FT_Face ft = face->face;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    // A face counts as bold by its style flag or by an OS/2 weight of 600 or more, so a real bold
    // face is not thickened a second time. A request for 700 on a face of weight 400 is
    // emboldened.
    const bool faceBold = (ft->style_flags & FT_STYLE_FLAG_BOLD) || (os2 && os2->usWeightClass >= 600);
    impl->syntheticBold = weight >= 600 && !faceBold;
    impl->syntheticItalic = wantItalic && !(ft->style_flags & FT_STYLE_FLAG_ITALIC);
    double ppem = 16;
    ComputeMetrics(*impl, ft, height, weight, wantItalic, static_cast<uint8_t>(charSet), ppem);
    if (FT_New_Size(ft, &impl->size) != 0) {
      impl->size = nullptr;
      return nullptr;
    }
    // FT_Set_Char_Size changes the face's active size, so the new one must be activated first;
    // otherwise another font's size would be altered.
    FT_Activate_Size(impl->size);
    // At 72 dpi a point is a pixel, so this is pixels per em in 1/64 units: 20 becomes 1280. The
    // floor of 64 keeps tiny requests at one pixel.
    const FT_F26Dot6 size = std::max<FT_F26Dot6>(64, std::lround(ppem * 64));
    if (FT_Set_Char_Size(ft, 0, size, 72, 72) != 0) return nullptr;
  }
  auto* object = new FontObject;
  object->impl = std::move(impl);
  AddLive(object);
  return object;
}

bool DeleteObject(HGDIOBJ object) {
  // Stock objects report success but stay alive, since new contexts go on using them.
  if (IsStock(object)) return true;
  if (!RemoveLive(object)) return false;
  delete object;  // a context it is selected into keeps its own reference
  return true;
}

HDC GetDC(void* window) {
  (void)window;
  return NewDc(false);
}

int ReleaseDC(void* window, HDC dc) {
  (void)window;
  return DeleteDC(dc) ? 1 : 0;
}

HDC CreateCompatibleDC(HDC dc) {
  (void)dc;
  return NewDc(true);
}

// Objects selected into the context lose one reference and their handles stay live; the caller
// still deletes those separately.
bool DeleteDC(HDC dc) {
  if (!RemoveLive(dc)) return false;
  delete dc;
  return true;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  DeviceContext* dc = AsDc(hdc);
  if (!dc) return nullptr;
  if (FontObject* font = AsFont(object)) {
    HGDIOBJ previous = dc->fontHandle;
    dc->fontHandle = font;
    dc->font = font->impl;
    return previous;
  }
  if (BitmapObject* bitmap = AsBitmap(object)) {
    // A screen context has no bitmap to replace, so the selection is refused and the context is
    // left as it was.
    if (!dc->memory) return nullptr;
    HGDIOBJ previous = dc->bitmapHandle;
    dc->bitmapHandle = bitmap;
    dc->bitmap = bitmap->impl;
    return previous;
  }
  return nullptr;
}

HBITMAP CreateDIBSection(HDC dc, const BitmapInfo* info, uint32_t usage, void** bits, HANDLE section,
                         uint32_t offset) {
  (void)dc;
  (void)usage;
  (void)offset;
  // Cleared first, so that each failing return below leaves the caller with a null pixel pointer.
  if (bits) *bits = nullptr;
  if (!info || section) return nullptr;
  const BitmapInfoHeader& h = info->bmiHeader;
  if (h.biBitCount != 32 || h.biPlanes != 1) return nullptr;
  if (h.biCompression == kBiBitfields) {
    if (info->bmiColors[0] != 0x00FF0000 || info->bmiColors[1] != 0x0000FF00 || info->bmiColors[2] != 0x000000FF) {
      return nullptr;
    }
  } else if (h.biCompression != kBiRgb) {
    return nullptr;
  }
  const int64_t width = h.biWidth;
  // Widened to 64 bits before the sign is turned, because the lowest 32-bit value has no positive
  // counterpart.
  const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  constexpr int64_t kMaxSide = 16384;
  // The side limit also bounds the allocation: 16384 × 16384 pixels of 4 bytes is 1 GiB.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  auto* object = new BitmapObject;
  object->impl = std::make_shared<BitmapImpl>();
  object->impl->width = static_cast<int32_t>(width);
  object->impl->height = static_cast<int32_t>(height);
  object->impl->topDown = h.biHeight < 0;
  object->impl->pixels.assign(size_t(width * height), 0);
  if (bits) *bits = object->impl->pixels.data();
  AddLive(object);
  return object;
}

COLORREF SetTextColor(HDC hdc, COLORREF colour) {
  DeviceContext* dc = AsDc(hdc);
  // Cannot be mistaken for a previous colour, because stored colours have their top byte masked
  // off.
  if (!dc) return 0xFFFFFFFFu;
  const COLORREF previous = dc->textColour;
  dc->textColour = colour & 0x00FFFFFF;
  return previous;
}

COLORREF SetBkColor(HDC hdc, COLORREF colour) {
  DeviceContext* dc = AsDc(hdc);
  if (!dc) return 0xFFFFFFFFu;
  const COLORREF previous = dc->bkColour;
  dc->bkColour = colour & 0x00FFFFFF;
  return previous;
}

int32_t SetBkMode(HDC hdc, int32_t mode) {
  DeviceContext* dc = AsDc(hdc);
  // 0 marks failure and is distinct from both modes, which are 1 and 2.
  if (!dc || (mode != kTransparent && mode != kOpaque)) return 0;
  const int32_t previous = dc->bkMode;
  dc->bkMode = mode;
  return previous;
}

bool GetTextMetricsA(HDC hdc, TextMetric* metric) {
  DeviceContext* dc = AsDc(hdc);
  if (!dc || !dc->font || !metric) return false;
  *metric = dc->font->metric;
  return true;
}

uint32_t GetGlyphOutlineA(HDC hdc, uint32_t character, uint32_t format, GlyphMetrics* metrics, uint32_t bufferSize,
                          void* buffer, const Mat2* transform) {
  (void)transform;
  DeviceContext* dc = AsDc(hdc);
  if (!dc || !dc->font || !metrics) return kGdiError;
  if (format != kGgoMetrics && format != kGgoGray4Bitmap) return kGdiError;
  RenderedGlyph glyph;
  {
    std::lock_guard<std::mutex> lock(text::FreeTypeMutex());
    FontImpl& font = *dc->font;
    const char32_t point = text::CodePointOf(character & 0xFFFF);
    // The list belongs to the font, not the context, so it is searched and changed under the
    // FreeType lock, and the glyph is copied out before the lock is released.
    auto hit = std::find_if(font.recent.begin(), font.recent.end(), [point](const auto& e) { return e.first == point; });
    if (hit != font.recent.end()) {
      glyph = hit->second;
    } else {
      if (!LoadGlyph(font, point, true, false, glyph)) return kGdiError;
      // At eight entries the oldest one added goes; a hit does not move an entry to the back.
      if (font.recent.size() >= 8) font.recent.erase(font.recent.begin());
      font.recent.emplace_back(point, glyph);
    }
  }
  const bool empty = glyph.width == 0 || glyph.rows == 0;
  metrics->gmBlackBoxX = empty ? 1 : static_cast<uint32_t>(glyph.width);
  metrics->gmBlackBoxY = empty ? 1 : static_cast<uint32_t>(glyph.rows);
  metrics->gmptGlyphOrigin = Point{glyph.left, glyph.top};
  metrics->gmCellIncX = static_cast<int16_t>(glyph.advance);
  metrics->gmCellIncY = 0;
  if (format == kGgoMetrics) return 1;
  if (empty) return 0;
  // Rows are padded to a multiple of 4 bytes, so a glyph 13 wide takes 16 bytes a row.
  const uint32_t pitch = (static_cast<uint32_t>(glyph.width) + 3) & ~3u;
  const uint32_t needed = pitch * static_cast<uint32_t>(glyph.rows);
  if (!buffer || bufferSize == 0) return needed;
  // The metrics have already been filled in at this point; the buffer is left untouched.
  if (bufferSize < needed) return kGdiError;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, needed);
  for (int32_t y = 0; y < glyph.rows; ++y) {
    for (int32_t x = 0; x < glyph.width; ++x) {
      const uint32_t v = glyph.coverage[size_t(y) * glyph.width + x];
      // Scales 0..255 to 0..16 with rounding: 255 gives 16, 128 gives 8, 8 gives 1, and 7 or less
      // gives 0.
      out[size_t(y) * pitch + x] = static_cast<uint8_t>((v * 16 + 127) / 255);
    }
  }
  return needed;
}

bool GetTextExtentPoint32A(HDC hdc, const char* text, int32_t length, Size* size) {
  DeviceContext* dc = AsDc(hdc);
  if (!dc || !dc->font || !size || length < 0 || (!text && length > 0)) return false;
  int32_t width = 0;
  const std::u32string points = ToCodePoints(text, length);
  std::lock_guard<std::mutex> lock(text::FreeTypeMutex());
  for (char32_t point : points) {
    RenderedGlyph glyph;
    // Loads without rasterising, since just the advance is needed. One glyph that cannot be loaded
    // fails the whole call, and size is then not written.
    if (!LoadGlyph(*dc->font, point, false, false, glyph)) return false;
    width += glyph.advance;
  }
  size->cx = width;
  size->cy = dc->font->metric.tmHeight;
  return true;
}

bool TextOutA(HDC hdc, int32_t x, int32_t y, const char* text, int32_t length) {
  DeviceContext* dc = AsDc(hdc);
  if (!dc || !dc->font || length < 0 || (!text && length > 0)) return false;
  FontImpl& font = *dc->font;
  // A screen context, or a memory context still holding its initial 1×1 bitmap, draws nothing.
  BitmapImpl* bitmap = dc->memory && dc->bitmapHandle != StockBitmap() ? dc->bitmap.get() : nullptr;
  if (!bitmap) return true;
  const std::u32string points = ToCodePoints(text, length);
  std::vector<RenderedGlyph> glyphs(points.size());
  {
    std::lock_guard<std::mutex> lock(text::FreeTypeMutex());
    for (size_t i = 0; i < points.size(); ++i) {
      // LoadGlyph can fail after it has set the advance, so the entry is reset: the character
      // draws nothing and takes no width, and the rest of the text goes on.
      if (!LoadGlyph(font, points[i], true, font.monochrome, glyphs[i])) glyphs[i] = RenderedGlyph{};
    }
  }
  // Pixels GDI writes lose their top byte; untouched ones keep theirs.
  const uint32_t text32 = ToPixel(dc->textColour);
  if (dc->bkMode == kOpaque) {
    int32_t width = 0;
    for (const RenderedGlyph& g : glyphs) width += g.advance;
    const uint32_t bk32 = ToPixel(dc->bkColour);
    // The whole background is filled before any glyph is drawn, so that parts reaching into a
    // neighbour's cell are not wiped. Clipping keeps to the bitmap: y = -4 with a height of 16
    // fills rows 0 to 11.
    for (int32_t row = std::max(0, y); row < std::min(bitmap->height, y + font.metric.tmHeight); ++row) {
      uint32_t* line = bitmap->Row(row);
      for (int32_t col = std::max(0, x); col < std::min(bitmap->width, x + width); ++col) line[col] = bk32;
    }
  }
  int32_t penX = x;
  const int32_t baseline = y + font.metric.tmAscent;
  for (const RenderedGlyph& g : glyphs) {
    for (int32_t gy = 0; gy < g.rows; ++gy) {
      // With y = 10, an ascent of 14 and a glyph top of 12, the baseline is row 24 and the glyph
      // starts at row 12.
      const int32_t row = baseline - g.top + gy;
      if (row < 0 || row >= bitmap->height) continue;
      uint32_t* line = bitmap->Row(row);
      for (int32_t gx = 0; gx < g.width; ++gx) {
        const int32_t col = penX + g.left + gx;
        if (col < 0 || col >= bitmap->width) continue;
        const uint32_t cover = g.coverage[size_t(gy) * g.width + gx];
        // Skipping uncovered pixels leaves them whole, top byte included; blending with zero cover
        // would clear that byte.
        if (cover == 0) continue;
        const uint32_t dst = line[col];
        uint32_t out = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
          const int32_t d = (dst >> shift) & 0xFF;
          const int32_t s = (text32 >> shift) & 0xFF;
          const int32_t c = int32_t(cover);
          // Rounded mix of one channel: white under black at cover 128 gives 127, and cover 255
          // gives the text colour exactly. The three shifts leave out bits 24 to 31, so those end
          // up 0.
          out |= uint32_t((d * (255 - c) + s * c + 127) / 255) << shift;
        }
        line[col] = out;
      }
    }
    penX += g.advance;
  }
  return true;
}

int32_t GetTextFaceA(HDC hdc, int32_t count, char* name) {
  DeviceContext* dc = AsDc(hdc);
  if (!dc || !dc->font) return 0;
  const std::string& face = dc->font->requestedName;
  // The size asked for without a buffer includes the terminator, while the count returned after
  // copying does not. A 10-byte name with count 6 copies 5 bytes, ends them with a zero and
  // returns 5.
  if (!name || count <= 0) return static_cast<int32_t>(face.size() + 1);
  const size_t n = std::min(face.size(), size_t(count - 1));
  std::memcpy(name, face.data(), n);
  name[n] = '\0';
  return static_cast<int32_t>(n);
}

HANDLE AddFontMemResourceEx(const void* data, uint32_t size, void* reserved, uint32_t* numFonts) {
  if (reserved) {
    // The count is cleared here because this path returns before AddMemoryFonts could set it.
    if (numFonts) *numFonts = 0;
    return nullptr;
  }
  return text::AddMemoryFonts(data, size, numFonts);
}

bool RemoveFontMemResourceEx(HANDLE handle) { return text::RemoveMemoryFonts(handle); }

// Reports the face ResolveFace settled on, so after an alias or a fallback it can differ from what
// GetTextFaceA answers. A dead handle or a bitmap gives an empty string.
std::string GetFontSource(HFONT handle) {
  FontObject* font = AsFont(handle);
  if (!font || !font->impl->face) return {};
  return font->impl->face->source;
}

}  // namespace platform
