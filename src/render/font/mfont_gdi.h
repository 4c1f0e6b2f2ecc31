#pragma once
// The variant of CMFont that renders each character with text out into a DIB section:
// antialiased text with an optional dark outline of any width. Tags are parsed by CMFont
// (so <br> breaks lines); colour, accent and ruby belong to the glyph path.
#include <cstdint>

#include "render/font/mfont.h"

class CMFontGDI : public CMFont {
 public:
  CMFontGDI() = default;
  CMFontGDI(const CMFontGDI& other);
  CMFontGDI& operator=(const CMFontGDI& other);
  ~CMFontGDI() override;

  void DrawText(const char* text, int32_t* outWidth, int32_t* outHeight) override;
  void MeasureText(const char* text, int32_t* outWidth, int32_t* outHeight) override;

 private:
  // The fonts, the memory context and (with needBitmap) the DIB of the output's size.
  bool CreateGDI(bool needBitmap);
  void ReleaseGDI();
  void DrawChar(uint32_t code);
  int32_t EdgeExtent() const;

  platform::HFONT antialiasedFont_ = nullptr;
  platform::HFONT plainFont_ = nullptr;
  platform::HBITMAP dib_ = nullptr;
  platform::HGDIOBJ oldBitmap_ = nullptr;
  platform::HGDIOBJ oldGdiFont_ = nullptr;
  platform::HDC memoryDc_ = nullptr;
  uint32_t* bits_ = nullptr;
  uint32_t bitsSize_ = 0;
};
