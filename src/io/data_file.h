#pragma once
// Opening game data (archives first, loose files otherwise), the string form of the binary
// formats, the game folder, archive-key normalisation and the converted-asset name rule.
#include <optional>
#include <string>
#include <string_view>

#include "io/file_reader.h"

// Opens a data file into the holder (emptied first). With archives registered and
// allowPackage true only the archives are searched; otherwise a loose file is opened.
bool OpenDataFile(const char* name, CFileReaderPtr& holder, bool allowPackage);
inline bool OpenDataFile(const std::string& name, CFileReaderPtr& holder, bool allowPackage) {
  return OpenDataFile(name.c_str(), holder, allowPackage);
}

// Reads a u32 byte count and that many bytes. A count of 0 gives an empty string and true; a
// count that cannot be read or that is larger than the bytes left gives false, an empty
// string, and reads nothing further.
bool ReadPrefixedString(std::string& out, CFileReader& reader);
bool ReadPrefixedString(std::string& out, CFileReaderPtr& holder);

// Records the main window and instance handles and the game folder (the folder relative names
// lie under) as a CP932 string with a trailing separator.
void InitExeDirectory(void* window, void* instance);
const std::string& GetExeDirectory();
void* GetMainWindowHandle();
void* GetInstanceHandle();

// The converted-asset switch: loaders of tables, bitmaps, waves, scripts and palettes open
// the converted name when it is on.
void SetUseConvertedAssets(bool on);
bool UseConvertedAssets();

// The archive-key form of a name (before lower-casing): a leading "./" dropped, the game
// folder dropped from an absolute name that lies in it, "." and "folder/.." elements removed,
// elements joined with '\'. Both '/' and '\' separate elements; the second byte of a CP932
// double-byte character never does.
std::string NormalizeDataPath(std::string_view name);

// The converted name: the last four characters replaced by the four-character extension.
// Nothing for a name of four characters or fewer, or of 260 or more.
std::optional<std::string> MakeConvertedName(std::string_view name, std::string_view extension);

// The target relative to the base folder when both are on the same drive, joined with '/';
// otherwise the target unchanged.
std::string MakeRelativePath(const std::string& target, const std::string& base);

// Names up to this many characters are looked up and converted.
inline constexpr size_t kMaxDataPath = 259;
