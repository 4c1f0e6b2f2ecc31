#include "output.h"

#include <cstdio>
#include <fstream>

#include "render/render_fixtures.h"
#include "support/byte_writer.h"

namespace fs = std::filesystem;

namespace demogen {

namespace {

// The converted image: bits, width, height, row length, data length 0, then B, G, R, A rows.
std::vector<uint8_t> ConvertedImage(const Picture& p) {
  testsupport::ByteWriter w;
  w.U8(32).I32(p.width).I32(p.height).I32(p.width).U32(0);
  for (uint32_t c : p.pixels) w.U8(c & 0xFF).U8((c >> 8) & 0xFF).U8((c >> 16) & 0xFF).U8(c >> 24);
  return w.bytes;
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
  if (!out) std::fprintf(stderr, "demogen: cannot write %s\n", path.c_str());
  return bool(out);
}

std::string Stem(const std::string& name) { return name.substr(0, name.size() - 4); }

bool WritePicture(const std::string& name, const Picture& p) {
  return Write(name, rendertest::MakePng(p.width, p.height, true, p.pixels)) &&
         Write(Stem(name) + ".cv2", ConvertedImage(p));
}

}  // namespace demogen
