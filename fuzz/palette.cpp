// 256-colour palettes: ".pal" files and the palette of an 8-bit BMP.
#include "fuzz_support.h"
#include "render/bitmap_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzsupport::WriteInput("p.pal", data + 1, size - 1);
  PaletteData palette;
  if (data[0] & 1)
    LoadPaletteFromBitmap(palette, "p.pal", static_cast<uint8_t>(16 + 8 * (data[0] >> 1 & 3)));
  else
    LoadPaletteFile(palette, "p.pal");
  return 0;
}
