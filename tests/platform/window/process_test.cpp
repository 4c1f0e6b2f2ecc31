/*
 * Checks that a named mutex admits one holder at a time and survives the death of its holder, and
 * that file system type codes and paths map to the right drive kinds. The mutex tests take a
 * per-process name, acquire and close it, and delete the file at NamedMutexPath as their last
 * step.
 */
#include "platform/window/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace platform;

namespace {

// The process id keeps parallel test runs off each other's locks; a name made before fork is the
// same in parent and child.
std::string UniqueName(const char* tag) { return std::string("KnTest-") + tag + "-" + std::to_string(getpid()); }

TEST(NamedMutex, OneHolderAtATime) {
  std::string name = UniqueName("one");
  bool exists = true;
  int first = CreateNamedMutex(name, &exists);
  ASSERT_GE(first, 0);
  EXPECT_FALSE(exists);
  int second = CreateNamedMutex(name, &exists);
  EXPECT_LT(second, 0);
  EXPECT_TRUE(exists);
  CloseNamedMutex(first);
  int third = CreateNamedMutex(name, &exists);
  EXPECT_GE(third, 0);
  EXPECT_FALSE(exists);
  CloseNamedMutex(third);
  std::remove(NamedMutexPath(name).c_str());
}

// A holder that died (its lock file left behind) does not block the next start.
TEST(NamedMutex, StaleLockOfDeadProcessDoesNotBlock) {
  std::string name = UniqueName("stale");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool exists = false;
    int fd = CreateNamedMutex(name, &exists);
    // _exit skips destructors and exit handlers, so no code in the child releases the mutex; the
    // exit code carries its verdict to the parent.
    _exit(fd >= 0 && !exists ? 0 : 1);  // dies holding the lock
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The file must still be there, or the next call would not prove that a leftover file is
  // harmless.
  EXPECT_EQ(access(NamedMutexPath(name).c_str(), F_OK), 0);
  bool exists = true;
  int fd = CreateNamedMutex(name, &exists);
  EXPECT_GE(fd, 0);
  EXPECT_FALSE(exists);
  CloseNamedMutex(fd);
  std::remove(NamedMutexPath(name).c_str());
}

TEST(DriveType, FileSystemTypes) {
  struct Case {
    uint64_t type;
    uint32_t drive;
  } cases[] = {
      {0x9660, kDriveCdrom},     {0x15013346, kDriveCdrom}, {0xEF53, kDriveFixed},    {0x9123683E, kDriveFixed},
      {0x6969, kDriveRemote},    {0xFF534D42, kDriveRemote}, {0x01021994, kDriveRamdisk}, {0x794C7630, kDriveFixed},
  };
  for (const Case& c : cases) EXPECT_EQ(DriveTypeOfFileSystem(c.type), c.drive) << std::hex << c.type;
  EXPECT_NE(GetDriveType("."), kDriveCdrom);
  EXPECT_EQ(GetDriveType("/no/such/folder/here"), kDriveNoRootDir);
}

}  // namespace
