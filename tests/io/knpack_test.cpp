/*
 * Runs the packer as a separate process and judges it by exit status, printed text and the files
 * it leaves, or by opening an archive through the game's own package table and readers. Inputs are
 * written under a TempGameFolder, turned into an archive by the packer or by BuildArchive, then
 * listed, extracted or registered. The package table, the game folder and the converted-assets
 * switch are shared by the whole process, so the TempGameFolder must outlive their use: its
 * destructor resets them for the next test.
 */
#include <gtest/gtest.h>

#include "io/csv_reader.h"
#include "io/package_table.h"
#include "io/text_file.h"
#include "io_fixtures.h"
#include "render/render_fixtures.h"
#include "support/byte_writer.h"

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
  // Write makes parent folders only for the files it writes, so the folder that receives the cv1
  // output is made here.
  fs::create_directories(base + "tree/data/system");
  ASSERT_EQ(RunCommand(Knpack() + " cv1 " + base + "src/data/system/table.csv " + base + "tree/data/system/table.cv1", output), 0)
      << output;
  ASSERT_EQ(RunCommand(Knpack() + " pack " + base + "kn00.dat " + base + "tree", output), 0) << output;
  ASSERT_EQ(RunCommand(Knpack() + " list " + base + "kn00.dat", output), 0) << output;
  EXPECT_NE(output.find("data\\system\\table.cv1"), std::string::npos) << output;

  // The name is relative to the game folder that TempGameFolder has set; the packer, being another
  // process, is given full paths instead.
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
  // The target is nested one level down so that a name starting with "..\" would land in out/,
  // still inside the temporary folder. The run must fail overall yet still write the good entry,
  // which also shows that the tool really ran.
  EXPECT_NE(RunCommand(Knpack() + " extract " + base + "kn00.dat " + base + "out/inner", output), 0);
  EXPECT_FALSE(fs::exists(base + "out/evil.txt"));
  EXPECT_FALSE(fs::exists("/rooted.txt"));
  EXPECT_TRUE(fs::exists(base + "out/inner/ok/fine.txt"));
}

TEST(Knpack, DamagedArchiveIsReportedNotRead) {
  TempGameFolder folder;
  std::vector<uint8_t> archive = iotest::BuildArchive({{"a.bin", std::vector<uint8_t>(1000, 1)}});
  // BuildArchive puts the entry data last, so the cut leaves the directory whole and 990 of the
  // 1000 data bytes.
  archive.resize(archive.size() - 10);
  folder.Write("kn00.dat", archive);
  std::string output;
  EXPECT_NE(RunCommand(Knpack() + " list " + folder.Path().string() + "/kn00.dat", output), 0);
  EXPECT_NE(output.find("past the end"), std::string::npos) << output;
}

// A file that cannot be opened gives an empty vector, so a missing output shows up as a failed
// comparison.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pictures and waves from sources reach the game in their converted forms; one that brings
// its converted form along is stored as it is.
TEST(Knpack, GameConvertsPicturesAndWaves) {
  TempGameFolder folder;
  const fs::path base = folder.Path();
  folder.Write("src/data/a.png", rendertest::MakePng(2, 1, true, {0x80112233u, 0xFF445566u}));
  testsupport::ByteWriter bmp;  // 24-bit, 2 x 2, rows from the bottom, each padded to 8 bytes
  bmp.Str("BM").U32(70).U32(0).U32(54).U32(40).I32(2).I32(2).U16(1).U16(24).U32(0).U32(16);
  bmp.U32(0).U32(0).U32(0).U32(0);
  bmp.U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).U16(0).U8(7).U8(8).U8(9).U8(10).U8(11).U8(12).U16(0);
  folder.Write("src/data/b.bmp", bmp.bytes);
  testsupport::ByteWriter wav;
  wav.Str("RIFF").U32(40).Str("WAVE").Str("fmt ").U32(16).U16(1).U16(1).U32(22050).U32(44100).U16(2).U16(16);
  wav.Str("data").U32(4).U16(0x1234).U16(0xFEDC);
  folder.Write("src/data/c.wav", wav.bytes);
  folder.Write("src/data/d.png", rendertest::MakePng(1, 1, true, {0xFFFFFFFFu}));
  // Deliberately not a picture: the text survives only if the packer neither decodes this file nor
  // replaces it with a conversion of d.png.
  folder.Write("src/data/d.cv2", "brought along");

  std::string output;
  ASSERT_EQ(RunCommand(Knpack() + " game " + (base / "game").string() + " " + (base / "src").string(), output), 0)
      << output;
  ASSERT_EQ(RunCommand(Knpack() + " extract " + (base / "game" / "kn00.dat").string() + " " + (base / "out").string(),
                       output), 0) << output;
  const fs::path out = base / "out" / "data";
  // Pixels are stored low byte first, so 0x80112233 becomes 33 22 11 80.
  EXPECT_EQ(ReadBytes(out / "a.cv2"),
            (std::vector<uint8_t>{32, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  //
                                  0x33, 0x22, 0x11, 0x80, 0x66, 0x55, 0x44, 0xFF}));
  // The bitmap's last row in the file, 7 to 12, is the top one and comes first here; the row
  // padding is gone and each pixel gains an alpha of 0xFF.
  EXPECT_EQ(ReadBytes(out / "b.cv2"),
            (std::vector<uint8_t>{32, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  //
                                  7, 8, 9, 0xFF, 10, 11, 12, 0xFF, 1, 2, 3, 0xFF, 4, 5, 6, 0xFF}));
  // The format fields are carried over low byte first: 22050 is 0x5622, giving 22 56 0 0. The data
  // length 4 and the two untouched samples end the file.
  EXPECT_EQ(ReadBytes(out / "c.cv3"), (std::vector<uint8_t>{1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0,
                                                            0, 0, 4, 0, 0, 0, 0x34, 0x12, 0xDC, 0xFE}));
  EXPECT_FALSE(fs::exists(out / "a.png"));
  EXPECT_FALSE(fs::exists(out / "c.wav"));
  EXPECT_EQ(ReadBytes(out / "d.cv2"), Bytes("brought along"));
  // A source picture is left out only when it was converted: a.png is gone, d.png stays beside its
  // ready-made d.cv2.
  EXPECT_TRUE(fs::exists(out / "d.png"));
}

TEST(Knpack, GameRefusesPicturesAndWavesItCannotConvert) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  testsupport::ByteWriter longData;
  longData.Str("RIFF").U32(40).Str("WAVE").Str("fmt ").U32(16).U16(1).U16(1).U32(22050).U32(44100).U16(2).U16(16);
  // The data chunk claims 400 bytes but only 2 follow.
  longData.Str("data").U32(400).U16(0);
  std::vector<uint8_t> cutPng = rendertest::MakePng(4, 4, true, std::vector<uint32_t>(16, 1));
  // 40 bytes keep the 8-byte signature and the 25-byte IHDR chunk, so the size is readable but no
  // pixel data is left.
  cutPng.resize(40);
  testsupport::ByteWriter rle;
  // Compression 1 is run-length coding in a bitmap header.
  rle.Str("BM").U32(70).U32(0).U32(54).U32(40).I32(2).I32(2).U16(1).U16(8).U32(1).U32(16);
  rle.U32(0).U32(0).U32(0).U32(0);
  const Case cases[] = {
      {"data/short.wav", longData.bytes, "past the end"},
      {"data/text.wav", Bytes("hello"), "not a RIFF WAVE"},
      {"data/cut.png", cutPng, "cannot convert"},
      {"data/rle.bmp", rle.bytes, "only uncompressed"},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps one bad file per run, so the reason printed can only
    // concern that file.
    TempGameFolder folder;
    folder.Write(std::string("src/") + c.name, c.bytes);
    std::string output;
    EXPECT_NE(RunCommand(Knpack() + " game " + (folder.Path() / "game").string() + " " +
                             (folder.Path() / "src").string(), output), 0) << c.name;
    EXPECT_NE(output.find(c.reason), std::string::npos) << c.name << ": " << output;
  }
}

// The demo game packed by the build: its boot script and volume table are where the game looks.
TEST(DemoData, BootScriptAndVolumeTableInTheArchives) {
  TempGameFolder folder;
  // The temporary folder serves here only to clear the table and restore the settings afterwards;
  // its destructor deletes its own path, not the build folder.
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
  // Load already stands on the first row, hence the test at the end. In a do-while, continue jumps
  // to that test, so a row with an empty key is skipped and NextRow still advances.
  do {
    std::string key;
    volumes.ReadString(key);
    if (key.empty()) continue;
    keys.push_back(key);
    EXPECT_FLOAT_EQ(volumes.ReadFloat(), 1.0f) << key;
  } while (volumes.NextRow());
  // Comparing whole vectors also fixes the order and rejects extra or repeated keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"BGM", "SE", "SE_2D", "SE_3D", "VOICE", "VOICE_2D", "VOICE_3D", "MOVIE", "ENV"}));
}

}  // namespace
