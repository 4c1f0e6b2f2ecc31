/*
 * Takes a one-holder lock through flock on a per-user file and sorts the file system under a path
 * into a drive kind. The open descriptor is itself the lock: the handle given back must stay open
 * for as long as the lock is wanted, and closing it lets the next process in.
 */
#include "platform/window/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
bool IsDirectory(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns the locked descriptor, -1 when another holder has the lock, or -2 when the file cannot
// be opened or locked for another reason. Only -2 makes the caller try a second path.
int OpenAndLock(const std::string& path, bool* alreadyExists) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -2;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  // close() may overwrite errno, so the reason flock failed is kept first.
  int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) {
    *alreadyExists = true;
    return -1;
  }
  return -2;
}
}  // namespace

std::string NamedMutexPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsDirectory(runtime)) return std::string(runtime) + "/" + name + ".lock";
  return "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
}

int CreateNamedMutex(const std::string& name, bool* alreadyExists) {
  bool exists = false;
  int fd = OpenAndLock(NamedMutexPath(name), &exists);
  if (fd == -2) {
    // The runtime folder refused the file: try the shared temporary folder once.
    std::string fallback = "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
    // When the first try already used this /tmp path, a second would fail the same way.
    if (fallback != NamedMutexPath(name)) fd = OpenAndLock(fallback, &exists);
  }
  if (fd == -2) {
    std::fprintf(stderr, "kestrowyn: cannot make the single-instance lock for %s\n", name.c_str());
    fd = -1;
  }
  if (alreadyExists) *alreadyExists = exists;
  return fd;
}

void CloseNamedMutex(int handle) {
  if (handle >= 0) close(handle);
}

uint32_t DriveTypeOfFileSystem(uint64_t type) {
  switch (type) {
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return kDriveCdrom;
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case 0x01161970:  // GFS2
    case 0x00C36400:  // Ceph
      return kDriveRemote;
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
      return kDriveRamdisk;
    default:
      return kDriveFixed;
  }
}

uint32_t GetDriveType(const std::string& path) {
  struct statfs fs;
  if (statfs(path.empty() ? "." : path.c_str(), &fs) != 0) return kDriveNoRootDir;
  // f_type can be a signed type; going through 32 bits stops a value such as 0xFF534D42 from being
  // sign-extended and missing its case.
  return DriveTypeOfFileSystem(static_cast<uint64_t>(static_cast<uint32_t>(fs.f_type)));
}

}  // namespace platform
