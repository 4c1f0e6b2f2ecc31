#include <gtest/gtest.h>

#include "io/csv_reader.h"
#include "io/package_table.h"
#include "io/text_file.h"
#include "io_fixtures.h"

namespace {

using iotest::Bytes;
using iotest::Knpack;
using iotest::RunCommand;
using iotest::TempGameFolder;
namespace fs = std::filesystem;

TEST(Knpack, ConvertedTablesAndListing) {
  TempGameFolder folder;
  folder.Write("src/data/system/table.csv", "BGM,0.5\n表,2\n");
  const std::string base = folder.Path().string() + "/";
  std::string output;
  fs::create_directories(base + "tree/data/system");
  ASSERT_EQ(RunCommand(Knpack() + " cv1 " + base + "src/data/system/table.csv " + base + "tree/data/system/table.cv1", output), 0)
      << output;
  ASSERT_EQ(RunCommand(Knpack() + " pack " + base + "kn00.dat " + base + "tree", output), 0) << output;
  ASSERT_EQ(RunCommand(Knpack() + " list " + base + "kn00.dat", output), 0) << output;
  EXPECT_NE(output.find("data\\system\\table.cv1"), std::string::npos) << output;

  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  SetUseConvertedAssets(true);
  CCsvReader reader;
  ASSERT_TRUE(reader.Load("data/system/table.csv"));
  std::string s;
  reader.ReadString(s);
  EXPECT_EQ(s, "BGM");
  EXPECT_FLOAT_EQ(reader.ReadFloat(), 0.5f);
  ASSERT_TRUE(reader.NextRow());
  reader.ReadString(s);
  EXPECT_EQ(s, "表");
}

TEST(Knpack, ExtractKeepsNamesInsideTheTargetFolder) {
  TempGameFolder folder;
  folder.Write("kn00.dat", iotest::BuildArchive({{"..\\evil.txt", Bytes("x")},
                                                 {"\\rooted.txt", Bytes("y")},
                                                 {"ok\\fine.txt", Bytes("z")}}));
  const std::string base = folder.Path().string() + "/";
  std::string output;
  EXPECT_NE(RunCommand(Knpack() + " extract " + base + "kn00.dat " + base + "out/inner", output), 0);
  EXPECT_FALSE(fs::exists(base + "out/evil.txt"));
  EXPECT_FALSE(fs::exists("/rooted.txt"));
  EXPECT_TRUE(fs::exists(base + "out/inner/ok/fine.txt"));
}

TEST(Knpack, DamagedArchiveIsReportedNotRead) {
  TempGameFolder folder;
  std::vector<uint8_t> archive = iotest::BuildArchive({{"a.bin", std::vector<uint8_t>(1000, 1)}});
  archive.resize(archive.size() - 10);
  folder.Write("kn00.dat", archive);
  std::string output;
  EXPECT_NE(RunCommand(Knpack() + " list " + folder.Path().string() + "/kn00.dat", output), 0);
  EXPECT_NE(output.find("past the end"), std::string::npos) << output;
}

// The demo game packed by the build: its boot script and volume table are where the game looks.
TEST(DemoData, BootScriptAndVolumeTableInTheArchives) {
  TempGameFolder folder;
  platform::SetGameFolder(testsupport::BinaryDir());
  for (const char* name : {"kn00.dat", "kn01.dat", "kn02.dat", "kn03.dat"}) {
    EXPECT_TRUE(CPackageTable::Instance().Register(name)) << name;
  }
  SetUseConvertedAssets(true);
  TextFileData script;
  ASSERT_TRUE(ReadTextFile("data/script/boot.cv4", script));
  EXPECT_NE(std::string(script.Text()).find("function update"), std::string::npos);
  CCsvReader volumes;
  ASSERT_TRUE(volumes.Load("data/system/volume.csv"));
  std::vector<std::string> keys;
  do {
    std::string key;
    volumes.ReadString(key);
    if (key.empty()) continue;
    keys.push_back(key);
    EXPECT_FLOAT_EQ(volumes.ReadFloat(), 1.0f) << key;
  } while (volumes.NextRow());
  EXPECT_EQ(keys, (std::vector<std::string>{"BGM", "SE", "SE_2D", "SE_3D", "VOICE", "VOICE_2D", "VOICE_3D", "MOVIE", "ENV"}));
}

}  // namespace
