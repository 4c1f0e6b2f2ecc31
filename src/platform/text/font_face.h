#pragma once
// Font faces behind the GDI-shaped text calls: the FreeType library, faces of installed files
// and of fonts added from memory, and the matching of a face name to one of them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace platform::text {

// Every FreeType and fontconfig call is made under this lock (faces are shared by threads).
std::mutex& FreeTypeMutex();

struct FaceData {
  FT_Face face = nullptr;
  std::shared_ptr<const std::vector<uint8_t>> memory;  // the bytes of a memory font
  std::string source;                                   // file path, or "memory:" + family
  ~FaceData();
};

// The face for a CP932 face name, weight and italic switch: fonts added from memory first,
// then the alias table of the game's usual faces, then fontconfig by family; anything else
// falls back to IPA Gothic (or whatever fontconfig offers when even that is missing).
// Null only when no font at all can be opened. Takes the FreeType lock itself.
std::shared_ptr<FaceData> ResolveFace(const std::string& cp932Name, int32_t weight, bool italic);

// The installed family the alias table gives for a CP932 face name, or empty.
std::string AliasFamily(const std::string& cp932Name);

// Fonts from memory: the faces read from a copy of the bytes; null when none can be read.
void* AddMemoryFonts(const void* data, uint32_t size, uint32_t* count);
bool RemoveMemoryFonts(void* handle);

// The code point of a CP932 character code (one byte, or lead × 256 + trail).
char32_t CodePointOf(uint32_t code);

}  // namespace platform::text
