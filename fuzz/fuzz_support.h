#pragma once
// Shared by the harnesses: a game folder of the process's own, into which each input is
// written as a file for the readers that open files by name, and a message-box sink that
// never blocks (damaged files may report through message boxes).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/data_file.h"
#include "io/package_table.h"
#include "platform/files/file.h"
#include "platform/system.h"

namespace fuzzsupport {

namespace fs = std::filesystem;

class GameFolder {
 public:
  static GameFolder& Instance() {
    static GameFolder folder;
    return folder;
  }
  // Writes the input under the folder as name (a relative name with '/') and returns name.
  std::string Write(const std::string& name, const uint8_t* data, size_t size) {
    fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return name;
  }
  const fs::path& Path() const { return path_; }

 private:
  GameFolder() {
    // Memory-backed when the machine has it: every input is written once.
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "kn-fuzz-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : base / ("kn-fuzz-" + std::to_string(getpid()));
    fs::create_directories(path_);
    platform::SetGameFolder(path_.string());
    InitExeDirectory(nullptr, nullptr);
    CPackageTable::Instance().Clear();
    platform::SetMessageBoxSink(&boxes_);
    std::atexit([] { std::error_code ec; fs::remove_all(Instance().path_, ec); });
  }
  fs::path path_;
  struct QuietSink : platform::IMessageBoxSink {
    int Show(void*, const std::string&, const std::string&, uint32_t) override { return platform::kIdOk; }
  } boxes_;
};

inline std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  return GameFolder::Instance().Write(name, data, size);
}

// The bundled game's folders: its scripts and tables (data/demo) and what the build's
// generator made for it (data/generated).
inline fs::path BundledSources() { return fs::path(KN_SOURCE_DIR_DEFAULT) / "data" / "demo"; }
inline fs::path BundledGenerated() { return fs::path(KN_BINARY_DIR_DEFAULT) / "data" / "generated"; }

// Copies the bundled game's files into the game folder once, so that an input that names
// them (a table's waves, an act's pictures and chip data) finds them as the game would.
inline void CopyBundledGame() {
  static const bool copied = [] {
    std::error_code ec;
    for (const fs::path& from : {BundledSources(), BundledGenerated()})
      fs::copy(from, GameFolder::Instance().Path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return true;
  }();
  (void)copied;
}

// Splits an input in two at a little-endian 16-bit length that leads it: the first part, then
// the rest (both empty when the input is too short).
struct TwoParts {
  const uint8_t* first = nullptr;
  size_t firstSize = 0;
  const uint8_t* second = nullptr;
  size_t secondSize = 0;
};
inline TwoParts SplitInput(const uint8_t* data, size_t size) {
  TwoParts parts;
  if (size < 2) return parts;
  size_t n = size_t(data[0]) | size_t(data[1]) << 8;
  if (n > size - 2) n = size - 2;
  parts.first = data + 2;
  parts.firstSize = n;
  parts.second = data + 2 + n;
  parts.secondSize = size - 2 - n;
  return parts;
}

}  // namespace fuzzsupport
