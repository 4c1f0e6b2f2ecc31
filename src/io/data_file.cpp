/*
 * Decides where game data comes from and how its names are written. Opening goes to the package
 * table or to a loose file and gives back one reader type for both, which the length-prefixed
 * string reader then works on. Path normalisation relies on the game folder recorded by
 * InitExeDirectory, so that call has to come before absolute names can be made relative to it. The
 * window and instance handles, the folder and the converted-asset switch are process-wide state.
 */
#include "io/data_file.h"

#include <mutex>
#include <vector>

#include "io/package_file_reader.h"
#include "io/package_table.h"
#include "platform/cp932.h"
#include "platform/files/file.h"

namespace {

struct PathState {
  void* window = nullptr;
  void* instance = nullptr;
  std::string exeDirectory;
};

PathState& State() {
  // Built on first use, so it exists even for a call made during static initialisation.
  static PathState state;
  return state;
}

bool g_useConvertedAssets = false;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lexical normalisation: "." elements go (a leading one stays), an element followed by ".."
// goes with it, the rest are joined with '\'.
std::string Normalize(std::string_view name) {
  if (name.empty()) return std::string();
  const bool rooted = IsSeparator(name[0]);
  std::vector<std::string> elements = platform::SplitPath(name);
  std::vector<std::string> kept;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string& e = elements[i];
    if (e == ".") {
      // Only a leading "." of an unrooted name is kept; NormalizeDataPath strips "./" itself
      // before calling here.
      if (i == 0 && !rooted) kept.push_back(e);
      continue;
    }
    // A ".." with nothing before it to cancel is kept, so the name can still point above its
    // start: "a/../../b" becomes "..\b".
    if (e == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(e);
  }
  std::string out = rooted ? std::string("\\") : std::string();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  // Elements that cancel out entirely, as in "a/..", give "." rather than an empty name.
  return out.empty() ? std::string(1, '.') : out;
}

bool IsAbsolute(std::string_view name) {
  if (!name.empty() && IsSeparator(name[0])) return true;
  // A drive letter alone is not enough: "C:/x" is absolute, "C:x" is not.
  return name.size() >= 3 && name[1] == ':' && IsSeparator(name[2]);
}

// Whether name starts with folder, separators and ASCII letter case aside.
bool StartsWithFolder(std::string_view name, std::string_view folder) {
  // This is a plain prefix test; it ends on an element boundary because the recorded folder has a
  // trailing separator. Before that folder is recorded it is empty and nothing matches.
  if (folder.empty() || name.size() < folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    char a = name[i], b = folder[i];
    if (IsSeparator(a) && IsSeparator(b)) continue;
    if (AsciiLower(a) != AsciiLower(b)) return false;
  }
  return true;
}

}  // namespace

bool OpenDataFile(const char* name, CFileReaderPtr& holder, bool allowPackage) {
  holder.reset();
  if (name == nullptr) return false;
  CFileReaderPtr reader;
  if (allowPackage && CPackageTable::Instance().GetArchiveCount() > 0) {
    // The package reader looks its entry up in the constructor, so no Open call follows. A name
    // missing from the archives fails here and is not tried as a loose file.
    reader = std::make_unique<CPackageFileReader>(name);
  } else {
    reader = std::make_unique<CFileReader>();
    reader->Open(name);
  }
  if (!reader->IsOpen()) return false;
  holder = std::move(reader);
  return true;
}

bool ReadPrefixedString(std::string& out, CFileReader& reader) {
  out.clear();
  uint8_t bytes[4];
  // Read also succeeds when fewer bytes were left, so the transferred count has to be checked as
  // well.
  if (!reader.Read(bytes, 4) || reader.GetTransferred() != 4) return false;
  // The top byte is widened first, since shifting a value of 128 or more by 24 would overflow a
  // signed int.
  uint32_t count = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
  if (count == 0) return true;
  // A move by 0 from the current position just asks where the reader stands. For a package entry
  // both this and the size are relative to the entry, so they can be compared.
  int32_t position = reader.Seek(0, 1);
  uint32_t size = reader.GetSize();
  // The count is checked before memory is set aside for it, so a damaged one cannot ask for
  // gigabytes. With size 100 and position 4, a count of 96 passes and 97 fails. Subtracting
  // instead of adding avoids wrap-around, and the position test before it keeps the difference
  // from going below 0.
  if (position < 0 || size == platform::kInvalidFileSize || static_cast<uint32_t>(position) > size ||
      count > size - static_cast<uint32_t>(position)) {
    return false;
  }
  out.resize(count);
  if (!reader.Read(out.data(), count) || reader.GetTransferred() != count) {
    out.clear();
    return false;
  }
  return true;
}

bool ReadPrefixedString(std::string& out, CFileReaderPtr& holder) {
  if (!holder) {
    out.clear();
    return false;
  }
  return ReadPrefixedString(out, *holder);
}

void InitExeDirectory(void* window, void* instance) {
  PathState& state = State();
  state.window = window;
  state.instance = instance;
  std::string folder = platform::GetGameFolder();
  // Kept in the engine's own form: CP932, elements normalised, a trailing separator.
  std::string normalized = Normalize(platform::NameFromDisk(folder));
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  // The trailing separator is what lets StartsWithFolder stop at whole folder names.
  if (normalized.empty() || normalized.back() != '/') normalized += '/';
  state.exeDirectory = normalized;
}

const std::string& GetExeDirectory() { return State().exeDirectory; }
void* GetMainWindowHandle() { return State().window; }
void* GetInstanceHandle() { return State().instance; }

void SetUseConvertedAssets(bool on) { g_useConvertedAssets = on; }
bool UseConvertedAssets() { return g_useConvertedAssets; }

std::string NormalizeDataPath(std::string_view name) {
  if (name.size() >= 2 && name[0] == '.' && IsSeparator(name[1])) return Normalize(name.substr(2));
  if (IsAbsolute(name)) {
    const std::string& folder = GetExeDirectory();
    // With the folder "C:/game/", the name "c:\Game\data\x.csv" becomes "data\x.csv". An absolute
    // name outside the folder keeps its full form.
    if (StartsWithFolder(name, folder)) return Normalize(name.substr(folder.size()));
  }
  return Normalize(name);
}

std::optional<std::string> MakeConvertedName(std::string_view name, std::string_view extension) {
  // The last four characters are cut without checking that they are an extension: "data/a.csv"
  // with ".cv1" gives "data/a.cv1".
  if (name.size() <= 4 || name.size() > kMaxDataPath || extension.size() != 4) return std::nullopt;
  std::string converted(name.substr(0, name.size() - 4));
  converted += extension;
  return converted;
}

std::string MakeRelativePath(const std::string& target, const std::string& base) {
  size_t targetColon = target.find(':');
  size_t baseColon = base.find(':');
  // The text before the colon is compared exactly, so "c:" and "C:" count as different drives.
  if (targetColon == std::string::npos || baseColon == std::string::npos ||
      target.compare(0, targetColon, base, 0, baseColon) != 0) {
    return target;
  }
  auto split = [](std::string text) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // A trailing slash adds no empty element, so a base folder may be given with or without one.
    while (start < text.size()) {
      size_t slash = text.find('/', start);
      if (slash == std::string::npos) slash = text.size();
      parts.push_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    return parts;
  };
  std::vector<std::string> t = split(target);
  std::vector<std::string> b = split(base);
  size_t common = 0;
  while (common < t.size() && common < b.size() && t[common] == b[common]) ++common;
  std::string out;
  // One step up for each base element that is not shared. Target "C:/a/b/x.png" and base "C:/a/c"
  // share two elements, leaving "../b/x.png".
  for (size_t i = common; i < b.size(); ++i) out += "../";
  for (size_t i = common; i < t.size(); ++i) {
    if (i > common) out += '/';
    out += t[i];
  }
  return out;
}
