#pragma once
// A temporary game folder for loose data files, made the program's game folder while it lives.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files/file.h"

namespace testsupport {

// A game folder of its own for loose data files.
class GameFolder {
 public:
  explicit GameFolder(const std::string& prefix = "kn_game_") {
    folder_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_ / "data");
    previous_ = platform::GetGameFolder();
    platform::SetGameFolder(folder_.string() + "/");
  }
  ~GameFolder() {
    platform::SetGameFolder(previous_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // The full path of a file in the folder.
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories((folder_ / name).parent_path());
    std::ofstream(folder_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<uint8_t> Read(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path folder_;
  std::string previous_;
};

}  // namespace testsupport
