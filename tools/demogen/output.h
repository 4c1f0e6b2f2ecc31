#pragma once
// The generator's output: files under the output folder, and pictures written as PNG and as
// converted ".cv2" images (so that the game reads them with converted assets on or off).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demogen {

// The folder every name is written under (the game folder being made).
std::filesystem::path& OutputFolder();

bool Write(const std::string& name, const std::vector<uint8_t>& bytes);
// The name without its three-letter extension and dot.
std::string Stem(const std::string& name);

struct Picture {
  int width, height;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, top-down
  Picture(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), 0) {}
  void Set(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y) * size_t(width) + size_t(x)] = c;
  }
  void Fill(int x0, int y0, int w, int h, uint32_t c) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) Set(x, y, c);
  }
  void Disc(float cx, float cy, float r, uint32_t c) {
    for (int y = int(cy - r); y <= int(cy + r); ++y)
      for (int x = int(cx - r); x <= int(cx + r); ++x)
        if ((x + 0.5f - cx) * (x + 0.5f - cx) + (y + 0.5f - cy) * (y + 0.5f - cy) <= r * r) Set(x, y, c);
  }
};

bool WritePicture(const std::string& name, const Picture& p);

}  // namespace demogen
