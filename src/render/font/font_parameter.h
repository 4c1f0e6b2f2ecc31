#pragma once
// The parameter block both fonts take: 312 bytes, copied whole.
#include <cstddef>
#include <cstdint>

struct FontParameter {
  FontParameter() { Reset(); }

  char faceName[256];   // NUL-terminated, CP932
  uint8_t redTop;       // colour ends of the vertical gradient (equal ends: one colour)
  uint8_t redBottom;
  uint8_t greenTop;
  uint8_t greenBottom;
  uint8_t blueTop;
  uint8_t blueBottom;
  uint8_t pad0[2];
  int32_t height;       // cell height in pixels, also the gradient length
  int32_t weight;
  uint8_t italic;
  uint8_t edge;         // outline flag, 0 or 1
  uint8_t pad1[6];
  double edgeWidth;     // outline width in pixels (the GDI variant)
  int32_t wrap;         // break the line when a glyph does not fit (low byte tested)
  int32_t limit;        // not read by the fonts
  int32_t leftMargin;   // pen x at the start of each line
  int32_t topMargin;    // pen y at the start
  int32_t charSpace;    // added after each glyph
  int32_t lineSpace;    // added to the height at each line break

  // Zero, then weight 400, outline width 0.5 and limit 100000.
  void Reset();
  // Both ends of each channel to one value.
  void SetColour(uint8_t r, uint8_t g, uint8_t b);
  // Copies a face name, cut to fit with its terminator.
  void SetFaceName(const char* name);
};

static_assert(sizeof(FontParameter) == 312);
static_assert(offsetof(FontParameter, redTop) == 256);
static_assert(offsetof(FontParameter, blueBottom) == 261);
static_assert(offsetof(FontParameter, height) == 264);
static_assert(offsetof(FontParameter, weight) == 268);
static_assert(offsetof(FontParameter, italic) == 272);
static_assert(offsetof(FontParameter, edge) == 273);
static_assert(offsetof(FontParameter, edgeWidth) == 280);
static_assert(offsetof(FontParameter, wrap) == 288);
static_assert(offsetof(FontParameter, limit) == 292);
static_assert(offsetof(FontParameter, leftMargin) == 296);
static_assert(offsetof(FontParameter, topMargin) == 300);
static_assert(offsetof(FontParameter, charSpace) == 304);
static_assert(offsetof(FontParameter, lineSpace) == 308);
