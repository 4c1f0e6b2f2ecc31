#pragma once
// The converted forms of pictures and waves that the game reads with converted assets on:
// ".cv2" (a 32-bit picture record: bits, width, height, row length, data length 0, then the
// B, G, R, A bytes of each row from the top) and ".cv3" (the 18-byte wave format, the data
// length, the samples).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace knpack {

// A PNG or uncompressed 24/32-bit BMP file as a ".cv2" record; false with the reason in error.
bool ConvertPicture(const std::filesystem::path& in, std::vector<uint8_t>& out, std::string& error);
// A RIFF WAVE file (PCM) as a ".cv3" record; false with the reason in error.
bool ConvertWave(const std::filesystem::path& in, std::vector<uint8_t>& out, std::string& error);

}  // namespace knpack
