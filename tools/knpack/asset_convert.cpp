/*
 * Each conversion loads the whole source into memory, checks it, and only then writes its record,
 * so a failed call leaves the caller's output as it was and puts the reason in the error text.
 * Pictures go to the PNG or BMP decoder by their leading bytes, not by file extension, and both
 * decoders end in the same header and pixel layout. Waves are walked chunk by chunk until the
 * samples are found.
 */
#include "asset_convert.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "io/converted_picture.h"

namespace knpack {

namespace {

// An empty file still succeeds here with no bytes; the callers' size checks then refuse it.
bool ReadAll(const std::filesystem::path& in, std::vector<uint8_t>& bytes, std::string& error) {
  std::ifstream file(in, std::ios::binary);
  if (!file) {
    error = "cannot read the file";
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// Each byte is widened before its shift, since shifting a promoted int by 24 could reach the sign
// bit.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// Pictures beyond this many pixels on a side are refused (the game's textures are far smaller).
constexpr uint32_t kMaxSide = 16384;

bool PngPicture(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    error = image.message;
    return false;
  }
  // The first libpng call has parsed only the header, so an oversized picture is refused before
  // its pixels are allocated. The image holds reader state by now and must be freed.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    error = "picture size out of range";
    return false;
  }
  // Must be set before PNG_IMAGE_SIZE, which computes from it; libpng then converts palette, grey
  // or 16-bit sources to four bytes a pixel.
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  converted::PictureHeader(out, image.width, image.height);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return true;
}

// BMP rows are stored from the bottom unless the height is negative, padded to 4 bytes.
bool BmpPicture(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out, std::string& error) {
  if (bytes.size() < 54) {
    error = "truncated BMP header";
    return false;
  }
  const uint32_t offset = Le32(&bytes[10]);
  const int32_t width = int32_t(Le32(&bytes[18]));
  const int32_t rawHeight = int32_t(Le32(&bytes[22]));
  const uint16_t bits = Le16(&bytes[28]);
  const uint32_t compression = Le32(&bytes[30]);
  if ((bits != 24 && bits != 32) || (compression != 0 && !(compression == 3 && bits == 32))) {
    error = "only uncompressed 24- and 32-bit BMP pictures are converted";
    return false;
  }
  const bool topDown = rawHeight < 0;
  // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  const int64_t height = topDown ? -int64_t(rawHeight) : rawHeight;
  if (width <= 0 || height <= 0 || uint32_t(width) > kMaxSide || height > kMaxSide) {
    error = "picture size out of range";
    return false;
  }
  const size_t step = bits / 8;
  // Rounds up to a multiple of 4: three 24-bit pixels take 9 bytes, stored as 12.
  const size_t stride = (size_t(width) * step + 3) & ~size_t(3);
  // The first test keeps the subtraction from wrapping. A final row lacking its padding is
  // refused.
  if (offset > bytes.size() || (bytes.size() - offset) / stride < size_t(height)) {
    error = "BMP pixels past the end of the file";
    return false;
  }
  converted::PictureHeader(out, uint32_t(width), uint32_t(height));
  for (int64_t y = 0; y < height; ++y) {
    // With height 4 stored from the bottom, output row 0 reads stored row 3.
    const uint8_t* row = &bytes[offset + size_t(topDown ? y : height - 1 - y) * stride];
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + size_t(x) * step;
      out.insert(out.end(), {p[0], p[1], p[2], uint8_t(step == 4 ? p[3] : 0xFF)});
    }
  }
  return true;
}

}  // namespace

bool ConvertPicture(const std::filesystem::path& in, std::vector<uint8_t>& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadAll(in, bytes, error)) return false;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) return PngPicture(bytes, out, error);
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return BmpPicture(bytes, out, error);
  error = "neither a PNG nor a BMP picture";
  return false;
}

bool ConvertWave(const std::filesystem::path& in, std::vector<uint8_t>& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadAll(in, bytes, error)) return false;
  if (bytes.size() < 12 || std::memcmp(&bytes[0], "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) {
    error = "not a RIFF WAVE file";
    return false;
  }
  const uint8_t* format = nullptr;
  uint32_t formatSize = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = Le32(&bytes[at + 4]);
    const size_t body = at + 8;
    // The loop condition guarantees body is within the file, so this cannot wrap.
    if (size > bytes.size() - body) {
      error = "a chunk runs past the end of the file";
      return false;
    }
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
      format = &bytes[body];
      formatSize = size;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      if (!format || formatSize < 16) {
        error = "no format before the samples";
        return false;
      }
      if (Le16(format) != 1) {
        error = "only PCM waves are converted";
        return false;
      }
      out.clear();
      // Only the 16 common format bytes are kept; the zero after them is the extra-data size,
      // completing the 18-byte form.
      out.insert(out.end(), format, format + 16);
      Put16(out, 0);
      Put32(out, size);
      out.insert(out.end(), &bytes[body], &bytes[body] + size);
      return true;
    }
    // Odd-sized chunks are followed by a pad byte not counted in their size: size 5 at 12 puts the
    // next chunk at 26.
    at = body + size + (size & 1);
  }
  error = "no samples";
  return false;
}

}  // namespace knpack
