#pragma once
// Golden pictures: a drawn frame compared with a PNG kept beside the tests, channel by channel
// within a tolerance. With KN_UPDATE_GOLDEN=1 in the environment the PNG is written instead
// (for a change of the picture that is meant). Tests that use it link libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// pixels are 0x00RRGGBB, row by row from the top.
inline bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::vector<uint8_t> rgb;
  rgb.reserve(pixels.size() * 3);
  for (uint32_t p : pixels) {
    rgb.push_back(uint8_t(p >> 16));
    rgb.push_back(uint8_t(p >> 8));
    rgb.push_back(uint8_t(p));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

inline bool ReadPng(const std::string& path, std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  width = image.width;
  height = image.height;
  pixels.resize(size_t(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  return true;
}

// The picture at a quarter of its size, each pixel the mean of 4 x 4 (width and height
// multiples of 4).
inline std::vector<uint32_t> QuarterPicture(const std::vector<uint32_t>& full, uint32_t width, uint32_t height) {
  const uint32_t w = width / 4, h = height / 4;
  std::vector<uint32_t> out(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t sum[3] = {};
      for (uint32_t dy = 0; dy < 4; ++dy)
        for (uint32_t dx = 0; dx < 4; ++dx) {
          const uint32_t p = full[size_t(y * 4 + dy) * width + x * 4 + dx];
          for (int c = 0; c < 3; ++c) sum[c] += (p >> (16 - 8 * c)) & 0xFF;
        }
      out[size_t(y) * w + x] = (sum[0] / 16) << 16 | (sum[1] / 16) << 8 | (sum[2] / 16);
    }
  return out;
}

// Every pixel within tolerance per channel of the golden file's.
inline testing::AssertionResult MatchesGolden(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                                              const std::string& path, int tolerance) {
  const char* update = std::getenv("KN_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    if (!WritePng(path, pixels, width, height)) return testing::AssertionFailure() << "cannot write " << path;
    return testing::AssertionSuccess() << "rewrote " << path;
  }
  std::vector<uint32_t> golden;
  uint32_t w = 0, h = 0;
  if (!ReadPng(path, golden, w, h)) return testing::AssertionFailure() << "no golden picture " << path;
  if (w != width || h != height) return testing::AssertionFailure() << path << " is " << w << "x" << h;
  int bad = 0;
  std::string first;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t a = pixels[size_t(y) * width + x], b = golden[size_t(y) * width + x];
      for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) {
          if (bad++ == 0) first = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
          break;
        }
    }
  if (bad) {
    WritePng(path + ".actual.png", pixels, width, height);
    return testing::AssertionFailure() << bad << " pixels differ from " << path << ", first at " << first
                                       << "; the picture drawn is " << path << ".actual.png";
  }
  return testing::AssertionSuccess();
}

}  // namespace testsupport
