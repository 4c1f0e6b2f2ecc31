/*
 * Assembles small take files byte by byte and checks what CTake makes of them: names, lengths, key
 * blocks, tree comparison and the refusal of broken input. TakeFile supplies a valid file that the
 * tests read whole, cut short or alter, mostly through ReadTake.
 */
#include <gtest/gtest.h>

#include "mesh/take.h"
#include "mesh_test_support.h"

namespace {

using namespace meshtest;
using NamespaceProperty::CMemoryReader;

// Writes equal frame and value counts. The x of each value is its index, so a test can tell which
// key a value came from.
void VectorBlock(ByteWriter& w, std::initializer_list<int32_t> frames) {
  w.U32(uint32_t(frames.size()));
  for (int32_t f : frames) w.I32(f);
  w.U32(uint32_t(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) w.F32(float(i)).F32(1).F32(2);
}
void QuaternionBlock(ByteWriter& w) { w.U32(1).I32(3).U32(1).F32(0).F32(0).F32(0).F32(1); }

// A node with keys for every take, and its children given by a callback.
void Node(ByteWriter& w, const std::string& name, uint32_t takes, bool keys, std::initializer_list<std::string> children) {
  // The key blocks follow one another for each take without a count, so takes has to equal the
  // take count in the file's header.
  w.PrefixedString(name).U8(keys ? 1 : 0);
  if (keys)
    for (uint32_t t = 0; t < takes; ++t) {
      VectorBlock(w, {5, 10});
      QuaternionBlock(w);
      VectorBlock(w, {0});
    }
  w.U32(uint32_t(children.size()));
  // Children get keys even below a node without them, and have no children of their own.
  for (const std::string& child : children) Node(w, child, takes, true, {});
}

std::vector<uint8_t> TakeFile(std::initializer_list<std::string> children = {"hip", "leg"}) {
  ByteWriter w;
  w.U32(3);
  // "walk" appears twice on purpose, so three takes yield only two names in the index map.
  w.PrefixedString("walk").I32(0).PrefixedString("run").I32(1).PrefixedString("walk").I32(2);
  w.I32(30).I32(20).I32(10);
  Node(w, "root", 3, false, children);
  return w.bytes;
}

// Unread bytes count as a failure too, so a reader that stops early does not pass.
bool ReadTake(const std::vector<uint8_t>& bytes, CTake& take) {
  CMemoryReader reader(bytes);
  return take.Read(reader) && reader.Remaining() == 0;
}

TEST(TakeFile, NamesLengthsAndKeyBlocks) {
  CTake take;
  ASSERT_TRUE(ReadTake(TakeFile(), take));
  EXPECT_EQ(take.takeCount, 3u);
  EXPECT_EQ(take.takeLengths, (std::vector<int32_t>{30, 20, 10}));
  EXPECT_EQ(take.takeIndexByName.size(), 2u);
  EXPECT_EQ(take.takeIndexByName.at("walk"), 2);  // a repeated name keeps its last index
  EXPECT_EQ(take.takeIndexByName.at("run"), 1);
  EXPECT_EQ(take.root.hasKeys, 0);
  EXPECT_TRUE(take.root.translationKeys.empty());
  ASSERT_EQ(take.root.childCount, 2);
  const CTakeNode& hip = *take.root.firstChild;
  EXPECT_EQ(hip.name, "hip");
  ASSERT_EQ(hip.translationKeys.size(), 3u);
  // The file says 5 and 10. Reading sets the first frame to 0 and appends -1 as an end mark, and
  // the values gain a repeated last entry to match.
  EXPECT_EQ(hip.translationKeys[1].frames, (std::vector<int32_t>{0, 10, -1}));
  EXPECT_EQ(hip.translationKeys[1].values.at(2).x, 1);  // the last value repeated
  // One key in the file and the repeated one.
  EXPECT_EQ(hip.rotationKeys[2].values.size(), 2u);
  EXPECT_EQ(hip.rotationKeys[2].values[1].w, 1);
  // The count stays at the single key the file held.
  EXPECT_EQ(hip.scaleKeys[0].count, 1);
}

TEST(TakeFile, SameTreeComparesNamesAndOrderOnly) {
  CTake a, b, c, d;
  ASSERT_TRUE(ReadTake(TakeFile(), a));
  std::vector<uint8_t> otherKeys = TakeFile();
  // The file ends with leg's four-byte child count, so the sixth byte from the end lies in the
  // last float of its scale key. The tree is untouched.
  otherKeys[otherKeys.size() - 6] ^= 0x40;  // a scale value of the last node
  ASSERT_TRUE(ReadTake(otherKeys, b));
  ASSERT_TRUE(ReadTake(TakeFile({"leg", "hip"}), c));
  ASSERT_TRUE(ReadTake(TakeFile({"hip", "arm"}), d));
  EXPECT_TRUE(a.root.IsSameTree(b.root));
  EXPECT_FALSE(a.root.IsSameTree(c.root));
  EXPECT_FALSE(a.root.IsSameTree(d.root));
  CTake e;
  ASSERT_TRUE(ReadTake(TakeFile({"hip"}), e));
  EXPECT_FALSE(a.root.IsSameTree(e.root));
}

TEST(TakeFile, BrokenFilesAreRefused) {
  const std::vector<uint8_t> whole = TakeFile();
  // Every proper prefix is tried, down to the empty file, so each field is cut at some point.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    CTake take;
    EXPECT_FALSE(ReadTake(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), take)) << cut;
  }
  std::vector<uint8_t> huge = whole;
  huge[3] = 0x7F;  // take count
  CTake take;
  EXPECT_FALSE(ReadTake(huge, take));

  // A key block whose two counts differ.
  ByteWriter w;
  w.U32(1).PrefixedString("t").I32(0).I32(5).PrefixedString("n").U8(1);
  // Two frames but one value. The rest of the node is well formed, so the differing counts are the
  // reason for the refusal.
  w.U32(2).I32(0).I32(5).U32(1).F32(0).F32(0).F32(0);
  QuaternionBlock(w);
  VectorBlock(w, {0});
  w.U32(0);
  CTake mismatched;
  EXPECT_FALSE(ReadTake(w.bytes, mismatched));
}

// Damage may hit a key value and leave the file readable, so the test asks only that each read
// returns and that at least one of the 400 copies is refused.
TEST(TakeFile, RandomlyDamagedFilesReadToAResult) {
  const int accepted = CountAcceptedDamaged(TakeFile(), 0, 400, [](const std::vector<uint8_t>& damaged) {
    CTake take;
    return ReadTake(damaged, take);
  });
  EXPECT_LT(accepted, 400);
}

// The path is relative to the game folder. A missing file and a null name both return false.
TEST(TakeFile, LoadFileFromTheGameFolder) {
  GameFolder folder;
  folder.Write("data/motion/a.tak", TakeFile());
  CTake take;
  EXPECT_TRUE(CTake::LoadFile("data/motion/a.tak", &take));
  EXPECT_EQ(take.root.childCount, 2);
  EXPECT_FALSE(CTake::LoadFile("data/motion/none.tak", &take));
  EXPECT_FALSE(CTake::LoadFile(nullptr, &take));
}

}  // namespace
