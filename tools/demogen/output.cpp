/*
 * Puts the generator's files on disk under one shared folder. OutputFolder returns a reference to
 * a static path, empty until a caller assigns it, and Write joins each name to it; WritePicture
 * goes through Write once per format.
 */
#include "output.h"

#include <cstdio>
#include <fstream>

#include "io/converted_picture.h"
#include "render/render_fixtures.h"

namespace fs = std::filesystem;

namespace demogen {

namespace {

// The converted image: bits, width, height, row length, data length 0, then B, G, R, A rows.
std::vector<uint8_t> ConvertedImage(const Picture& p) {
  std::vector<uint8_t> out;
  converted::PictureHeader(out, uint32_t(p.width), uint32_t(p.height));
  // Lowest byte first: 0xFF4A5060 goes out as 60 50 4A FF.
  for (uint32_t c : p.pixels) out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
  return out;
}

}  // namespace

fs::path& OutputFolder() {
  static fs::path folder;
  return folder;
}

bool Write(const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::path path = OutputFolder() / name;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one test covers opening and
  // writing.
  if (!out) std::fprintf(stderr, "demogen: cannot write %s\n", path.c_str());
  return bool(out);
}

std::string Stem(const std::string& name) { return name.substr(0, name.size() - 4); }

bool WritePicture(const std::string& name, const Picture& p) {
  return Write(name, rendertest::MakePng(p.width, p.height, true, p.pixels)) &&
         Write(Stem(name) + ".cv2", ConvertedImage(p));
}

}  // namespace demogen
