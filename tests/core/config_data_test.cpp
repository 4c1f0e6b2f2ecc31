/*
 * Tests LoadConfig against files written byte by byte into a temporary game folder. A file is a
 * 32-bit count followed by record bytes; what the count or the file's length does not cover keeps
 * its default, so the tests vary both. A ConfigFolder must exist before LoadConfig is called on a
 * real record, as it redirects the global game folder and puts the old one back on destruction.
 */
#include "core/config_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/files/file.h"
#include "support/byte_writer.h"

namespace {

namespace fs = std::filesystem;

// A temporary game folder holding config.dat (or not).
class ConfigFolder {
 public:
  ConfigFolder() {
    // mkdtemp replaces the X's in the buffer it is given, so the pattern has to be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "kn-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    previous_ = platform::GetGameFolder();
    platform::SetGameFolder(path_.string());
  }
  ~ConfigFolder() {
    platform::SetGameFolder(previous_);
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path path_;
  std::string previous_;
};

void ExpectDefaults(const ConfigData& c) {
  EXPECT_EQ(c.masterVolume, 100);
  EXPECT_EQ(c.reserved1, 100);
  EXPECT_EQ(c.reserved2, 100);
  EXPECT_EQ(c.reverseCameraH, 0);
  EXPECT_EQ(c.reverseCameraV, 0);
  EXPECT_EQ(c.cameraSpeed, 50);
  EXPECT_EQ(c.startFullScreen, 0);
  EXPECT_STREQ(c.fontFace, "梅明朝");
}

// Seven 32-bit values and a 32-byte name make 28 + 32 = 60 record bytes after the count. The count
// is written as given, so a test can make it disagree with the real size.
std::vector<uint8_t> FullRecord(uint32_t count, const std::string& face, size_t faceBytes = 32) {
  testsupport::ByteWriter w;
  w.U32(count).I32(80).I32(1).I32(2).I32(1).I32(1).I32(70).I32(1);
  std::string field = face;
  field.resize(faceBytes, '\0');
  w.Str(field);
  return w.bytes;
}

TEST(LoadConfig, MissingOrUnreadableFilesGiveDefaults) {
  ConfigFolder folder;
  ConfigData c;
  EXPECT_FALSE(LoadConfig(nullptr));
  // The fill pattern makes sure that the defaults checked below were written by LoadConfig.
  std::memset(&c, 0x55, sizeof(c));
  EXPECT_FALSE(LoadConfig(&c));  // no file
  ExpectDefaults(c);
  folder.Write("config.dat", {});  // empty
  EXPECT_FALSE(LoadConfig(&c));
  ExpectDefaults(c);
  folder.Write("config.dat", {4, 0});  // the count cut short
  EXPECT_FALSE(LoadConfig(&c));
  ExpectDefaults(c);
}

TEST(LoadConfig, CountSaysHowMuchOfTheRecordTheFileSets) {
  ConfigFolder folder;
  ConfigData c;
  testsupport::ByteWriter w;
  // A count of 4 covers masterVolume alone.
  w.U32(4).I32(30);
  folder.Write("config.dat", w.bytes);
  EXPECT_TRUE(LoadConfig(&c));
  EXPECT_EQ(c.masterVolume, 30);
  EXPECT_EQ(c.cameraSpeed, 50);
  EXPECT_STREQ(c.fontFace, "梅明朝");

  folder.Write("config.dat", FullRecord(60, "ＭＳ ゴシック"));
  EXPECT_TRUE(LoadConfig(&c));
  EXPECT_EQ(c.masterVolume, 80);
  EXPECT_EQ(c.reverseCameraH, 1);
  EXPECT_EQ(c.cameraSpeed, 70);
  EXPECT_EQ(c.startFullScreen, 1);
  EXPECT_STREQ(c.fontFace, "ＭＳ ゴシック");

  // Fewer bytes than the count: the rest keeps its defaults, and the read still counts.
  std::vector<uint8_t> cut = FullRecord(60, "x");
  // Keeps the count and two values, masterVolume and reserved1.
  cut.resize(4 + 8);
  folder.Write("config.dat", cut);
  EXPECT_TRUE(LoadConfig(&c));
  EXPECT_EQ(c.masterVolume, 80);
  EXPECT_EQ(c.reserved1, 1);
  EXPECT_EQ(c.reserved2, 100);
  EXPECT_STREQ(c.fontFace, "梅明朝");
}

TEST(LoadConfig, NeverWritesPastTheRecordOrLeavesTheFaceOpen) {
  ConfigFolder folder;
  struct Guarded {
    ConfigData c;
    // Sits behind the record, so a write past its end changes the fill pattern.
    char after[64];
  } g;
  std::memset(g.after, 0x5A, sizeof(g.after));
  // The count claims 200 bytes and the file holds 260 after it, so neither stops the read; the
  // record's own size has to.
  std::vector<uint8_t> big = FullRecord(200, std::string(32, 'F'));
  big.resize(big.size() + 200, 0xEE);
  folder.Write("config.dat", big);
  EXPECT_TRUE(LoadConfig(&g.c));  // a count over 60 reads only the record's 60 bytes
  EXPECT_EQ(g.c.cameraSpeed, 70);
  EXPECT_EQ(std::strlen(g.c.fontFace), 31u);  // a 32-byte name without its NUL is cut
  for (char b : g.after) EXPECT_EQ(b, 0x5A);
}

TEST(LoadConfig, FileNameIgnoresLetterCase) {
  ConfigFolder folder;
  testsupport::ByteWriter w;
  w.U32(4).I32(10);
  folder.Write("Config.DAT", w.bytes);
  ConfigData c;
  EXPECT_TRUE(LoadConfig(&c));
  EXPECT_EQ(c.masterVolume, 10);
}

}  // namespace
