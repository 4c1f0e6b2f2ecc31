#pragma once
// Paths the test executables are given by CTest.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {
inline std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;  // an empty variable counts as unset
}
// The project's source folder, the build folder and the shared reference folder.
inline std::string SourceDir() { return EnvOr("KN_SOURCE_DIR", KN_SOURCE_DIR_DEFAULT); }
inline std::string BinaryDir() { return EnvOr("KN_BINARY_DIR", KN_BINARY_DIR_DEFAULT); }
// Empty when the shared material is not available (tests that need it skip).
inline std::string SharedDir() { return EnvOr("KN_SHARED_DIR", KN_SHARED_DIR_DEFAULT); }
inline bool HaveSharedDir() { return !SharedDir().empty() && std::filesystem::is_directory(SharedDir()); }
}  // namespace testsupport
