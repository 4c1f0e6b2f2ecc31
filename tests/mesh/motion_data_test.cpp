/*
 * Builds motion files in memory for versions 7 to 16 and checks that MotionData reads them into
 * the expected fields, fills in what older versions lack, saves them unchanged and refuses bad
 * input. MotionFile lays out the bytes from a FrameSpec with the help of Entries and Sphere, and
 * ReadMotion parses them and demands that nothing is left over. The fields carry no tags, so the
 * order of writes in MotionFile has to match the order of reads in MotionData exactly. The damage
 * tests start from the same bytes and change, cut or overwrite them after the version number.
 */
#include <gtest/gtest.h>

#include "mesh/motion_data.h"
#include "mesh_test_support.h"

namespace {

using namespace meshtest;
using NamespaceProperty::CMemoryReader;

// List lengths and volume type of the single key that MotionFile writes. Type 1 is a sphere and
// type 2 a box; type 3 serves as the one that reading must refuse.
struct FrameSpec {
  uint32_t flags = 3;
  uint32_t values = 2;
  uint32_t functions = 1;
  uint32_t volumeType = 1;
};

// Writes a list with one entry. The numbers 1, 2 and 3 come back as part, index and flag; they
// differ so that swapped fields show up in the test.
void Entries(ByteWriter& w, int v, const std::string& name) {
  w.U32(1).PrefixedString(name);
  if (v >= 14) w.I32(1).I32(2);
  if (v >= 15) w.I32(3);
}

// Writes a box as well when type is 2: sixteen floats 0 to 15, so that matrix[15] reads back as
// 15. Another type gets the sphere's four floats, which lets a type 3 record be written too.
void Sphere(ByteWriter& w, uint32_t type = 1) {
  w.U32(type).PrefixedString("head");
  if (type == 2) {
    for (int i = 0; i < 16; ++i) w.F32(float(i));
  } else {
    w.F32(1).F32(2).F32(3).F32(0.5f);
  }
}

// Writes a whole file with one motion, one take and one key. The version conditions here are the
// layout under test, so a changed threshold needs the same change in the expectations of
// FieldsByVersion.
std::vector<uint8_t> MotionFile(int v, const FrameSpec& f = {}, uint8_t lead = 1) {
  ByteWriter w;
  w.I32(v);
  Entries(w, v, "body.tak");
  w.U32(1).PrefixedString("figure.nut");
  Entries(w, v, "body.msh");
  w.U32(1);
  Sphere(w);
  w.U32(1);
  Sphere(w, 2);
  w.U32(1);  // one motion
  w.PrefixedString("walk").I32(42).U32(1);
  w.PrefixedString("take0").U8(lead);
  if (v > 7) w.U8(0);
  w.U8(0).PrefixedString("hip").U8(1).I32(6);
  // Take-over 1 and hand-over 0 are the reverse of what older versions end up with, so the test
  // can tell stored switches from derived ones.
  if (v >= 11) w.U8(1).U8(0);
  w.U32(1);  // one key
  w.I32(0).I32(20).U32(1);
  Sphere(w, f.volumeType);
  w.U32(f.flags);
  for (uint32_t i = 0; i < f.flags; ++i) w.U8(i % 2);
  w.U32(f.values);
  for (uint32_t i = 0; i < f.values; ++i) w.I32(int32_t(i + 100));
  if (v >= 12) {
    w.U32(f.functions);
    for (uint32_t i = 0; i < f.functions; ++i) w.PrefixedString("OnHit");
  }
  if (v > 8) w.I32(9);
  if (v > 12) w.I32(13);
  if (v >= 16) {
    // Only the first element is set, to 2, so a matrix that was read differs from the default,
    // whose _11 is 1.
    for (int i = 0; i < 16; ++i) w.F32(i == 0 ? 2.0f : 0.0f);
  }
  if (v >= 10) w.PrefixedString("linked.dat");
  return w.bytes;
}

// The version is read first because MotionData::Read takes it as an argument. Requiring zero
// remaining bytes catches a reader that skips a field at the end of the file, which would
// otherwise pass unnoticed.
bool ReadMotion(const std::vector<uint8_t>& bytes, MotionData& data) {
  CMemoryReader reader(bytes);
  int32_t v;
  return NamespaceProperty::ReadI32(reader, v) && data.Read(reader, v) && reader.Remaining() == 0;
}

// Runs each version on both sides of every threshold. Below a threshold the field has to keep its
// default: motionValue0, for example, is -1 in version 8 and 9 from version 9 on.
TEST(MotionDataFile, FieldsByVersion) {
  for (int v = 7; v <= 16; ++v) {
    SCOPED_TRACE(v);
    MotionData data;
    ASSERT_TRUE(ReadMotion(MotionFile(v), data));
    ASSERT_EQ(data.takeList.size(), 1u);
    EXPECT_EQ(data.takeList[0].fileName, "body.tak");
    EXPECT_EQ(data.meshList[0].part, v >= 14 ? 1 : 0);
    EXPECT_EQ(data.meshList[0].index, v >= 14 ? 2 : 0);
    EXPECT_EQ(data.meshList[0].flag, v >= 15 ? 3 : 0);
    EXPECT_EQ(data.scriptFiles, (std::vector<std::string>{"figure.nut"}));
    ASSERT_EQ(data.collisionVolumes.size(), 1u);
    EXPECT_EQ(data.collisionVolumes[0]->GetType(), CBounding::kSphere);
    EXPECT_EQ(static_cast<CBoundingSphere&>(*data.collisionVolumes[0]).radius, 0.5f);
    ASSERT_EQ(data.secondaryVolumes.size(), 1u);
    EXPECT_EQ(static_cast<CBoundingBox&>(*data.secondaryVolumes[0]).matrix[15], 15.0f);
    EXPECT_EQ(data.linkedFile, v >= 10 ? "linked.dat" : "");
    ASSERT_EQ(data.motions.size(), 1u);
    const MotionRecord& motion = *data.motions[0];
    EXPECT_EQ(motion.id, 42);
    EXPECT_EQ(motion.takeNames, (std::vector<std::string>{"take0"}));
    const MotionTakeEntry& take = motion.takes.at(0);
    EXPECT_EQ(take.baseNodeName, "hip");
    EXPECT_EQ(take.loop, 1);
    EXPECT_EQ(take.blendFrames, 6);
    // Older files derive the hand-over switch from the lead switches.
    EXPECT_EQ(take.takeOverSwitch, v >= 11 ? 1 : 0);
    EXPECT_EQ(take.handOverSwitch, v >= 11 ? 0 : 1);
    EXPECT_EQ(motion.motionValue0, v > 8 ? 9 : -1);
    EXPECT_EQ(motion.motionValue1, v > 12 ? 13 : 0);
    EXPECT_EQ(motion.motionMatrix._11, v >= 16 ? 2.0f : 1.0f);
    ASSERT_EQ(motion.keys.at(0).size(), 1u);
    const MotionFrameEntry& key = *motion.keys[0][0];
    EXPECT_EQ(key.endFrame, 20);
    EXPECT_EQ(key.values, (std::vector<int32_t>{100, 101}));
    // Files below version 12 store no names, and the key then has one empty name, as many as a new
    // MotionFrameEntry has.
    EXPECT_EQ(key.functionNames, v >= 12 ? std::vector<std::string>{"OnHit"} : std::vector<std::string>{""});
  }
}

TEST(MotionDataFile, SavedFilesReadBackByteForByte) {
  FrameSpec f;
  // A shorter list is padded to fifteen on reading, so with the default three flags the loaded key
  // would hold more than the file does.
  f.flags = 15;
  const std::vector<uint8_t> file = MotionFile(16, f);
  MotionData data;
  ASSERT_TRUE(ReadMotion(file, data));
  NamespaceProperty::CMemoryWriter writer;
  ASSERT_TRUE(data.Save(writer));
  EXPECT_EQ(writer.Bytes(), file);
}

TEST(MotionDataFile, FlagsArePaddedToFifteen) {
  // The lengths lie below, at and above fifteen. Three stored flags read as 0, 1, 0 and twelve
  // zeros, while twenty stay twenty.
  for (uint32_t stored : {0u, 3u, 15u, 20u}) {
    FrameSpec f;
    f.flags = stored;
    MotionData data;
    ASSERT_TRUE(ReadMotion(MotionFile(16, f), data));
    const auto& flags = data.motions[0]->keys[0][0]->flags;
    ASSERT_EQ(flags.size(), std::max<size_t>(stored, 15)) << stored;
    for (size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i], i < stored && i % 2 == 1) << stored << " " << i;
  }
  // Values and function names are exactly those stored, also when fewer than two values.
  FrameSpec few;
  // A new entry starts with 18 values, so an empty list here shows that reading replaces the
  // defaults instead of adding to them.
  few.values = 0;
  few.functions = 2;
  MotionData data;
  ASSERT_TRUE(ReadMotion(MotionFile(12, few), data));
  EXPECT_TRUE(data.motions[0]->keys[0][0]->values.empty());
  EXPECT_EQ(data.motions[0]->keys[0][0]->functionNames.size(), 2u);
  MotionFrameEntry fresh;
  EXPECT_EQ(fresh.flags.size(), 15u);
  EXPECT_EQ(fresh.values.size(), 18u);
  EXPECT_EQ(fresh.functionNames.size(), 1u);
}

TEST(MotionDataFile, LoadFileRefusesOtherVersionsAndBadVolumes) {
  GameFolder folder;
  // Despite its name, m6.dat holds version 7, the lowest that loads; m16.dat holds the highest.
  folder.Write("data/m6.dat", MotionFile(7)), folder.Write("data/m16.dat", MotionFile(16));
  std::vector<uint8_t> v6 = MotionFile(7), v17 = MotionFile(16);
  // The first byte is the low byte of the version number, so only the version changes and the rest
  // of the file stays readable.
  v6[0] = 6, v17[0] = 17;
  folder.Write("data/v6.dat", v6), folder.Write("data/v17.dat", v17);
  MotionData data;
  EXPECT_TRUE(data.LoadFile("data/m6.dat"));
  EXPECT_TRUE(data.LoadFile("data/m16.dat"));
  EXPECT_EQ(data.motions.size(), 1u);  // the motion list is emptied before it is read again
  EXPECT_FALSE(data.LoadFile("data/v6.dat"));
  EXPECT_FALSE(data.LoadFile("data/v17.dat"));
  EXPECT_FALSE(data.LoadFile(nullptr));
  EXPECT_FALSE(data.LoadFile("data/none.dat"));

  FrameSpec type3;
  type3.volumeType = 3;
  MotionData bad;
  EXPECT_FALSE(ReadMotion(MotionFile(16, type3), bad));
  // What was read before the failure stays.
  EXPECT_EQ(bad.collisionVolumes.size(), 1u);
  // The bad volume sits in the key of the first motion, which is already in the list when its
  // reading fails.
  EXPECT_EQ(bad.motions.size(), 1u);
}

TEST(MotionDataFile, TruncatedFilesFail) {
  const std::vector<uint8_t> whole = MotionFile(16);
  // Starts at 4 so that the version is complete and the failure comes from the body. The full
  // length is left out because it is the one that succeeds.
  for (size_t cut = 4; cut < whole.size(); ++cut) {
    MotionData data;
    EXPECT_FALSE(ReadMotion(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), data)) << cut;
  }
  std::vector<uint8_t> huge = whole;
  // Bytes 4 to 7 hold the count, so setting the top one turns 1 into 0x7F000001, far more entries
  // than the file can hold.
  huge[7] = 0x7F;  // the take list count
  MotionData data;
  EXPECT_FALSE(ReadMotion(huge, data));
}

TEST(MotionDataFile, RandomlyDamagedFilesReadToAResult) {
  // The first four bytes are kept so that each round reads as version 16. Some damage only alters
  // a number and is still accepted, so the test asks for an end to every read and at least one
  // refusal.
  const int accepted = CountAcceptedDamaged(MotionFile(16), 4, 400, [](const std::vector<uint8_t>& damaged) {
    MotionData data;
    return ReadMotion(damaged, data);
  });
  EXPECT_LT(accepted, 400);
}

TEST(HitVolume, RecordVersionsAndRoundTrip) {
  CBoundingSphere sphere;
  sphere.name = "hand";
  sphere.x = 1, sphere.radius = 4;
  NamespaceProperty::CMemoryWriter out;
  ASSERT_TRUE(sphere.Write(&out));
  for (int version : {0, 1, 16, 17}) {
    // Each version gets a fresh reader, since reading moves the position forward.
    CMemoryReader reader(out.Bytes());
    CBoundingSphere back;
    EXPECT_EQ(back.Read(&reader, version), version >= 1 && version <= 16) << version;
  }
  CMemoryReader reader(out.Bytes());
  CBoundingSphere back;
  ASSERT_TRUE(back.Read(&reader, 16));
  EXPECT_EQ(back.name, "hand");
  EXPECT_EQ(back.radius, 4);
  // Clone hands over a new object that the caller has to delete.
  std::unique_ptr<CBounding> copy(back.Clone());
  EXPECT_EQ(static_cast<CBoundingSphere&>(*copy).x, 1);
  EXPECT_FALSE(back.Read(nullptr, 16));
}

}  // namespace
