#pragma once
// CP932 text with inline tags (<br>, <ruby=reading>…</ruby>, <accent>…</accent>,
// <color=RRGGBB>…</color>) drawn glyph by glyph into a caller's 32-bit pixel buffer: one colour
// or a vertical gradient, an optional black outline, emphasis dots and ruby.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/text/gdi_text.h"
#include "render/font/font_parameter.h"

class CMFont {
 public:
  CMFont() = default;
  CMFont(const CMFont&) = default;
  CMFont& operator=(const CMFont&) = default;
  virtual ~CMFont() = default;

  // Copies the block and sets up the colours: one colour when every channel's ends agree,
  // otherwise a gradient table of `height` rows.
  void SetParameter(const FontParameter& parameter);
  const FontParameter& GetParameter() const { return parameter_; }

  // Points the output buffer and the draw cursor at the caller's pixels (A8R8G8B8 words).
  void SetOutputBuffer(uint32_t* pixels, int32_t width, int32_t height, int32_t pitch);

  // Draws the text and writes the extents used (either pointer may be null).
  virtual void DrawText(const char* text, int32_t* outWidth, int32_t* outHeight);
  // Measures the text without drawing its glyphs.
  virtual void MeasureText(const char* text, int32_t* outWidth, int32_t* outHeight);
  // Applies the tag that starts after a '<' and answers the bytes to skip after the '<'.
  int32_t ParseTag(const char* text);

  // The output: the caller's pixels with their size and pitch (in pixels), and the pixel that
  // counts as (0, 0) while drawing. Nothing is ever written outside width × height.
  uint32_t* drawCursor = nullptr;
  uint32_t* outputBuffer = nullptr;
  int32_t outputHeight = 0;
  int32_t outputWidth = 0;
  int32_t outputPitch = 0;

 protected:
  // Walks the characters of the text, handing tags to ParseTag and every character code
  // (one byte, or lead × 256 + trail) to draw; draw answers false to stop.
  template <class F>
  void WalkText(const char* text, F&& draw);
  static bool IsDoubleByteLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFE); }
  // The character code as the bytes GDI's ANSI calls take.
  static std::string CodeBytes(uint32_t code);
  std::string FaceName() const;

  // Where glyph pixels go for this call: the output, or the scratch buffer of an outline.
  void BeginPlot(uint32_t* base);
  uint32_t* PixelAt(int32_t x, int32_t y);
  void NewLine();
  uint32_t ColourOfRow(int32_t row) const;
  const std::vector<uint32_t>* ColourRows() const;

  platform::HDC dc_ = nullptr;
  platform::HFONT font_ = nullptr;
  platform::HGDIOBJ oldFont_ = nullptr;
  FontParameter parameter_;
  int32_t penX_ = 0;
  int32_t penY_ = 0;
  int32_t ascent_ = 0;
  std::vector<uint32_t> gradient_;                // empty for a single colour
  std::list<std::vector<uint32_t>> pushedColours_;  // newest first
  uint32_t singleColour_ = 0;
  uint8_t accent_ = 0;
  uint8_t ruby_ = 0;
  std::string rubyText_;
  int32_t rubyBaseX_ = 0;
  int32_t rubyBaseY_ = 0;
  int32_t extentRight_ = 0;
  int32_t extentBottom_ = 0;

 private:
  bool CreateGdiFont();
  void ReleaseGdiFont();
  void DrawGlyph(uint32_t code);
  void DrawAccent(int32_t x, int32_t y);
  void DrawRuby();
  void ApplyEdge(const std::vector<uint32_t>& scratch);
  void Blit(const platform::GlyphMetrics& gm, uint32_t size, int32_t left, int32_t top, bool accentDot);
  std::vector<uint32_t> MakeGradient(uint32_t to) const;

  uint32_t* plotBase_ = nullptr;  // pixels the cursor is relative to, with the output's size
  int32_t cursorColumn_ = 0;
  int32_t cursorRow_ = 0;
  bool cursorValid_ = false;
  bool cursorOverride_ = false;  // set by the ruby: the cursor is given, not read from drawCursor
  std::vector<uint8_t> glyph_;
};

template <class F>
void CMFont::WalkText(const char* text, F&& draw) {
  if (!text) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  while (*p != 0) {
    if (*p == '<') {
      p += 1 + ParseTag(reinterpret_cast<const char*>(p + 1));
      continue;
    }
    uint32_t code = *p;
    if (IsDoubleByteLead(*p)) {
      if (p[1] == 0) break;  // a lead byte without its trail is not drawn
      code = (uint32_t(p[0]) << 8) | p[1];
      p += 2;
    } else {
      p += 1;
    }
    if (!draw(code)) break;
  }
}
