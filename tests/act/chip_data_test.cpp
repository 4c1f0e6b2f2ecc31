// Chip data files built here byte by byte: the record layout of every version, attached
// objects of unknown classes, truncated and damaged files, the chip resource's operations,
// and the flagged texture files loading on the program's device (recording backend).
#include <gtest/gtest.h>

#include "act/chip_data.h"
#include "act_fixture.h"
#include "io/data_file.h"
#include "render/texture_manager.h"
#include "support/program_device.h"

using namespace acttest;
using namespace NamespaceProperty;

namespace {

// Describes one chip as plain fields, with defaults for what a test leaves out. Record and
// ChipFile turn the values into bytes, which reach the loader through LoadBytes or a file in the
// temporary folder. attachedRecord is no part of the 56-byte record: ChipFile writes it after the
// end offset that follows the record.
struct Chip {
  int32_t id, texture;
  int16_t left, top, width, height;
  int32_t flag0 = 0, flag1 = 0;
  uint32_t attachedHash = 0, attached = 0;
  uint8_t visible = 1;
  int16_t boundType = 0, boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
  int32_t offsetX = 0, offsetY = 0;
  std::vector<uint8_t> attachedRecord = {};
};

// The full 56-byte record of a chip.
std::vector<uint8_t> Record(const Chip& c) {
  // The order of the writes is the layout. The running size is 16 after height, 32 after attached,
  // 44 after boundHeight and 52 after the two offsets; the zero byte after visible and the zero
  // word at the end bring it to 56.
  testsupport::ByteWriter w;
  w.I32(c.id).I32(c.texture).U16(c.left).U16(c.top).U16(c.width).U16(c.height);
  w.I32(c.flag0).I32(c.flag1).U32(c.attachedHash).U32(c.attached).U8(c.visible).U8(0);
  w.U16(c.boundType).U16(c.boundLeft).U16(c.boundTop).U16(c.boundWidth).U16(c.boundHeight);
  w.I32(c.offsetX).I32(c.offsetY).U32(0);
  return w.bytes;
}

// A chip data file; resources is the already written resource section after its count.
std::vector<uint8_t> ChipFile(uint32_t version, const std::vector<Chip>& chips, uint32_t resourceCount,
                              const std::vector<uint8_t>& resources, uint32_t recordSize = 56,
                              const std::vector<uint8_t>& skipped = {}) {
  // With an empty skipped block the chip count is at byte 12, the record size at 16 and the first
  // record at 20. Tests that patch bytes by index rely on these positions, so a change here has to
  // be carried over to them.
  testsupport::ByteWriter w;
  w.U32(kChipFileMagic).U32(version).U32(static_cast<uint32_t>(skipped.size()));
  w.Bytes(skipped.data(), skipped.size());
  w.U32(static_cast<uint32_t>(chips.size())).U32(recordSize);
  for (const Chip& c : chips) {
    std::vector<uint8_t> record = Record(c);
    record.resize(recordSize, 0xEE);  // bytes past 56 are not read
    w.Bytes(record.data(), record.size());
    // The end offset counts from the start of the file, header and skipped block included, and
    // points just behind the attached record; the added 4 is the offset field itself. For a first
    // chip with nothing skipped or attached, 76 bytes are written so far and the value is 80.
    w.U32(static_cast<uint32_t>(w.bytes.size() + 4 + c.attachedRecord.size()));
    w.Bytes(c.attachedRecord.data(), c.attachedRecord.size());
  }
  w.U32(resourceCount);
  w.Bytes(resources.data(), resources.size());
  return w.bytes;
}

// A version-2 resource entry: the class tag, then the record.
std::vector<uint8_t> TextureEntry(uint32_t id, const std::string& path) {
  TextureResourceInfo info;
  info.resourceID = id;
  info.stFilePath = path;
  CMemoryWriter writer;
  EXPECT_TRUE(WriteClassTag(&writer, info.GetBinder()));
  EXPECT_TRUE(info.Save(&writer));
  return writer.Bytes();
}

std::vector<uint8_t> Version1Entry(uint32_t id, const std::string& path) {
  return testsupport::ByteWriter().U32(id).U32(static_cast<uint32_t>(path.size())).Str(path).bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads the 12 header bytes and steps over the skipped block first, because Load expects the
// reader at the chip count and takes the version as an argument. The magic is read but not
// compared, so false means a header or skipped block cut short, or a refusal by Load.
bool LoadBytes(const std::vector<uint8_t>& bytes, CChipData& data) {
  CMemoryReader reader(bytes);
  uint32_t magic, version, skip;
  if (!ReadU32(reader, magic) || !ReadU32(reader, version) || !ReadU32(reader, skip) || !Skip(reader, skip))
    return false;
  return data.Load(&reader, static_cast<int>(version));
}

TEST(ChipData, RecordsOfEveryVersion) {
  Chip a{.id = 7, .texture = 3, .left = 16, .top = 32, .width = 16, .height = 8, .flag0 = 5, .flag1 = -1,
         .visible = 1, .boundType = 2, .boundLeft = 1, .boundTop = 2, .boundWidth = 3, .boundHeight = 4,
         .offsetX = -4, .offsetY = 9};
  CChipData v2;
  ASSERT_TRUE(LoadBytes(ChipFile(2, {a}, 1, TextureEntry(3, "tiles/a.png"), 56, {1, 2, 3}), v2));
  ASSERT_EQ(v2.chips.size(), 1u);
  const ChipInfo& c = v2.chips.at(7);
  EXPECT_EQ(c.textureID, 3);
  EXPECT_EQ(c.left, 16);
  EXPECT_EQ(c.height, 8);
  EXPECT_EQ(c.flag1, -1);
  EXPECT_EQ(c.boundType, 2);
  EXPECT_EQ(c.boundHeight, 4);
  EXPECT_EQ(c.drawOffsetX, -4);
  EXPECT_EQ(c.drawOffsetY, 9);
  ASSERT_EQ(v2.resources.size(), 1u);
  EXPECT_NE(dynamic_cast<TextureResourceInfo*>(v2.resources[0].get()), nullptr);
  EXPECT_EQ(v2.resources[0]->resourceID, 3u);
  EXPECT_EQ(v2.resourceFlags, std::vector<bool>{false});

  // Version 1: bounds become (0, 0, width, height); resources are bare texture paths.
  CChipData v1;
  ASSERT_TRUE(LoadBytes(ChipFile(1, {a}, 2, Concat(Version1Entry(3, "a\\b.png"), Version1Entry(4, "c"))), v1));
  const ChipInfo& d = v1.chips.at(7);
  // The record still carries the bounds 1, 2, 3, 4, so these numbers show them being replaced by
  // the chip's own size. boundType is taken from the record in both versions.
  EXPECT_EQ(d.boundLeft, 0);
  EXPECT_EQ(d.boundTop, 0);
  EXPECT_EQ(d.boundWidth, 16);
  EXPECT_EQ(d.boundHeight, 8);
  EXPECT_EQ(d.boundType, 2);
  ASSERT_EQ(v1.resources.size(), 2u);
  EXPECT_EQ(v1.resources[0]->stFilePath, "a\\b.png");
  EXPECT_EQ(v1.resources[1]->resourceID, 4u);

  // Short records leave the rest zero.
  CChipData shortRecords;
  // Forty bytes end right after boundTop, which takes bytes 38 and 39. The later values of the
  // chip, such as boundWidth 3 and offsetY 9, never reach the file.
  ASSERT_TRUE(LoadBytes(ChipFile(2, {a}, 0, {}, 40), shortRecords));
  const ChipInfo& e = shortRecords.chips.at(7);
  EXPECT_EQ(e.boundTop, 2);
  EXPECT_EQ(e.boundWidth, 0);
  EXPECT_EQ(e.boundHeight, 0);
  EXPECT_EQ(e.drawOffsetX, 0);
  EXPECT_EQ(e.drawOffsetY, 0);
}

TEST(ChipData, UnknownAttachedObjectsAreSkippedAndFirstIdWins) {
  // The five attached bytes cannot be interpreted without a class, so the loader has to use the
  // end offset to find the next chip. Without that jump, chip 2 would be read from the wrong
  // position.
  Chip attached{.id = 1, .texture = 0, .left = 0, .top = 0, .width = 1, .height = 1, .attachedHash = 0xDEADBEEF,
                .attached = 1, .attachedRecord = {9, 9, 9, 9, 9}};
  Chip next{.id = 2, .texture = 5, .left = 4, .top = 4, .width = 2, .height = 2};
  Chip duplicate{.id = 2, .texture = 6, .left = 8, .top = 8, .width = 2, .height = 2};
  CChipData data;
  ASSERT_TRUE(LoadBytes(ChipFile(2, {attached, next, duplicate}, 0, {}), data));
  ASSERT_EQ(data.chips.size(), 2u);
  EXPECT_EQ(data.chips.at(1).attached, nullptr);
  EXPECT_EQ(data.chips.at(2).textureID, 5);
  EXPECT_EQ(data.chips.at(2).left, 4);

  // An attached object of a known class is created from its record and kept with the chip.
  const std::vector<uint8_t> entry = TextureEntry(4, "x.png");
  // The first four bytes of a resource entry are its class tag, lowest byte first. A chip carries
  // that tag in attachedHash instead, so its attached record starts at byte 4 of the entry. The
  // cast keeps the shift of the top byte unsigned.
  const uint32_t hash = entry[0] | entry[1] << 8 | entry[2] << 16 | uint32_t(entry[3]) << 24;
  Chip known{.id = 1, .texture = 0, .left = 0, .top = 0, .width = 1, .height = 1, .attachedHash = hash,
             .attached = 1, .attachedRecord = std::vector<uint8_t>(entry.begin() + 4, entry.end())};
  CChipData withObject;
  ASSERT_TRUE(LoadBytes(ChipFile(2, {known, next}, 0, {}), withObject));
  auto* object = dynamic_cast<TextureResourceInfo*>(withObject.chips.at(1).attached);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->resourceID, 4u);
  EXPECT_EQ(withObject.chips.at(2).textureID, 5);
}

TEST(ChipData, TruncatedAndDamagedFilesAreRefused) {
  Chip a{.id = 1, .texture = 3, .left = 0, .top = 0, .width = 8, .height = 8};
  const std::vector<uint8_t> good = ChipFile(2, {a, a}, 1, TextureEntry(3, "t.png"));
  CChipData whole;
  ASSERT_TRUE(LoadBytes(good, whole));
  // Shorter cuts would already fail in LoadBytes at the header and say nothing about Load.
  for (size_t cut = 12; cut < good.size(); ++cut) {
    CChipData data;
    EXPECT_FALSE(LoadBytes(std::vector<uint8_t>(good.begin(), good.begin() + cut), data)) << "cut at " << cut;
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> hugeCount = ChipFile(2, {}, 0, {});
  hugeCount[12] = hugeCount[13] = hugeCount[14] = hugeCount[15] = 0xFF;
  const Case cases[] = {
      {"huge chip count", hugeCount},
      {"unknown resource class", ChipFile(2, {}, 1, testsupport::ByteWriter().U32(0x12345678).bytes)},
      {"huge resource count", ChipFile(2, {}, 0xFFFFFFFF, {})},
      {"version-1 path longer than the file", ChipFile(1, {}, 1, testsupport::ByteWriter().U32(1).U32(999).bytes)},
      {"end offset beyond the file",
       ChipFile(2, {Chip{.id = 1, .texture = 0, .left = 0, .top = 0, .width = 1, .height = 1, .attachedHash = 1,
                         .attached = 1}},
                0, {})},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    if (std::string(c.what) == "end offset beyond the file") {
      // the end offset follows the first 56-byte record
      bytes[12 + 8 + 56] = 0xFF, bytes[12 + 8 + 57] = 0xFF, bytes[12 + 8 + 58] = 0xFF;
    }
    CChipData data;
    EXPECT_FALSE(LoadBytes(bytes, data)) << c.what;
  }
  // An unknown attached record whose end lies before it would read the same chip again for
  // every one of a huge chip count: refused at once instead.
  std::vector<uint8_t> backwards = ChipFile(
      2, {Chip{.id = 1, .texture = 0, .left = 0, .top = 0, .width = 1, .height = 1, .attachedHash = 1, .attached = 1}}, 0, {});
  // The count becomes 0x7FFFFFFF and the end offset 20, the start of the very record it follows.
  // Obeying it would parse the same 60 bytes about two billion times.
  backwards[12] = backwards[13] = backwards[14] = 0xFF, backwards[15] = 0x7F;
  backwards[12 + 8 + 56] = 20, backwards[12 + 8 + 57] = backwards[12 + 8 + 58] = backwards[12 + 8 + 59] = 0;
  CChipData looping;
  EXPECT_FALSE(LoadBytes(backwards, looping));
  CChipData versionThree;
  EXPECT_FALSE(versionThree.Load(nullptr, 2));
  CMemoryReader empty(good.data(), 0);
  EXPECT_FALSE(versionThree.Load(&empty, 3));
}

// Runs the chip resource on real files in a temporary folder. The program device is started once
// for the suite and stopped after its last test, while the converted-assets switch is turned off
// before each test, so no test depends on how another left it.
class ChipResourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(testsupport::StartProgramDevice(true), nullptr); }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }
  void SetUp() override { SetUseConvertedAssets(false); }
  TempFolder folder;
};

TEST_F(ChipResourceTest, LoadsChipDataAndKeepsTheOldOnFailure) {
  Chip a{.id = 4, .texture = 1, .left = 0, .top = 0, .width = 2, .height = 2};
  folder.Write("map.chp", ChipFile(1, {a}, 2, Concat(Version1Entry(1, folder.Path("tiles.png")), Version1Entry(2, "gone"))));
  folder.Write("tiles.png", rendertest::MakePng(2, 2, false, std::vector<uint32_t>(4, 0xFF00FF00)));
  // Eight bytes: four for the magic, 3 as a little-endian version, and nothing where the skip size
  // would follow.
  folder.Write("bad.chp", {0x32, 0x44, 0x4D, 0x43, 3, 0, 0, 0});

  CActResourceChip chip;
  EXPECT_FALSE(chip.LoadResource(folder.Path("").c_str()));  // no file name
  EXPECT_FALSE(chip.SetResourceFlag(1, true));
  EXPECT_EQ(chip.FindChip(4), nullptr);
  chip.stChipFile = "map.chp";
  EXPECT_TRUE(chip.LoadNeededResources(nullptr));  // no chip data yet
  ASSERT_TRUE(chip.LoadResource(folder.Path("").c_str()));
  EXPECT_EQ(chip.baseDirectory, folder.Path(""));
  // This second owner keeps the first data alive, so the comparison after the failed load is made
  // against a live object and not an address that could have been reused.
  std::shared_ptr<CChipData> first = chip.chipData;
  chip.stChipFile = "bad.chp";
  EXPECT_FALSE(chip.LoadResource(folder.Path("").c_str()));
  EXPECT_EQ(chip.chipData, first);
  ASSERT_NE(chip.FindChip(4), nullptr);
  EXPECT_EQ(chip.FindChip(5), nullptr);

  // Nothing flagged: nothing loads.
  auto* tiles = dynamic_cast<TextureResourceInfo*>(chip.FindResource(1).get());
  ASSERT_NE(tiles, nullptr);
  EXPECT_EQ(chip.FindResource(3), nullptr);
  EXPECT_TRUE(chip.LoadNeededResources(nullptr));
  EXPECT_TRUE(tiles->texture.IsNull());
  EXPECT_EQ(tiles->GetWidth(), 256);

  ASSERT_TRUE(chip.SetResourceFlag(1, true));
  EXPECT_TRUE(chip.LoadNeededResources(nullptr));
  ASSERT_FALSE(tiles->texture.IsNull());
  EXPECT_EQ(tiles->GetWidth(), 2);
  // The path in the file was already a full one, and loading leaves it as it was.
  EXPECT_EQ(tiles->stFilePath, folder.Path("tiles.png"));
  const Handle loaded = tiles->texture;
  EXPECT_TRUE(tiles->LoadFile(folder.Path("").c_str(), false));  // already loaded: kept
  EXPECT_EQ(tiles->texture, loaded);

  // Resource 1 is flagged and loaded by now, so the false result comes from resource 2 alone.
  chip.SetResourceFlag(2, true);  // a file that does not exist
  EXPECT_FALSE(chip.LoadNeededResources(nullptr));

  // A clone shares the chip data.
  std::unique_ptr<CActResource> clone(chip.Clone());
  EXPECT_EQ(static_cast<CActResourceChip*>(clone.get())->chipData, chip.chipData);
}

TEST_F(ChipResourceTest, ChipFlagBits) {
  Chip a{.id = 1, .texture = 0, .left = 0, .top = 0, .width = 1, .height = 1};
  folder.Write("m.chp", ChipFile(2, {a}, 0, {}));
  CActResourceChip chip;
  chip.stChipFile = "m.chp";
  EXPECT_FALSE(chip.SetChipFlag(1, 0, true));  // no chip data
  ASSERT_TRUE(chip.LoadResource(folder.Path("").c_str()));
  ChipInfo* info = chip.FindChip(1);
  // The rows run in order on one chip and list both words as they stand after the row, so they
  // cannot be reordered freely. Bits 0 to 31 go to flag0 and 32 to 63 to flag1: bit 40 is 1 << 8 =
  // 0x100 in flag1, and bit 31 is the sign bit of flag0. Bits 64 and -1 and the missing chip 2 are
  // refused and leave both words alone.
  struct Case {
    int32_t chipID, bit;
    bool on, result;
    int32_t flag0, flag1;
  } cases[] = {
      {1, 0, true, true, 1, 0},       {1, 40, true, true, 1, 0x100},  {1, 31, true, true, INT32_MIN | 1, 0x100},
      {1, 64, true, false, INT32_MIN | 1, 0x100}, {1, -1, true, false, INT32_MIN | 1, 0x100},
      {2, 3, true, false, INT32_MIN | 1, 0x100},  {1, 0, false, true, INT32_MIN, 0x100},
      {1, 40, false, true, INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chip.SetChipFlag(c.chipID, c.bit, c.on), c.result) << c.bit;
    EXPECT_EQ(info->flag0, c.flag0) << c.bit;
    EXPECT_EQ(info->flag1, c.flag1) << c.bit;
  }
}

TEST_F(ChipResourceTest, ScriptFacesReachTheChipRecords) {
  Chip a{.id = 3, .texture = 9, .left = 16, .top = 0, .width = 8, .height = 8, .boundType = 2};
  folder.Write("s.chp", ChipFile(2, {a}, 0, {}));
  CActResourceChip chip;
  chip.stName = "chips";
  chip.resourceID = 12;
  chip.stChipFile = "s.chp";
  ASSERT_TRUE(chip.LoadResource(folder.Path("").c_str()));
  ScriptVM vm;
  // With a null name the instance appears under stName, which is why the scripts below say chips.
  ASSERT_EQ(chip.SetInstance(vm.Root(), nullptr), 0);
  EXPECT_EQ(vm.Int("chips.resourceID"), 12);
  EXPECT_EQ(vm.Int("chips.GetChipInfo(3).resourceID"), 9);
  EXPECT_EQ(vm.Int("chips.GetChipInfo(3).boundType"), 2);
  EXPECT_EQ(vm.Int("chips.SetChipFlag(3, 33, true) ? 1 : 0"), 1);
  EXPECT_EQ(vm.Int("chips.SetChipFlag(3, 64, true) ? 1 : 0"), 0);
  // Bit 33 is bit 1 of flag1, hence 2; the refused bit 64 added nothing.
  EXPECT_EQ(vm.Int("chips.GetChipInfo(3).flag1"), 2);
  // The instance is the record itself: writes change the chip.
  EXPECT_TRUE(vm.Run("local c = chips.GetChipInfo(3); c.left = 40; c.width = -2; c.visible = 0;"));
  const ChipInfo* info = chip.FindChip(3);
  EXPECT_EQ(info->left, 40);
  EXPECT_EQ(info->width, -2);
  EXPECT_EQ(info->visible, 0);
  // A missing chip gives an instance that refers to nothing: it reads null and never crashes.
  platform::ScopedMessageBoxRecorder boxes;
  EXPECT_EQ(vm.Int("chips.GetChipInfo(4).left == null ? 1 : 0"), 1);
  vm.Run("chips.GetChipInfo(4).left = 1;");
}

}  // namespace
