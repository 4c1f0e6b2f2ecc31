/*
 * Checks the Win32-style file functions against a real temporary folder: name lookup, creation,
 * deletion, wildcard search, the file pointer and the conversion of names between CP932 and UTF-8.
 * The GameFolder fixture makes the folder the game folder for one test, so relative names given to
 * the platform calls resolve inside it, while Write places files through the standard library with
 * their exact spelling.
 */
#include "platform/files/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "kn-files-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // The game folder is global state, so the old one is kept and put back after each test.
    previous_ = platform::GetGameFolder();
    platform::SetGameFolder(root_.string());
  }
  void TearDown() override {
    platform::SetGameFolder(previous_);
    std::error_code ec;
    // The error_code form reports a failed removal without throwing.
    fs::remove_all(root_, ec);
  }
  void Write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    // The stream is a temporary and closes at the end of the statement, so the text is on the disk
    // before the test reads it.
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  std::string ReadName(const char* name) {
    platform::FileHandle f = platform::CreateFile(name, platform::kGenericRead, platform::kFileShareRead, platform::kOpenExisting);
    if (f == platform::kInvalidFileHandle) return "<none>";
    char buffer[256];
    uint32_t got = 0;
    platform::ReadFile(f, buffer, sizeof(buffer), &got);
    platform::CloseHandle(f);
    return std::string(buffer, got);
  }
  fs::path root_;
  std::string previous_;
};

TEST_F(GameFolder, NamesResolveWhateverTheirCaseAndSeparators) {
  Write("Data/Script/Boot.NUT", "boot");
  Write("data/other.txt", "other");  // a second folder that differs only in case
  Write(fs::path("data") / "表示" / "ソース.txt", "japanese");
  // A folder spelled exactly "data" exists but has no script folder, so the lookup has to go on to
  // "Data" instead of settling for the first match.
  EXPECT_EQ(ReadName("data/script/boot.nut"), "boot");
  EXPECT_EQ(ReadName("DATA\\SCRIPT\\BOOT.nut"), "boot");
  EXPECT_EQ(ReadName("data//script/./boot.nut"), "boot");
  EXPECT_EQ(ReadName("Data/Other.TXT"), "other");
  // CP932 names are UTF-8 on the disk; the 0x5C second byte of ソ is not a separator.
  EXPECT_EQ(ReadName("data\\表示\\ソース.txt"), "japanese");
  // An absolute name is not placed under the game folder, but its case is still matched loosely.
  EXPECT_EQ(ReadName((root_.string() + "/data/other.txt").c_str()), "other");
  EXPECT_EQ(ReadName("data/missing.txt"), "<none>");
  EXPECT_EQ(ReadName("data"), "<none>");  // folders are not files
  EXPECT_EQ(platform::GetFileAttributes("DATA"), platform::kFileAttributeDirectory);
  EXPECT_EQ(platform::GetFileAttributes("data/OTHER.txt"), platform::kFileAttributeNormal);
  EXPECT_EQ(platform::GetFileAttributes("nothing"), platform::kInvalidFileAttributes);
}

TEST_F(GameFolder, WritingCreatesInTheExistingFolderAndReadsBack) {
  Write("Save/keep.txt", "x");
  // The existing "Save" folder is used even though the name says "save"; the new file keeps the
  // spelling it was given.
  platform::FileHandle f = platform::CreateFile("save\\new.csv", platform::kGenericWrite, 0, platform::kCreateAlways);
  ASSERT_NE(f, platform::kInvalidFileHandle);
  uint32_t written = 0;
  EXPECT_TRUE(platform::WriteFile(f, "abcdef", 6, &written));
  EXPECT_EQ(written, 6u);
  platform::CloseHandle(f);
  EXPECT_TRUE(fs::exists(root_ / "Save" / "new.csv"));
  EXPECT_EQ(ReadName("SAVE/NEW.CSV"), "abcdef");
  // Patterns ignore case too, and the results are bare names without the folder.
  EXPECT_EQ(platform::FindFiles("save/*.CSV"), std::vector<std::string>{"new.csv"});
  EXPECT_EQ(platform::FindFiles("save/*"), (std::vector<std::string>{"keep.txt", "new.csv"}));
  EXPECT_TRUE(platform::DeleteFile("save/New.csv"));
  EXPECT_FALSE(platform::DeleteFile("save/New.csv"));
}

TEST_F(GameFolder, FilePointerRules) {
  Write("f.bin", "0123456789");
  platform::FileHandle f = platform::CreateFile("f.bin", platform::kFileReadData, 3, platform::kOpenExisting);
  ASSERT_NE(f, platform::kInvalidFileHandle);
  EXPECT_EQ(platform::GetFileSize(f), 10u);
  EXPECT_EQ(platform::SetFilePointer(f, 4, platform::kFileBegin), 4u);
  // 10 - 2 = 8. The next move would reach -12 and is refused.
  EXPECT_EQ(platform::SetFilePointer(f, -2, platform::kFileEnd), 8u);  // the distance is added to the end
  EXPECT_EQ(platform::SetFilePointer(f, -20, platform::kFileCurrent), platform::kInvalidSetFilePointer);
  EXPECT_EQ(platform::SetFilePointer(f, 0, platform::kFileCurrent), 8u);  // a failed move stays put
  char buffer[8];
  // Starts at 99 so that the count has to come from the call.
  uint32_t got = 99;
  EXPECT_TRUE(platform::ReadFile(f, buffer, 8, &got));  // short read at the end still succeeds
  EXPECT_EQ(got, 2u);
  // At the end of the file a read still succeeds with 0 bytes, so callers have to look at the
  // count to detect it.
  EXPECT_TRUE(platform::ReadFile(f, buffer, 8, &got));
  EXPECT_EQ(got, 0u);
  platform::CloseHandle(f);
}

TEST(FileNames, DiskFormConversion) {
  EXPECT_EQ(platform::NameToDisk("plain/Name.txt"), "plain/Name.txt");
  EXPECT_EQ(platform::NameToDisk("表"), "\xE8\xA1\xA8");  // UTF-8 of U+8868
  EXPECT_EQ(platform::NameFromDisk("\xE8\xA1\xA8"), "表");
  // 0x81 begins a two-byte CP932 character, but the second byte is absent.
  EXPECT_EQ(platform::NameToDisk("\x81"), "\x81");  // bytes that do not convert stay as they are
  EXPECT_EQ(platform::NameFromDisk("\xFF\xFE"), "\xFF\xFE");
}

}  // namespace
