/*
 * Checks how curves are read from and written to a byte stream and how their keys are found by
 * type. A stream holds the block count, then for each block a counted list of frames and a counted
 * list of values. Loading changes the data: the first frame becomes 0 and both lists gain a
 * closing entry, which count leaves out and Save does not write.
 */
#include <gtest/gtest.h>

#include "property/curve_element.h"
#include "support/byte_writer.h"

using namespace NamespaceProperty;
using testsupport::ByteWriter;

namespace {

TEST(CurveElement, FixUpsAfterReadingAndWritingBack) {
  ByteWriter w;
  w.U32(1);                                   // one block
  w.U32(3).I32(5).I32(10).I32(20);            // frames
  w.U32(3).F32(1.0f).F32(2.0f).F32(4.0f);     // values
  CurveElement<float> curve;
  CMemoryReader reader(w.bytes);
  ASSERT_TRUE(curve.Load(&reader, 7));  // the version is not looked at
  ASSERT_EQ(curve.blocks.size(), 1u);
  const TCurveKey<float>& block = curve.blocks.front();
  EXPECT_EQ(block.count, 3);
  // Frames 5, 10, 20 become 0, 10, 20 with -1 as the end mark, and the last value 4 is repeated,
  // so index 3 is valid in both lists.
  EXPECT_EQ(block.frames, (std::vector<int32_t>{0, 10, 20, -1}));
  EXPECT_EQ(block.values, (std::vector<float>{1.0f, 2.0f, 4.0f, 4.0f}));

  CMemoryWriter out;
  ASSERT_TRUE(curve.Save(&out));
  ByteWriter expected;
  expected.U32(1).U32(3).I32(0).I32(10).I32(20).U32(3).F32(1.0f).F32(2.0f).F32(4.0f);
  EXPECT_EQ(out.Bytes(), expected.bytes);
}

TEST(CurveElement, VectorAndQuaternionValues) {
  ByteWriter w;
  w.U32(1).U32(2).I32(0).I32(4).U32(2);
  w.F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(7).F32(8);
  CurveElement<D3DXQUATERNION> q;
  CMemoryReader reader(w.bytes);
  ASSERT_TRUE(q.Load(&reader, 1));
  // Index 2 is the repeated copy of the second quaternion, whose w is the eighth float.
  EXPECT_EQ(q.blocks.front().values[2].w, 8.0f);
  CurveElement<D3DXVECTOR3> v;
  CMemoryReader again(w.bytes);
  ASSERT_TRUE(v.Load(&again, 1));  // two 12-byte values; what follows belongs to the holder
  EXPECT_EQ(v.blocks.front().values[1].z, 6.0f);
  // The two vectors use 24 of the 32 value bytes.
  EXPECT_EQ(again.Remaining(), 8u);
}

TEST(CurveElement, GetKeys) {
  CurveElement<float> curve;
  // A non-null start shows that GetKeys clears the pointer itself. True with null means a known
  // type without blocks; false means a type the curve does not hold.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_TRUE(curve.GetKeys(typeid(TCurveKey<float>), &out));
  EXPECT_EQ(out, nullptr);  // no blocks
  curve.blocks.emplace_back();
  EXPECT_TRUE(curve.GetKeys(typeid(TCurveKey<float>), &out));
  EXPECT_EQ(out, &curve.blocks.front());
  EXPECT_TRUE(curve.GetKeys(typeid(CurveElement<float>::KeyList), &out));
  EXPECT_EQ(out, &curve.blocks);
  EXPECT_FALSE(curve.GetKeys(typeid(TCurveKey<D3DXVECTOR3>), &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(curve.GetKeys(typeid(TCurveKey<float>), nullptr));
  EXPECT_EQ(curve.GetBinder().GetTypeName(), ".?AV?$CurveElement@M@@");
}

TEST(CurveElement, BadBlocksFailTheRecord) {
  struct Case {
    const char* name;
    ByteWriter bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"no block count", ByteWriter{}});
  {
    ByteWriter w;
    w.U32(1).U32(0).U32(0);
    cases.push_back({"no keys", w});
  }
  {
    ByteWriter w;
    w.U32(1).U32(2).I32(0).I32(1).U32(3).F32(1).F32(2).F32(3);
    cases.push_back({"counts differ", w});
  }
  {
    ByteWriter w;
    // 0x40000000 keys of 4 bytes wrap to 0 in 32 bits, so a size check done in that width would
    // let this through.
    w.U32(1).U32(0x40000000).I32(0);
    cases.push_back({"count beyond the bytes", w});
  }
  {
    ByteWriter w;
    // A block takes at least 16 bytes, and 0x10000000 times 16 wraps to 0 in the same way.
    w.U32(0x10000000).U32(1).I32(0).U32(1).F32(1);
    cases.push_back({"block count beyond the bytes", w});
  }
  {
    ByteWriter w;
    w.U32(1).U32(2).I32(0).I32(1).U32(2).F32(1);
    cases.push_back({"truncated values", w});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurveElement<float> curve;
    CMemoryReader reader(c.bytes.bytes);
    EXPECT_FALSE(curve.Load(&reader, 1));
    // Nothing half read stays behind, even when the frames were read before the error.
    EXPECT_TRUE(curve.blocks.empty());
  }
  ByteWriter empty;
  // No blocks at all is a valid record, unlike a block without keys.
  empty.U32(0);
  CurveElement<float> curve;
  CMemoryReader reader(empty.bytes);
  EXPECT_TRUE(curve.Load(&reader, 1));
  EXPECT_TRUE(curve.blocks.empty());
}

TEST(CurveElement, ReadThroughItsTag) {
  ByteWriter w;
  w.U32(0x6A7DBAD8).U32(1).U32(1).I32(3).U32(1).F32(0.5f);
  CMemoryReader reader(w.bytes);
  ISerializable* object = CreateAndLoad(&reader, 1);
  auto* curve = QueryAs<CurveElement<float>>(object);
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->blocks.front().frames, (std::vector<int32_t>{0, -1}));
  object->Release();
}

}  // namespace
