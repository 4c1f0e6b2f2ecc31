#pragma once
// Process-level services of the program's start: the single-instance lock and the kind of
// drive a folder lies on. (The executable's path and the working folder are the files
// stand-in's.)
#include <cstdint>
#include <string>

namespace platform {

// A named lock held by one process at a time: an advisory lock on a file in the user's
// runtime folder ($XDG_RUNTIME_DIR, else /tmp). The system drops it when its holder ends,
// so the lock of a process that died never blocks a start. Returns a handle (>= 0) that
// holds the lock, or -1; *alreadyExists tells whether another holder has it. When no lock
// file can be made at all the start is not refused: -1 with *alreadyExists false.
int CreateNamedMutex(const std::string& name, bool* alreadyExists);
void CloseNamedMutex(int handle);
// The lock file's path for a name.
std::string NamedMutexPath(const std::string& name);

enum : uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamdisk = 6,
};
// The kind of drive that holds a path, told by its file-system type: ISO 9660 and UDF are
// optical media; network file systems are remote; memory file systems are RAM disks.
uint32_t GetDriveType(const std::string& path);
uint32_t DriveTypeOfFileSystem(uint64_t fileSystemType);

}  // namespace platform
