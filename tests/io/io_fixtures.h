#pragma once
// Fixtures of the io tests: a temporary game folder and in-memory archive building.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "io/data_file.h"
#include "io/package_table.h"
#include "io/package_writer.h"
#include "io/scramble.h"
#include "platform/files/file.h"
#include "support/byte_writer.h"
#include "support/test_env.h"

namespace iotest {

namespace fs = std::filesystem;

// A fresh folder that is the game folder for the life of the object; the package table is
// emptied on entry and exit.
class TempGameFolder {
 public:
  TempGameFolder() {
    std::string pattern = (fs::temp_directory_path() / "kn-io-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::temp_directory_path() / "kn-io-fallback";
    fs::create_directories(path_);
    previous_ = platform::GetGameFolder();
    platform::SetGameFolder(path_.string());
    InitExeDirectory(nullptr, nullptr);
    CPackageTable::Instance().Clear();
  }
  ~TempGameFolder() {
    CPackageTable::Instance().Clear();
    platform::SetGameFolder(previous_);
    InitExeDirectory(nullptr, nullptr);
    SetUseConvertedAssets(false);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }
  // Writes a file under the folder; name is a native relative path.
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void Write(const std::string& name, const std::string& text) const {
    Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }

 private:
  fs::path path_;
  std::string previous_;
};

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A whole archive in memory: entries stored under the names given, scrambled as the packer does.
inline std::vector<uint8_t> BuildArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
  std::vector<PackageEntrySpec> specs;
  for (const auto& [name, bytes] : entries) specs.push_back(PackageEntrySpec{name, bytes.size()});
  std::vector<uint8_t> archive;
  std::vector<uint32_t> offsets;
  std::string error;
  MakePackageHeader(specs, archive, offsets, error);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::vector<uint8_t> data = entries[i].second;
    scramble::ApplyEntryKey(scramble::EntryKey(offsets[i]), data.data(), data.size());
    archive.insert(archive.end(), data.begin(), data.end());
  }
  return archive;
}

// Everything a reader delivers, read in chunks of the given size.
inline std::vector<uint8_t> ReadAll(CFileReader& reader, size_t chunk = 4096) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(chunk);
  while (reader.Read(buffer.data(), static_cast<uint32_t>(chunk)) && reader.GetTransferred() != 0) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + reader.GetTransferred());
  }
  return out;
}

// Runs a command, returning its exit status and what it printed on both streams.
inline int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  return ::pclose(pipe);
}

// The packer built beside the tests.
inline std::string Knpack() { return (std::filesystem::path(testsupport::BinaryDir()) / "tools" / "knpack").string(); }

}  // namespace iotest
