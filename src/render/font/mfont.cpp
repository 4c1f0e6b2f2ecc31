/*
 * Draws CP932 text with inline tags into a 32-bit pixel buffer, using grey glyph bitmaps from GDI.
 * SetParameter and SetOutputBuffer supply the style and target; DrawText then fixes the plot
 * origin, opens the GDI font and places glyphs at a pen that the tags can also move. Glyph pixels
 * go through PixelAt, which clips them to the buffer. With the outline on, glyphs land in a
 * scratch buffer first and a last pass carries them to the output. Pen, accent, ruby and pushed
 * colours start afresh on each DrawText or MeasureText.
 */
#include "render/font/mfont.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// RRGGBB from the first six characters of a tag value; missing characters count as 0.
uint32_t ParseColour(const std::string& value) {
  uint32_t colour = 0;
  // Digits shift in from the left, so a short value fills the high channels first: "F" gives
  // 0xF00000. A character that is no hex digit also counts as 0.
  for (size_t i = 0; i < 6; ++i) colour = (colour << 4) | uint32_t(HexDigit(i < value.size() ? value[i] : '0'));
  return colour;
}

// All four are below 0x40, the lowest CP932 trail byte, so splitting a tag here cannot cut a
// double-byte character in half.
bool IsSeparator(char c) { return c == ' ' || c == '=' || c == '\t' || c == '\n'; }

const platform::Mat2 kIdentity{};

}  // namespace

// Lead byte first, as CP932 text stores it: 0x82A0 becomes the bytes 82 A0, while a code up to
// 0xFF gives one byte.
std::string CMFont::CodeBytes(uint32_t code) {
  std::string bytes;
  if (code > 0xFF) bytes += static_cast<char>(code >> 8);
  bytes += static_cast<char>(code & 0xFF);
  return bytes;
}

std::string CMFont::FaceName() const {
  // The length is bounded by the array because a block filled by hand may lack the terminator.
  return std::string(parameter_.faceName, strnlen(parameter_.faceName, sizeof(parameter_.faceName)));
}

// One packed colour per cell row, from the parameter's top colour to the given one, both ends
// included. With height 3 and red going from 0 to 255 the rows hold 0, 127 and 255.
std::vector<uint32_t> CMFont::MakeGradient(uint32_t to) const {
  const int32_t rows = std::max(parameter_.height, 1);
  const int32_t top[3] = {parameter_.redTop, parameter_.greenTop, parameter_.blueTop};
  const int32_t bottom[3] = {int32_t((to >> 16) & 0xFF), int32_t((to >> 8) & 0xFF), int32_t(to & 0xFF)};
  std::vector<uint32_t> table(size_t(rows), 0);
  for (int32_t i = 0; i < rows; ++i) {
    uint32_t c[3];
    for (int k = 0; k < 3; ++k) {
      // A one-row cell has no room for a gradient: it keeps the top colour.
      c[k] = uint32_t(rows > 1 ? top[k] + (bottom[k] - top[k]) * i / (rows - 1) : top[k]);
    }
    table[size_t(i)] = Pack(c[0], c[1], c[2]);
  }
  return table;
}

// An empty gradient_ marks single-colour mode, and ParseTag relies on that to choose how a colour
// tag acts. singleColour_ is set only in that mode.
void CMFont::SetParameter(const FontParameter& parameter) {
  std::memcpy(&parameter_, &parameter, sizeof(parameter_));
  const FontParameter& p = parameter_;
  if (p.redTop == p.redBottom && p.greenTop == p.greenBottom && p.blueTop == p.blueBottom) {
    singleColour_ = Pack(p.redTop, p.greenTop, p.blueTop);
    gradient_.clear();
  } else {
    gradient_ = MakeGradient(Pack(p.redBottom, p.greenBottom, p.blueBottom));
  }
  pushedColours_.clear();
}

// The buffer is kept by pointer, so it must outlive the drawing. Pitch counts pixels, not bytes.
// The cursor returns to the first pixel, so a caller that wants another origin sets drawCursor
// afterwards.
void CMFont::SetOutputBuffer(uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) {
  outputBuffer = pixels;
  drawCursor = pixels;
  outputWidth = width;
  outputHeight = height;
  outputPitch = pitch;
}

// The newest pushed table wins over the parameter's gradient; null tells ColourOfRow to use
// singleColour_.
const std::vector<uint32_t>* CMFont::ColourRows() const {
  if (!pushedColours_.empty()) return &pushedColours_.front();
  if (!gradient_.empty()) return &gradient_;
  return nullptr;
}

uint32_t CMFont::ColourOfRow(int32_t row) const {
  const std::vector<uint32_t>* rows = ColourRows();
  if (!rows) return singleColour_;
  // Glyphs reaching above or below the cell take the colour of its first or last row.
  return (*rows)[size_t(std::clamp<int32_t>(row, 0, int32_t(rows->size()) - 1))];
}

// Turns the drawing origin into a column and row, so that PixelAt can clip by coordinates.
// Whenever no valid origin is found, cursorValid_ stays false and plotting stores nothing, though
// the text is still laid out.
void CMFont::BeginPlot(uint32_t* base) {
  plotBase_ = base;
  cursorValid_ = false;
  if (!base || outputWidth <= 0 || outputHeight <= 0 || outputPitch <= 0) return;
  // Must come before the drawCursor tests: DrawRuby sets column and row itself and leaves
  // drawCursor null.
  if (cursorOverride_) {
    cursorValid_ = true;
    return;
  }
  if (base != outputBuffer) {  // the outline's scratch: the cursor is its first pixel
    cursorColumn_ = 0;
    cursorRow_ = 0;
    cursorValid_ = true;
    return;
  }
  if (!drawCursor) return;
  const auto start = reinterpret_cast<uintptr_t>(outputBuffer);
  const auto cursor = reinterpret_cast<uintptr_t>(drawCursor);
  // Addresses are compared as integers because the cursor may lie outside the buffer. One before
  // the start or between two pixels is refused.
  if (cursor < start || (cursor - start) % sizeof(uint32_t) != 0) return;
  const uint64_t index = (cursor - start) / sizeof(uint32_t);
  if (index >= uint64_t(outputHeight) * uint64_t(outputPitch)) return;
  // With a pitch of 640, pixel index 1300 becomes row 2, column 20.
  cursorRow_ = int32_t(index / uint64_t(outputPitch));
  cursorColumn_ = int32_t(index % uint64_t(outputPitch));
  cursorValid_ = true;
}

uint32_t* CMFont::PixelAt(int32_t x, int32_t y) {
  if (!cursorValid_) return nullptr;
  const int64_t column = int64_t(cursorColumn_) + x;
  const int64_t row = int64_t(cursorRow_) + y;
  // The smaller of width and pitch is the limit, so a width above the pitch cannot spill into the
  // next row. The 64-bit sums keep large offsets from wrapping round.
  if (column < 0 || column >= std::min(outputWidth, outputPitch) || row < 0 || row >= outputHeight) return nullptr;
  return plotBase_ + row * outputPitch + column;
}

bool CMFont::CreateGdiFont() {
  // A positive height asks GDI for a cell height, which matches the row count of the gradient.
  font_ = platform::CreateFontA(parameter_.height, 0, 0, 0, parameter_.weight, parameter_.italic, 0, 0,
                                platform::kShiftJisCharset, platform::kOutTtPrecis, platform::kClipDefaultPrecis,
                                platform::kProofQuality, platform::kFfModern | platform::kFixedPitch,
                                FaceName().c_str());
  dc_ = platform::GetDC(nullptr);
  oldFont_ = font_ ? platform::SelectObject(dc_, font_) : nullptr;
  platform::TextMetric tm;
  ascent_ = platform::GetTextMetricsA(dc_, &tm) ? tm.tmAscent : 0;
  return font_ != nullptr;
}

void CMFont::ReleaseGdiFont() {
  // The old font goes back first because GDI does not delete a font while it is selected into a
  // DC. The DC is released last, as the selection needs it.
  if (dc_ && oldFont_) platform::SelectObject(dc_, oldFont_);
  if (font_) platform::DeleteObject(font_);
  if (dc_) platform::ReleaseDC(nullptr, dc_);
  dc_ = nullptr;
  font_ = nullptr;
  oldFont_ = nullptr;
}

void CMFont::NewLine() {
  // The outline flag shifts the pen by one pixel, leaving room for the edge on the left.
  penX_ = parameter_.edge + parameter_.leftMargin;
  penY_ += parameter_.lineSpace + parameter_.height;
}

void CMFont::DrawText(const char* text, int32_t* outWidth, int32_t* outHeight) {
  const int32_t edge = parameter_.edge;
  std::vector<uint32_t> scratch;
  if (edge && outputBuffer && outputHeight > 0 && outputPitch > 0) {
    // The scratch has the output's pitch and height, so ApplyEdge can use one index for both.
    scratch.assign(size_t(outputHeight) * size_t(outputPitch), 0);
    BeginPlot(scratch.data());
  } else {
    BeginPlot(outputBuffer);
  }
  CreateGdiFont();
  penX_ = edge + parameter_.leftMargin;
  penY_ = edge + parameter_.topMargin;
  accent_ = 0;
  ruby_ = 0;
  pushedColours_.clear();
  extentRight_ = 0;
  extentBottom_ = 0;
  WalkText(text, [this](uint32_t code) {
    DrawGlyph(code);
    return true;
  });
  ReleaseGdiFont();
  pushedColours_.clear();
  // Runs after the whole text, since a pixel's edge depends on neighbours that a later glyph may
  // still fill.
  if (!scratch.empty()) ApplyEdge(scratch);
  // The extents already include the left and top shift of the pen; the added edge covers the right
  // and bottom outline.
  if (outWidth) *outWidth = edge + extentRight_;
  if (outHeight) *outHeight = edge + extentBottom_;
}

void CMFont::Blit(const platform::GlyphMetrics& gm, uint32_t size, int32_t left, int32_t top, bool accentDot) {
  const int32_t boxW = int32_t(gm.gmBlackBoxX);
  const int32_t boxH = int32_t(gm.gmBlackBoxY);
  if (size == 0 || boxH <= 0 || size > glyph_.size()) return;
  // GDI pads each row of a grey bitmap to a multiple of four bytes. A 10-pixel-wide glyph of 5
  // rows takes 60 bytes, giving a pitch of 12.
  const uint32_t sourcePitch = (size / uint32_t(boxH)) & ~3u;
  const uint32_t accentColour = ColourOfRow(0);
  for (int32_t row = 0; row < boxH; ++row) {
    // The gradient follows the cell, not the glyph box: with ascent 20 and glyph origin 15, the
    // first bitmap row takes the colour of cell row 5.
    const uint32_t colour = accentDot ? accentColour : ColourOfRow(ascent_ - gm.gmptGlyphOrigin.y + row);
    for (int32_t column = 0; column < boxW && uint32_t(column) < sourcePitch; ++column) {
      const size_t at = size_t(row) * sourcePitch + size_t(column);
      if (at >= size) break;
      const uint32_t grey = std::min<uint32_t>(glyph_[at], 16);
      // Maps the 17 grey levels to alpha: 8 gives 127 and 16 gives 255. The cap at 16 also keeps
      // the product within 32 bits.
      const uint32_t alpha = (grey * 0x0FF00000u) >> 24;
      // Pixels are replaced, not blended, and those with zero coverage are written too, so a later
      // glyph box overwrites whatever it overlaps.
      if (uint32_t* pixel = PixelAt(left + column, top + row)) *pixel = (alpha << 24) | colour;
    }
  }
}

void CMFont::DrawGlyph(uint32_t code) {
  platform::GlyphMetrics gm;
  // The first call asks only for the size and metrics, the second fetches the bitmap. A size of 0
  // is a glyph without pixels, which still advances the pen.
  uint32_t size = platform::GetGlyphOutlineA(dc_, code, platform::kGgoGray4Bitmap, &gm, 0, nullptr, &kIdentity);
  if (size == platform::kGdiError) return;
  if (size > 0) {
    glyph_.assign(size, 0);
    size = platform::GetGlyphOutlineA(dc_, code, platform::kGgoGray4Bitmap, &gm, size, glyph_.data(), &kIdentity);
    if (size == platform::kGdiError) return;
  }
  const int32_t boxW = int32_t(gm.gmBlackBoxX);
  const int32_t boxH = int32_t(gm.gmBlackBoxY);
  int32_t right = penX_ + gm.gmptGlyphOrigin.x + boxW;
  int32_t bottom = penY_ + ascent_ - gm.gmptGlyphOrigin.y + boxH;
  // A glyph that does not fit is dropped without moving the pen, so a later, smaller one may still
  // be drawn.
  if (bottom >= outputHeight) return;
  if (right > outputWidth) {
    if ((parameter_.wrap & 0xFF) == 0) return;
    // The glyph is tried on one new line only. If it is still too wide there, it is drawn and
    // PixelAt cuts it off.
    NewLine();
    right = penX_ + gm.gmptGlyphOrigin.x + boxW;
    bottom = penY_ + ascent_ - gm.gmptGlyphOrigin.y + boxH;
    if (bottom >= outputHeight) return;
  }
  Blit(gm, size, penX_ + gm.gmptGlyphOrigin.x, penY_ + ascent_ - gm.gmptGlyphOrigin.y, false);
  // Comes after the glyph's own Blit because the dot reuses glyph_, and before the pen advances
  // because it is centred on this glyph's advance.
  if (accent_) DrawAccent(penX_ + gm.gmCellIncX / 2, penY_ - parameter_.height);
  penX_ += gm.gmCellIncX + parameter_.charSpace;
  // The extents cover the glyph where it was placed (on the new line after a wrap).
  extentRight_ = std::max(extentRight_, right);
  extentBottom_ = std::max(extentBottom_, bottom);
}

void CMFont::DrawAccent(int32_t x, int32_t y) {
  platform::GlyphMetrics gm;
  uint32_t size = platform::GetGlyphOutlineA(dc_, '.', platform::kGgoGray4Bitmap, &gm, 0, nullptr, &kIdentity);
  if (size == platform::kGdiError || size == 0) return;
  glyph_.assign(size, 0);
  size = platform::GetGlyphOutlineA(dc_, '.', platform::kGgoGray4Bitmap, &gm, size, glyph_.data(), &kIdentity);
  if (size == platform::kGdiError) return;
  const int32_t left = x - int32_t(gm.gmBlackBoxX) / 2;
  const int32_t top = y + ascent_ - gm.gmptGlyphOrigin.y;
  // A dot that would not fit whole is skipped. On a first line with pen y 0, height 24, ascent 20
  // and origin 2, top is -6 and no dot appears.
  if (top < 0 || top + int32_t(gm.gmBlackBoxY) >= outputHeight) return;
  Blit(gm, size, left, top, true);
}

// Reads only the scratch for coverage, so edges already written do not grow further edges. The
// outermost pixels are left alone because they lack a neighbour on some side.
void CMFont::ApplyEdge(const std::vector<uint32_t>& scratch) {
  const int32_t width = std::min(outputWidth, outputPitch);
  const int32_t pitch = outputPitch;
  auto alphaOf = [](uint32_t pixel) { return pixel >> 24; };
  for (int32_t y = 1; y < outputHeight - 1; ++y) {
    for (int32_t x = 1; x < width - 1; ++x) {
      const size_t at = size_t(y) * size_t(pitch) + size_t(x);
      const uint32_t source = scratch[at];
      const uint32_t a = alphaOf(source);
      uint32_t& out = outputBuffer[at];
      if (a != 0) {
        // Thin coverage darkens the colour while the pixel becomes opaque: alpha 127 gives a
        // factor of 160, so red 200 becomes 125. From 223 up the colour is unchanged.
        const uint32_t e = a < 223 ? a + 33 : 256;
        const uint32_t r = ((source >> 16) & 0xFF) * e / 256;
        const uint32_t g = ((source >> 8) & 0xFF) * e / 256;
        const uint32_t b = (source & 0xFF) * e / 256;
        out = 0xFF000000u | (r << 16) | (g << 8) | b;
      } else {
        const uint32_t neighbour = std::max(std::max(alphaOf(scratch[at - 1]), alphaOf(scratch[at + 1])),
                                            std::max(alphaOf(scratch[at - size_t(pitch)]),
                                                     alphaOf(scratch[at + size_t(pitch)])));
        // The output's own colour bits stay and only alpha is replaced by the strongest of the
        // four neighbours, or by 0 when none has coverage.
        out = (out & 0x00FFFFFFu) | (neighbour << 24);
      }
    }
  }
}

// Draws the stored ruby text at a third of the height with a second font object, which has its own
// DC and glyph buffer, so this font's state stays intact. Nothing is drawn when the base line has
// too little room above it.
void CMFont::DrawRuby() {
  const int32_t u = parameter_.height / 3;
  if (rubyBaseY_ < u) return;
  CMFont ruby;
  FontParameter p;
  p.SetFaceName(FaceName().c_str());
  p.height = u;
  p.SetColour(parameter_.redTop, parameter_.greenTop, parameter_.blueTop);
  // The ruby draws on the rows above its base text, into whatever this font draws into.
  ruby.outputBuffer = plotBase_;
  ruby.drawCursor = nullptr;
  ruby.outputWidth = outputWidth;
  ruby.outputHeight = outputHeight;
  ruby.outputPitch = outputPitch;
  ruby.cursorOverride_ = true;
  ruby.cursorColumn_ = cursorColumn_ + rubyBaseX_;
  ruby.cursorRow_ = cursorRow_ + (rubyBaseY_ - u);
  if (!cursorValid_) ruby.outputBuffer = nullptr;
  // The pen has already moved past the last glyph's spacing, which is taken off again here.
  const int32_t baseWidth = penX_ - parameter_.charSpace - rubyBaseX_;
  if (baseWidth > 0) {
    int32_t n = 0;
    const auto* q = reinterpret_cast<const uint8_t*>(rubyText_.c_str());
    while (*q) {
      q += (IsDoubleByteLead(*q) && q[1] != 0) ? 2 : 1;
      ++n;
    }
    // Each byte is counted as half a ruby cell wide, and the rest is shared out before, between
    // and after the characters. With height 24, a base 48 wide and four double-byte characters,
    // the text takes 32 and each of the five gaps is 3. A ruby wider than its base gets a negative
    // gap.
    const int32_t gap = (baseWidth - u * int32_t(rubyText_.size()) / 2) / (n + 1);
    p.leftMargin = gap;
    p.charSpace = gap;
    p.topMargin = 0;
    p.lineSpace = 0;
  }
  ruby.SetParameter(p);
  ruby.DrawText(rubyText_.c_str(), nullptr, nullptr);
}

// Applies one tag and returns the bytes it takes up, closing bracket included: "color=FF0000>"
// gives 13. Unknown tags are consumed without effect.
int32_t CMFont::ParseTag(const char* text) {
  if (!text) return 0;
  const char* close = std::strchr(text, '>');
  if (!close) return static_cast<int32_t>(std::strlen(text));  // an unclosed tag ends the text
  const std::string tag(text, close);
  std::vector<std::string> tokens;
  std::string token;
  for (char c : tag) {
    if (IsSeparator(c)) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(token);
  if (!tokens.empty()) {
    const std::string& name = tokens[0];
    if (name == "br") {
      NewLine();
    } else if (name == "ruby" && tokens.size() >= 2) {
      // The pen is recorded before the base text; the closing tag measures from here to the pen's
      // position then.
      rubyBaseX_ = penX_;
      rubyBaseY_ = penY_;
      rubyText_ = tokens[1];
      ruby_ = 1;
    } else if (name == "/ruby" && ruby_) {
      DrawRuby();
      ruby_ = 0;
    } else if (name == "accent") {
      accent_ = 1;
    } else if (name == "/accent") {
      accent_ = 0;
    } else if (name == "color" && tokens.size() >= 2) {
      const uint32_t colour = ParseColour(tokens[1]);
      if (gradient_.empty()) {
        singleColour_ = colour;
      } else {
        // In gradient mode the tag changes only the bottom end; the top stays the parameter's.
        pushedColours_.push_front(MakeGradient(colour));
      }
    } else if (name == "/color") {
      // Drops all pushed tables at once, so nested colour tags are not undone one by one.
      pushedColours_.clear();
      if (gradient_.empty()) singleColour_ = Pack(parameter_.redTop, parameter_.greenTop, parameter_.blueTop);
    }
  }
  return static_cast<int32_t>(tag.size()) + 1;
}

void CMFont::MeasureText(const char* text, int32_t* outWidth, int32_t* outHeight) {
  BeginPlot(outputBuffer);
  CreateGdiFont();
  const int32_t edge = parameter_.edge;
  penX_ = edge + parameter_.leftMargin;
  penY_ = edge + parameter_.topMargin;
  accent_ = 0;
  ruby_ = 0;
  pushedColours_.clear();
  int32_t width = penX_;
  int32_t height = penY_;
  WalkText(text, [&](uint32_t code) {
    platform::GlyphMetrics gm;
    // With a null buffer GDI returns only the metrics, so measuring renders no bitmap. A glyph
    // that fails adds nothing.
    if (platform::GetGlyphOutlineA(dc_, code, platform::kGgoGray4Bitmap, &gm, 0, nullptr, &kIdentity) !=
        platform::kGdiError) {
      width += gm.gmptGlyphOrigin.x + int32_t(gm.gmBlackBoxX);
      height += ascent_ + int32_t(gm.gmBlackBoxY) - gm.gmptGlyphOrigin.y;
    }
    return true;
  });
  ReleaseGdiFont();
  pushedColours_.clear();
  if (outWidth) *outWidth = edge + width;
  if (outHeight) *outHeight = edge + height;
}
