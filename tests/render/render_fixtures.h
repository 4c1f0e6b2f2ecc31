#pragma once
// Image files built in the tests: BMP and DDS through the byte writer, PNG through libpng,
// written into a fresh folder per test.
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/byte_writer.h"

namespace rendertest {

// A BMP of 8, 24 or 32 bits; pixels are given top-down as 0xAARRGGBB (8-bit: the index in
// the low byte). The table is given as 0x00RRGGBB entries.
inline std::vector<uint8_t> MakeBmp(int width, int height, int bits, const std::vector<uint32_t>& pixels,
                                    const std::vector<uint32_t>& table = {}) {
  testsupport::ByteWriter w;
  const uint32_t stride = (uint32_t(bits) * uint32_t(width) / 8 + 3) & ~3u;
  const uint32_t tableBytes = bits == 8 ? 1024 : 0;
  const uint32_t offBits = 14 + 40 + tableBytes;
  w.U8('B').U8('M').U32(offBits + stride * uint32_t(height)).U32(0).U32(offBits);
  w.U32(40).I32(width).I32(height).U16(1).U16(uint16_t(bits)).U32(0).U32(stride * uint32_t(height));
  w.I32(2835).I32(2835).U32(bits == 8 ? 256 : 0).U32(0);
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      uint32_t c = i < int(table.size()) ? table[size_t(i)] : 0;
      w.U8(c & 0xFF).U8((c >> 8) & 0xFF).U8((c >> 16) & 0xFF).U8(0);
    }
  }
  for (int row = height - 1; row >= 0; --row) {
    size_t start = w.Size();
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[size_t(row) * size_t(width) + size_t(x)];
      if (bits == 8) {
        w.U8(p & 0xFF);
      } else {
        w.U8(p & 0xFF).U8((p >> 8) & 0xFF).U8((p >> 16) & 0xFF);
        if (bits == 32) w.U8(p >> 24);
      }
    }
    while (w.Size() - start < stride) w.U8(0);
  }
  return w.bytes;
}

// A PNG of 8-bit RGB or RGBA channels; pixels top-down as 0xAARRGGBB.
inline std::vector<uint8_t> MakePng(int width, int height, bool alpha, const std::vector<uint32_t>& pixels,
                                    bool interlaced = false) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(height));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
      rows[size_t(y)].push_back(uint8_t(p >> 16));
      rows[size_t(y)].push_back(uint8_t(p >> 8));
      rows[size_t(y)].push_back(uint8_t(p));
      if (alpha) rows[size_t(y)].push_back(uint8_t(p >> 24));
    }
    pointers.push_back(rows[size_t(y)].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A DDS header and data: fourCC "DXTn" or 0 for 32-bit ARGB, with the cube-map flag.
inline std::vector<uint8_t> MakeDds(uint32_t width, uint32_t height, uint32_t fourCC, bool cube,
                                    const std::vector<uint8_t>& data) {
  testsupport::ByteWriter w;
  w.U32(0x20534444).U32(124).U32(0x1007).U32(height).U32(width).U32(0).U32(0).U32(1);
  for (int i = 0; i < 11; ++i) w.U32(0);
  w.U32(32).U32(fourCC ? 0x4 : 0x41).U32(fourCC).U32(fourCC ? 0 : 32);
  w.U32(fourCC ? 0 : 0x00FF0000).U32(fourCC ? 0 : 0x0000FF00).U32(fourCC ? 0 : 0x000000FF)
      .U32(fourCC ? 0 : 0xFF000000);
  w.U32(0x1000).U32(cube ? 0xFE00 : 0).U32(0).U32(0).U32(0);
  w.Bytes(data.data(), data.size());
  return w.bytes;
}

// A folder of its own for one test's files, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("kn_render_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::filesystem::path p = path_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace rendertest
