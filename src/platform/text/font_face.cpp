/*
 * Finds a FreeType face for a CP932 face name, weight and slant, and keeps the fonts the program
 * supplies as bytes. A lookup tries the memory fonts, then the cache of earlier matches, then
 * fontconfig with the alias, the name itself, the fallback family and finally whatever scalable
 * face fits best. The library handle, the memory font list and both face maps are shared state
 * under FreeTypeMutex, which the public functions take and the internal helpers expect to be held.
 * Character code conversion stands apart, with its own lock and cache.
 */
#include "platform/text/font_face.h"

#include <fontconfig/fontconfig.h>

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <list>
#include <map>
#include <unordered_map>

#include "platform/cp932.h"

namespace platform::text {

namespace {

// Initialised on the first call; a failure is remembered as null and not tried again, so callers
// check for it.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    return lib;
  }();
  return library;
}

// Face names compare as GDI compares them: case-insensitively (ASCII letters).
std::string FoldName(const std::string& utf8) {
  std::string out = utf8;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The same for a CP932 name: trail bytes of double-byte characters are left alone.
std::string FoldCp932(const std::string& name) {
  std::string out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    // A trail byte can look like a capital letter: in 0x83 0x41 the second byte equals 'A', and
    // folding it would give another character.
    if (IsLeadByte(out[i])) {
      ++i;
    } else if (out[i] >= 'A' && out[i] <= 'Z') {
      out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
  }
  return out;
}

// Faces the game asks for (names in CP932, as the game data carries them) that are not installed here, and the installed family drawn instead.
struct Alias {
  const char* name;
  const char* family;
};
const Alias kAliases[] = {
    {"ＭＳ ゴシック", "IPAGothic"},      {"MS Gothic", "IPAGothic"},
    {"ＭＳ Ｐゴシック", "IPAPGothic"},   {"MS PGothic", "IPAPGothic"},
    {"MS UI Gothic", "IPAPGothic"},       {"メイリオ", "IPAPGothic"},
    {"Meiryo", "IPAPGothic"},             {"Meiryo UI", "IPAPGothic"},
    {"ＭＳ 明朝", "IPAMincho"},          {"MS Mincho", "IPAMincho"},
    {"ＭＳ Ｐ明朝", "IPAPMincho"},       {"MS PMincho", "IPAPMincho"},
    {"梅明朝", "IPAMincho"},              {"梅ゴシック", "IPAGothic"},
    {"System", "IPAGothic"},              {"Terminal", "IPAGothic"},
    {"Fixedsys", "IPAGothic"},
};
constexpr const char* kFallbackFamily = "IPAGothic";

// n counts bytes, and an odd last byte is dropped. A surrogate pair becomes one code point: D842
// DFB7 gives 0x10000 + (0x42 << 10) + 0x3B7 = U+20BB7, written as F0 A0 AE B7.
std::string Utf16BeToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t c = (uint32_t(p[i]) << 8) | p[i + 1];
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
      uint32_t low = (uint32_t(p[i + 2]) << 8) | p[i + 3];
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Every family name a face carries (the FreeType name and each localised name record), folded.
std::vector<std::string> FamilyNames(FT_Face face) {
  std::vector<std::string> names;
  // Fonts often repeat one family name across platforms and languages, so duplicates are dropped.
  // Empty names are too, which means an empty request matches no memory font.
  auto add = [&names](const std::string& n) {
    if (n.empty()) return;
    std::string folded = FoldName(n);
    if (std::find(names.begin(), names.end(), folded) == names.end()) names.push_back(folded);
  };
  if (face->family_name) add(face->family_name);
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (name.name_id != TT_NAME_ID_FONT_FAMILY && name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY) continue;
    // These platforms store UTF-16BE. The record is not null-terminated, hence the explicit
    // length.
    if (name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
      add(Utf16BeToUtf8(name.string, name.string_len));
    } else if (name.platform_id == TT_PLATFORM_MACINTOSH) {
      std::string bytes(reinterpret_cast<const char*>(name.string), name.string_len);
      // Macintosh records in encodings other than Japanese and Roman add no name.
      if (name.encoding_id == TT_MAC_ID_JAPANESE) {
        add(Cp932ToUtf8(bytes));
      } else if (name.encoding_id == TT_MAC_ID_ROMAN) {
        add(bytes);
      }
    }
  }
  return names;
}

struct MemoryFont {
  // FreeType reads from this buffer as long as a face is open, so each FaceData also holds a
  // reference to it.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  // Runs parallel to names: index i in both means the same face.
  std::vector<std::shared_ptr<FaceData>> faces;
  std::vector<std::vector<std::string>> names;  // folded family names of each face
};

// Fonts from memory, newest first (a later font of the same name wins).
std::list<MemoryFont>& MemoryFonts() {
  // A list, because the address of an element is the handle given to the caller and must not move
  // when other fonts come or go.
  static std::list<MemoryFont> fonts;
  return fonts;
}

// Keyed by path and face index, so different names or weights that lead to the same file share one
// FaceData.
std::map<std::string, std::shared_ptr<FaceData>>& FileFaces() {
  static std::map<std::string, std::shared_ptr<FaceData>> faces;
  return faces;
}

// Installed faces already matched, by folded name, weight class and slant.
std::map<std::string, std::shared_ptr<FaceData>>& MatchCache() {
  static std::map<std::string, std::shared_ptr<FaceData>> cache;
  return cache;
}

std::shared_ptr<FaceData> OpenFileFace(const std::string& path, int index) {
  const std::string key = path + "#" + std::to_string(index);
  auto& faces = FileFaces();
  auto found = faces.find(key);
  if (found != faces.end()) return found->second;
  FT_Library lib = Library();
  if (!lib) return nullptr;
  auto data = std::make_shared<FaceData>();
  if (FT_New_Face(lib, path.c_str(), index, &data->face) != 0) {
    // Cleared so that the destructor does not close a face that was never opened.
    data->face = nullptr;
    return nullptr;
  }
  // Dropping data here closes the rejected bitmap face through its destructor.
  if (!FT_IS_SCALABLE(data->face)) return nullptr;
  data->source = path;
  faces[key] = data;
  return data;
}

bool FontconfigReady() {
  static bool ready = FcInit() == FcTrue;
  return ready;
}

// Fontconfig's best face for a family; with exact set, only a face that carries that family.
std::shared_ptr<FaceData> MatchInstalled(const std::string& family, int32_t weight, bool italic, bool exact) {
  if (!FontconfigReady()) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Fontconfig has its own weight scale: OpenType 400 becomes 80 and 700 becomes 200.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  std::shared_ptr<FaceData> face;
  // FcFontMatch returns the nearest font even when the family is not installed, so an exact
  // request must check the family names of the result.
  bool familyOk = !exact;
  const std::string wanted = FoldName(family);
  FcChar8* value = nullptr;
  for (int i = 0; !familyOk && FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
    familyOk = FoldName(reinterpret_cast<const char*>(value)) == wanted;
  }
  FcChar8* file = nullptr;
  int index = 0;
  if (familyOk && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    face = OpenFileFace(reinterpret_cast<const char*>(file), index);
  }
  // The file and family strings belong to the pattern, so it is destroyed only after OpenFileFace
  // has used the path.
  FcPatternDestroy(match);
  return face;
}

}  // namespace

std::mutex& FreeTypeMutex() {
  static std::mutex mutex;
  return mutex;
}

// The body runs before the members are released, so a memory font's bytes still exist while
// FreeType closes the face.
FaceData::~FaceData() {
  if (face) FT_Done_Face(face);
}

// Both sides are folded, so "ms gothic" gives "IPAGothic"; an empty result means there is no
// alias.
std::string AliasFamily(const std::string& cp932Name) {
  const std::string folded = FoldCp932(cp932Name);
  for (const Alias& alias : kAliases) {
    if (FoldCp932(alias.name) == folded) return alias.family;
  }
  return {};
}

std::shared_ptr<FaceData> ResolveFace(const std::string& cp932Name, int32_t weight, bool italic) {
  const std::string utf8 = Cp932ToUtf8(cp932Name);
  const std::string folded = FoldName(utf8);
  std::lock_guard<std::mutex> lock(FreeTypeMutex());
  // Memory fonts are searched before the cache and never stored in it, so adding or removing one
  // takes effect on the next call. Weight and slant play no part here.
  for (const MemoryFont& font : MemoryFonts()) {
    for (size_t i = 0; i < font.faces.size(); ++i) {
      const auto& names = font.names[i];
      if (std::find(names.begin(), names.end(), folded) != names.end()) return font.faces[i];
    }
  }
  const bool bold = weight >= 600;
  // Weights share two classes: "Arial" at 700 upright gives "arial|bn", the same key as at 900,
  // and the first match serves the whole class.
  const std::string key = folded + (bold ? "|b" : "|r") + (italic ? "i" : "n");
  auto& cache = MatchCache();
  auto cached = cache.find(key);
  if (cached != cache.end()) return cached->second;

  std::shared_ptr<FaceData> face;
  const std::string alias = AliasFamily(cp932Name);
  if (!alias.empty()) face = MatchInstalled(alias, weight, italic, true);
  if (!face && !utf8.empty()) face = MatchInstalled(utf8, weight, italic, true);
  if (!face) face = MatchInstalled(kFallbackFamily, weight, italic, true);
  if (!face) face = MatchInstalled("", weight, italic, false);
  // A failed lookup is not cached, so the next call searches again.
  if (face) cache[key] = face;
  return face;
}

void* AddMemoryFonts(const void* data, uint32_t size, uint32_t* count) {
  if (count) *count = 0;
  if (!data || size == 0) return nullptr;
  // The bytes are copied, so the caller may free its buffer after the call.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                            static_cast<const uint8_t*>(data) + size);
  std::lock_guard<std::mutex> lock(FreeTypeMutex());
  FT_Library lib = Library();
  if (!lib) return nullptr;
  MemoryFont font;
  font.bytes = bytes;
  // Starts at 1 so that the first face can be opened; that face then tells how many the file
  // holds, of which at most 64 are tried.
  FT_Long faceCount = 1;
  for (FT_Long index = 0; index < faceCount && index < 64; ++index) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, bytes->data(), static_cast<FT_Long>(bytes->size()), index, &face) != 0) break;
    if (index == 0) faceCount = face->num_faces;
    // Owns the face before the scalable check, so that skipping it also closes it.
    auto entry = std::make_shared<FaceData>();
    entry->face = face;
    entry->memory = bytes;
    if (!FT_IS_SCALABLE(face)) continue;
    entry->source = std::string("memory:") + (face->family_name ? face->family_name : "");
    font.names.push_back(FamilyNames(face));
    font.faces.push_back(std::move(entry));
  }
  if (font.faces.empty()) return nullptr;
  if (count) *count = static_cast<uint32_t>(font.faces.size());
  auto& fonts = MemoryFonts();
  fonts.push_front(std::move(font));
  return &fonts.front();
}

bool RemoveMemoryFonts(void* handle) {
  if (!handle) return false;
  std::lock_guard<std::mutex> lock(FreeTypeMutex());
  auto& fonts = MemoryFonts();
  for (auto it = fonts.begin(); it != fonts.end(); ++it) {
    // The handle is only compared, never dereferenced, so an unknown one just returns false.
    if (&*it == handle) {
      fonts.erase(it);  // fonts made from it keep their faces alive
      return true;
    }
  }
  return false;
}

// Codes above 0xFF are split into lead and trail byte: 0x82A0 becomes 82 A0 and gives U+3042.
// Anything that does not decode to exactly one code point becomes '?', and that result is cached
// as well.
char32_t CodePointOf(uint32_t code) {
  static std::mutex mutex;
  static std::unordered_map<uint32_t, char32_t> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = cache.find(code);
  if (found != cache.end()) return found->second;
  std::string bytes;
  if (code > 0xFF) bytes += static_cast<char>(code >> 8);
  bytes += static_cast<char>(code & 0xFF);
  const std::u32string points = Cp932ToCodePoints(bytes);
  const char32_t point = points.size() == 1 ? points[0] : U'?';
  cache[code] = point;
  return point;
}

}  // namespace platform::text
