// Images: BMP (and PNG, which a file without the BMP magic is read as) and the converted
// ".cv2" form, decoded and copied into a texture level.
#include <vector>

#include "fuzz_support.h"
#include "render/bitmap_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static uint16_t palette[256] = {};
  CBitmapData bitmap;
  const uint8_t mode = data[0];
  bitmap.bitsPerPixel = static_cast<uint8_t>(mode & 0x30);  // 0, 16 or 32 wanted; 8 via palette
  if (mode & 0x40) bitmap.palette = palette;
  const bool ok = (mode & 1) ? bitmap.DecodeConverted(data + 1, size - 1) : bitmap.DecodeBMP(data + 1, size - 1);
  if (ok && bitmap.width > 0 && bitmap.height > 0 && bitmap.width <= 4096 && bitmap.height <= 4096) {
    const int32_t pitch = bitmap.width * 4;
    std::vector<uint8_t> level(static_cast<size_t>(pitch) * bitmap.height);
    CopyBitmapToTexture(pitch, bitmap.bitsPerPixel, bitmap, level.data());
  }
  return 0;
}
