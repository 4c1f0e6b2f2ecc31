// PNG images through the file loader.
#include "fuzz_support.h"
#include "render/bitmap_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::WriteInput("i.png", data, size);
  CBitmapData bitmap;
  bitmap.LoadPNG("i.png");
  return 0;
}
