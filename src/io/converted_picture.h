#pragma once
// The layout of converted pictures (".cv2") of 32 bits a pixel, as the packer and the bundled
// game's generator write them: u8 bits per pixel (32), u32 width, height, row length (the
// width) and run-length data length (0: raw rows), then the rows top first, each pixel's
// bytes B, G, R, A.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace converted {

constexpr size_t kPictureHeaderSize = 17;

// out := the header of a raw 32-bit picture, with room reserved for its pixels.
inline void PictureHeader(std::vector<uint8_t>& out, uint32_t width, uint32_t height) {
  out.clear();
  out.reserve(kPictureHeaderSize + size_t(width) * height * 4);
  out.push_back(32);
  for (uint32_t v : {width, height, width, 0u})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace converted
