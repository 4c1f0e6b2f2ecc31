/*
 * Builds records byte by byte and checks that the property tables read and write exactly those
 * bytes, also when a record's schema differs from the declared members. In the standard form a
 * flag byte comes first; if it is 1, a count follows with a name and a type code per entry; the
 * values come last. Reading a schema changes the read codes kept in the class's table, which all
 * its objects share, so a test that relies on the declared layout calls ResetReadCodes first,
 * directly or through SampleTable.
 */
#include <gtest/gtest.h>

#include "act/act_resource.h"
#include "act/act_time_line.h"
#include "act/resource_info.h"
#include "act/act_binders.h"
#include "layout2d/layout_binders.h"
#include "property/property_record.h"
#include "record_io.h"
#include "support/byte_writer.h"

using namespace NamespaceProperty;
using testsupport::ByteWriter;

namespace {

// The worked example: a time line with beginTime 0, timeLength 30, keyIndex 2.
ByteWriter TimeLineExample() {
  // The parts add up to 68 bytes: 5 for flag and count, then 17, 16 and 18 for the schema entries
  // (a 4-byte length, the name, a 4-byte type code), then 12 for the values. Schema and values
  // both follow name order, so keyIndex comes before timeLength.
  ByteWriter w;
  w.U8(1).U32(3);
  w.PrefixedString("beginTime").U32(0);
  w.PrefixedString("keyIndex").U32(0);
  w.PrefixedString("timeLength").U32(0);
  w.I32(0).I32(2).I32(30);
  return w;
}

TEST(PropertyRecord, TimeLineExampleRoundTripsByteForByte) {
  ByteWriter expected = TimeLineExample();
  ASSERT_EQ(expected.Size(), 68u);
  expected.U32(1).I32(7).I32(-8);  // the class's own part: one entry

  CActTimeLine line;
  line.timeLength = 30;
  line.keyIndex = 2;
  line.entries = {{7, -8}};
  EXPECT_EQ(SaveToBytes(line), expected.bytes);

  CActTimeLine back;
  // Starting from 99 shows that the stored 0 is really written into the member and not just left
  // there by the constructor.
  back.beginTime = 99;
  CMemoryReader reader(expected.bytes);
  ASSERT_TRUE(back.Load(&reader, 1));
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(back.beginTime, 0);
  EXPECT_EQ(back.timeLength, 30);
  EXPECT_EQ(back.keyIndex, 2);
  EXPECT_EQ(back.entries, line.entries);
  EXPECT_EQ(SaveToBytes(back), expected.bytes);
}

// A class of its own for the schema cases, so that they do not disturb the registered ones.
struct Sample {
  int32_t count = 5;
  float speed = 1.5f;
  bool enabled = true;
  std::string stName = "init";
  uint32_t mask = 7;
  char grade = 'c';
};
// One static table serves all the Sample tests, so a schema read in one would steer the next. Each
// call puts back the declared layout, while the flag keeps the declarations to the first call.
// Fetch the reference once per scenario: another call between two loads would drop the schema that
// the first load left behind.
TSchemaObject<Sample>& SampleTable() {
  static TSchemaObject<Sample> table;
  static bool declared = false;
  if (!declared) {
    table.AddProperty<int32_t>("count", KN_PROPERTY_OFFSET(Sample, count));
    table.AddProperty<float>("speed", KN_PROPERTY_OFFSET(Sample, speed));
    table.AddProperty<bool>("enabled", KN_PROPERTY_OFFSET(Sample, enabled));
    table.AddProperty<std::string>("stName", KN_PROPERTY_OFFSET(Sample, stName));
    table.AddProperty<uint32_t>("mask", KN_PROPERTY_OFFSET(Sample, mask));
    table.AddProperty<char>("grade", KN_PROPERTY_OFFSET(Sample, grade));
    declared = true;
  }
  table.ResetReadCodes();
  return table;
}

struct SchemaCase {
  const char* name;
  std::vector<uint8_t> record;  // standard form
  int version;
  bool loads;
  // Compared only when loads is true.
  Sample expected;
  // Checked after each successful load. In a failing case, 0 means that the reader's position is
  // not compared.
  size_t bytesLeft;
};

std::vector<SchemaCase> SchemaCases() {
  std::vector<SchemaCase> cases;
  {
    ByteWriter w;  // count 0: nothing read, every member keeps its value
    w.U8(1).U32(0).U8(0xAA);
    cases.push_back({"empty schema", w.bytes, 1, true, Sample{}, 1});
  }
  {
    ByteWriter w;  // "count" missing, "speed" present: count keeps its constructed value
    w.U8(1).U32(1).PrefixedString("speed").U32(1).F32(9.0f);
    Sample s;
    s.speed = 9.0f;
    cases.push_back({"missing", w.bytes, 1, true, s, 0});
  }
  {
    ByteWriter w;  // int stored as float: skipped; int stored as string: string skipped
    // Code 1 takes four bytes and code 3 a length with its text, yet neither value reaches count
    // or mask, because the stored type differs from the declared one. The width skipped comes from
    // the stored type, which keeps the reader in step with the values that follow.
    w.U8(1).U32(2).PrefixedString("count").U32(1).PrefixedString("mask").U32(3);
    w.F32(3.0f).PrefixedString("skipped text");
    cases.push_back({"retyped", w.bytes, 1, true, Sample{}, 0});
  }
  {
    ByteWriter w;  // undeclared names, each skipped by its stored width
    w.U8(1).U32(4).PrefixedString("aOld").U32(0).PrefixedString("bOld").U32(3);
    w.PrefixedString("count").U32(0).PrefixedString("zOld").U32(11);
    // In schema order: 1 for aOld, "xy" for bOld, 42 for count, and eight bytes for zOld, the
    // width of code 11. A wrong width for aOld or bOld would spoil count, and one for zOld would
    // leave bytes over or run short.
    w.I32(1).PrefixedString("xy").I32(42).U32(0).U32(0);
    Sample s;
    s.count = 42;
    cases.push_back({"unknown names", w.bytes, 1, true, s, 0});
  }
  {
    ByteWriter w;  // stored type 12: nothing to read for it
    // As count takes no bytes, the first value byte, 'z', already belongs to grade.
    w.U8(1).U32(2).PrefixedString("count").U32(12).PrefixedString("grade").U32(9).U8('z');
    Sample s;
    s.grade = 'z';
    cases.push_back({"code 12", w.bytes, 1, true, s, 0});
  }
  {
    ByteWriter w;  // type codes above 12 fail the read
    w.U8(1).U32(1).PrefixedString("count").U32(13).I32(1);
    cases.push_back({"code 13", w.bytes, 1, false, Sample{}, 0});
  }
  {
    ByteWriter w;  // version 2 fails before the flag is read
    w.U8(0);
    cases.push_back({"version 2", w.bytes, 2, false, Sample{}, 1});
  }
  {
    ByteWriter w;  // no schema, first of its class: the declared layout in name order
    // The bytes go count, enabled, grade, mask, speed, stName, while the expected Sample below is
    // initialised in member order.
    w.U8(0).I32(11).U8(0).U8('q').U32(0xFFFFFFFF).F32(2.5f).PrefixedString("nm");
    Sample s{11, 2.5f, false, "nm", 0xFFFFFFFF, 'q'};
    cases.push_back({"no schema", w.bytes, 1, true, s, 0});
  }
  {
    ByteWriter w;  // names and counts longer than the bytes left fail without allocating
    w.U8(1).U32(0x7FFFFFFF);
    cases.push_back({"huge count", w.bytes, 1, false, Sample{}, 0});
    ByteWriter n;
    // The name claims 0xFFFFFF00 bytes where five remain.
    n.U8(1).U32(1).U32(0xFFFFFF00).Str("count");
    cases.push_back({"huge name", n.bytes, 1, false, Sample{}, 0});
    ByteWriter s;
    s.U8(1).U32(1).PrefixedString("stName").U32(3).U32(1000).Str("abc");
    cases.push_back({"huge string", s.bytes, 1, false, Sample{}, 0});
    ByteWriter t;
    // The schema is complete, but the int has one of its four bytes.
    t.U8(1).U32(1).PrefixedString("count").U32(0).U8(1);
    cases.push_back({"truncated value", t.bytes, 1, false, Sample{}, 0});
  }
  return cases;
}

bool SameSample(const Sample& a, const Sample& b) {
  // Exact float comparison works because the values used, such as 1.5, 2.5 and 9.0, have exact
  // binary forms.
  return a.count == b.count && a.speed == b.speed && a.enabled == b.enabled && a.stName == b.stName &&
         a.mask == b.mask && a.grade == b.grade;
}

TEST(PropertyRecord, SchemaEvolutionCases) {
  for (const SchemaCase& c : SchemaCases()) {
    SCOPED_TRACE(c.name);
    // Fetched inside the loop so that each case starts from the declared layout; the "no schema"
    // case depends on it.
    auto& table = SampleTable();
    Sample object;
    CMemoryReader reader(c.record);
    EXPECT_EQ(LoadStandardRecord(table, &reader, c.version, &object), c.loads);
    if (c.loads) {
      EXPECT_TRUE(SameSample(object, c.expected));
      EXPECT_EQ(reader.Remaining(), c.bytesLeft);
    } else if (c.bytesLeft) {
      EXPECT_EQ(reader.Remaining(), c.bytesLeft);
    }
  }
}

TEST(PropertyRecord, PlaceholdersStayOutOfWrittenSchemasAndAreReused) {
  auto& table = SampleTable();
  ByteWriter w;
  // Sample has no member of this name, so the load enters a placeholder into the table and steps
  // over the value 5.
  w.U8(1).U32(1).PrefixedString("legacy").U32(0).I32(5);
  Sample object;
  CMemoryReader reader(w.bytes);
  ASSERT_TRUE(LoadStandardRecord(table, &reader, 1, &object));
  ASSERT_NE(table.Find("legacy"), nullptr);
  EXPECT_EQ(table.Find("legacy")->typeCode, kTypePlaceholder);
  const size_t size = table.properties.size();
  // There is no reset in between: the second load has to find the placeholder by its name, or the
  // table would grow with every old record read.
  CMemoryReader again(w.bytes);
  ASSERT_TRUE(LoadStandardRecord(table, &again, 1, &object));
  EXPECT_EQ(table.properties.size(), size);  // reused, not duplicated

  CMemoryWriter out;
  table.WriteSchema(&out);
  table.WriteProperties(&out, &object);
  // WriteSchema starts with the count and writes no flag byte. The six are the declared members,
  // without the placeholder.
  CMemoryReader written(out.Bytes());
  uint32_t count;
  ASSERT_TRUE(ReadU32(written, count));
  EXPECT_EQ(count, 6u);
  // Names are stored as plain text, so a search of the raw bytes would find the name if it had
  // been written.
  const std::string text(out.Bytes().begin(), out.Bytes().end());
  EXPECT_EQ(text.find("legacy"), std::string::npos);
}

TEST(PropertyRecord, ARecordWithoutSchemaUsesTheLastSchemaOfItsClass) {
  auto& table = SampleTable();
  ByteWriter first;  // stores only count and grade
  first.U8(1).U32(2).PrefixedString("count").U32(0).PrefixedString("grade").U32(9).I32(3).U8('a');
  ByteWriter second;
  // After the flag come an int and a char, as the first record's schema says. In the declared
  // layout 'b' would go to enabled and 0xEE to grade.
  second.U8(0).I32(4).U8('b').U8(0xEE);
  Sample a, b;
  CMemoryReader r1(first.bytes), r2(second.bytes);
  ASSERT_TRUE(LoadStandardRecord(table, &r1, 1, &a));
  ASSERT_TRUE(LoadStandardRecord(table, &r2, 1, &b));
  EXPECT_EQ(b.count, 4);
  EXPECT_EQ(b.grade, 'b');
  EXPECT_EQ(b.stName, "init");  // not in the last schema: not read
  EXPECT_EQ(r2.Remaining(), 1u);
}

TEST(PropertyRecord, EmptyStringAndBoolValues) {
  auto& table = SampleTable();
  Sample object;
  object.stName.clear();
  object.enabled = false;
  CMemoryWriter out;
  table.WriteProperties(&out, &object);
  // Name order: count, enabled, grade, mask, speed, stName.
  ByteWriter expected;
  // WriteProperties writes bare values, without flag or schema, and the empty string becomes a
  // zero length with nothing after it.
  expected.I32(5).U8(0).U8('c').U32(7).F32(1.5f).U32(0);
  EXPECT_EQ(out.Bytes(), expected.bytes);

  ByteWriter two;  // any byte but 0 reads as true
  two.U8(0).I32(5).U8(2).U8('c').U32(7).F32(1.5f).U32(0);
  CMemoryReader reader(two.bytes);
  ASSERT_TRUE(LoadStandardRecord(table, &reader, 1, &object));
  EXPECT_TRUE(object.enabled);
}

TEST(PropertyRecord, DerivedClassesReadWithTheirOwnTables) {
  auto& target = BinderOf<CActRenderTarget>();
  auto& texture = BinderOf<CActResource2D>();
  // Both tables begin with their declared read codes, so the difference seen at the end comes from
  // this one load.
  target.ResetReadCodes();
  texture.ResetReadCodes();
  ByteWriter w;  // a render target whose schema lacks image_width
  w.U8(1).U32(1).PrefixedString("image_height").U32(0).I32(64);
  CActRenderTarget rt;
  CMemoryReader reader(w.bytes);
  ASSERT_TRUE(rt.Load(&reader, 1));
  EXPECT_EQ(rt.image_width, 256);  // the constructor's value
  EXPECT_EQ(rt.image_height, 64);
  EXPECT_EQ(target.Find("image_width")->readCode, kReadNothing);
  EXPECT_EQ(texture.Find("image_width")->readCode, kTypeInt);  // the base class's table is untouched
  // The table outlives this test; without the reset, a later render target stored without a schema
  // would leave image_width unread.
  target.ResetReadCodes();
}

TEST(PropertyRecord, ResourceRecordPlaceholderThenNormalRecords) {
  auto& table = BinderOf<TextureResourceInfo>();
  ByteWriter first;
  // A resource record begins directly with the count. The undeclared format takes the int 1, which
  // is stepped over, and resourceID gets the 5.
  first.U32(2).PrefixedString("format").U32(0).PrefixedString("resourceID").U32(4).I32(1).U32(5);
  ByteWriter second;
  // If the placeholder left by the first record were still read, this record would be four bytes
  // short.
  second.U32(1).PrefixedString("resourceID").U32(4).U32(6);
  TextureResourceInfo a, b;
  CMemoryReader r1(first.bytes), r2(second.bytes);
  ASSERT_TRUE(a.Load(&r1, 1));
  ASSERT_NE(table.Find("format"), nullptr);
  ASSERT_TRUE(b.Load(&r2, 1));
  EXPECT_EQ(a.resourceID, 5u);
  EXPECT_EQ(b.resourceID, 6u);
  EXPECT_EQ(r2.Remaining(), 0u);
}

TEST(PropertyRecord, ResourceRecordsIgnoreTheVersionAndStoreFullPaths) {
  ByteWriter w;  // no flag: always a schema
  w.U32(2).PrefixedString("resourceID").U32(4).PrefixedString("stFilePath").U32(3);
  w.U32(9).PrefixedString("C:\\game\\data\\..\\tex\\a.png");
  for (int version : {1, 2}) {
    TextureResourceInfo info;
    CMemoryReader reader(w.bytes);
    ASSERT_TRUE(info.Load(&reader, version));
    EXPECT_EQ(info.resourceID, 9u);
    // Backslashes become slashes, and ".." removes the folder before it, here data.
    EXPECT_EQ(info.stFilePath, "C:/game/tex/a.png");
  }
  TextureResourceInfo relative;
  relative.stFilePath = "data\\tex\\b.png";
  CMemoryWriter out;
  // Save also changes the object: its relative path is replaced by the full one that goes into the
  // record.
  ASSERT_TRUE(relative.Save(&out));
  const std::string full = NormalizeResourcePath("data/tex/b.png");
  EXPECT_EQ(full.front(), '/');
  EXPECT_EQ(relative.stFilePath, full);
  CMemoryReader reader(out.Bytes());
  TextureResourceInfo back;
  ASSERT_TRUE(back.Load(&reader, 1));
  EXPECT_EQ(back.stFilePath, full);
  EXPECT_FALSE(back.Load(nullptr, 1));
}

}  // namespace
