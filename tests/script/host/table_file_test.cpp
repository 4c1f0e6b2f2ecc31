// Binary table files: the tag stream round trip, values the format cannot hold, damaged and
// truncated files, and saves that fail without touching the previous file.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_fixture.h"
#include "script/table_file.h"
#include "support/byte_writer.h"

namespace {

using hosttest::HostTest;
namespace fs = std::filesystem;

// Scripts save and load tables while the helpers here look at the same files from outside: Stream
// unpacks what SaveTable wrote, and Pack builds files for LoadTable from a hand-written tag
// stream. A file is a four-byte count of packed bytes followed by zlib data, and the unpacked
// stream is a run of tagged keys and values closed by a null tag. The tests hold both directions
// to all-or-nothing behaviour: a failed load leaves the target table as it was, and a failed save
// leaves the earlier file byte for byte.
class TableFileTest : public HostTest {
 protected:
  std::vector<uint8_t> ReadLoose(const std::string& name) {
    // A file that cannot be opened gives an empty vector, not an error, so callers that need
    // content check the size.
    std::ifstream in(folder.Path() / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // The tag stream inside a saved file.
  std::vector<uint8_t> Stream(const std::string& name) {
    std::vector<uint8_t> file = ReadLoose(name);
    EXPECT_GE(file.size(), 4u);
    // uncompress takes the room in the buffer through length and puts the real size back there,
    // which is why the buffer starts at the full stream limit and is cut down afterwards.
    uLongf length = kTableStreamLimit;
    std::vector<uint8_t> out(length);
    EXPECT_EQ(uncompress(out.data(), &length, file.data() + 4, static_cast<uLong>(file.size() - 4)), Z_OK);
    out.resize(length);
    return out;
  }
  // A file holding a packed stream.
  std::vector<uint8_t> Pack(const std::vector<uint8_t>& stream) {
    // compressBound gives the worst-case size; compress then lowers n to the bytes really used.
    // The vector keeps its larger size, so only n bytes may go into the file.
    uLongf n = compressBound(static_cast<uLong>(stream.size()));
    std::vector<uint8_t> packed(n);
    compress(packed.data(), &n, stream.data(), static_cast<uLong>(stream.size()));
    testsupport::ByteWriter w;
    w.U32(static_cast<uint32_t>(n)).Bytes(packed.data(), n);
    return w.bytes;
  }
};

// Null and function values are left out of the file, so their keys do not exist after loading.
// Loading adds to the given table and does not empty it first, which is why untouched survives.
TEST_F(TableFileTest, ValuesComeBackWithTheirTypes) {
  Exec(
      "local src = { i = 7, f = 0.5, b = true, s = \"text\", nested = { deep = -3 },\n"
      "  list = [1, \"a\", []], gone = null, fn = function() {}, [\"two words\"] = 1 };\n"
      "saved <- SaveTable(\"t.dat\", src);\n"
      "local t = { untouched = 1 };\n"
      "loaded <- LoadTable(\"t.dat\", t);\n"
      "i <- t.i; f <- t.f; b <- t.b; s <- t.s; deep <- t.nested.deep;\n"
      "l0 <- t.list[0]; l1 <- t.list[1]; innerLen <- t.list[2].len(); listLen <- t.list.len();\n"
      "hasGone <- \"gone\" in t; hasFn <- \"fn\" in t; untouched <- t.untouched; jp <- t[\"two words\"];");
  EXPECT_TRUE(Bool("saved"));
  EXPECT_TRUE(Bool("loaded"));
  EXPECT_EQ(Type("i"), OT_INTEGER);
  EXPECT_EQ(Int("i"), 7);
  EXPECT_EQ(Type("f"), OT_FLOAT);
  EXPECT_FLOAT_EQ(Float("f"), 0.5f);
  EXPECT_EQ(Type("b"), OT_BOOL);
  EXPECT_TRUE(Bool("b"));
  EXPECT_EQ(Str("s"), "text");
  EXPECT_EQ(Int("deep"), -3);
  EXPECT_EQ(Int("l0"), 1);
  EXPECT_EQ(Str("l1"), "a");
  EXPECT_EQ(Int("innerLen"), 0);
  EXPECT_EQ(Int("listLen"), 3);
  EXPECT_FALSE(Bool("hasGone"));
  EXPECT_FALSE(Bool("hasFn"));
  EXPECT_EQ(Int("untouched"), 1);
  EXPECT_EQ(Int("jp"), 1);
}

TEST_F(TableFileTest, StreamLayout) {
  // The doubled backslash leaves the escape for the script compiler to read. It ends after 00
  // because z is no hex digit, so the string is a, b, a zero byte and two z.
  Exec("SaveTable(\"empty.dat\", {});\nSaveTable(\"one.dat\", { k = [true] });\nSaveTable(\"zero.dat\", { s = \"ab\\x00zz\" });");
  // An empty table is nothing but its end tag, 0x01000001 stored low byte first.
  EXPECT_EQ(Stream("empty.dat"), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x01}));
  testsupport::ByteWriter one;
  // A key comes before its value, each with its own tag. An array has its element count after the
  // tag, then pairs of integer index and value.
  one.U32(kTableTagString).PrefixedString("k").U32(kTableTagArray).U32(1);
  // Index 0 holds true, stored as a single byte; this null tag closes the array and the next one
  // closes the outer table.
  one.U32(kTableTagInteger).U32(0).U32(kTableTagBool).U8(1).U32(kTableTagNull);
  one.U32(kTableTagNull);
  EXPECT_EQ(Stream("one.dat"), one.bytes);
  Exec("local t = {};\nLoadTable(\"zero.dat\", t);\ncut <- t.s;");
  EXPECT_EQ(Str("cut"), "ab");  // strings are kept up to their first zero byte
}

// Array elements are stored under integer keys, so the target decides what happens: an array takes
// only indices it already has, while a table gains the keys 0, 1 and 2. A target that is neither
// is refused with false.
TEST_F(TableFileTest, ArraysLoadByIndex) {
  Exec(
      "SaveTable(\"arr.dat\", [10, 20, 30]);\n"
      "local same = [0, 0, 0];\nLoadTable(\"arr.dat\", same);\nsame1 <- same[1];\n"
      "local short = [0];\nshortOk <- LoadTable(\"arr.dat\", short);\nshortLen <- short.len(); short0 <- short[0];\n"
      "local asTable = {};\nLoadTable(\"arr.dat\", asTable);\nat2 <- asTable[2];\n"
      "notContainer <- LoadTable(\"arr.dat\", 5);");
  EXPECT_EQ(Int("same1"), 20);
  EXPECT_TRUE(Bool("shortOk"));  // indices beyond the end are left out
  EXPECT_EQ(Int("shortLen"), 1);
  EXPECT_EQ(Int("short0"), 10);
  EXPECT_EQ(Int("at2"), 30);
  EXPECT_FALSE(Bool("notContainer"));
}

// The file would set k to 5 and the target starts with k = 1, so a load that applied anything
// before finding the damage would show.
TEST_F(TableFileTest, DamagedFilesFailAndLeaveTheTarget) {
  testsupport::ByteWriter good;
  good.U32(kTableTagString).PrefixedString("k").U32(kTableTagInteger).U32(5).U32(kTableTagNull);
  std::vector<uint8_t> file = Pack(good.bytes);

  // The entry k = 5 is complete here, so this case shows that entries are not applied until the
  // whole stream has been read.
  testsupport::ByteWriter noEnd;  // a valid entry, then the stream stops before its end tag
  noEnd.U32(kTableTagString).PrefixedString("k").U32(kTableTagInteger).U32(5);
  testsupport::ByteWriter longString;  // a count beyond the bytes left
  longString.U32(kTableTagString).U32(1000).Str("k");
  testsupport::ByteWriter hugeArray;
  hugeArray.U32(kTableTagString).PrefixedString("a").U32(kTableTagArray).U32(0x7FFFFFFF).U32(kTableTagNull);

  std::vector<uint8_t> truncated(file.begin(), file.end() - 3);
  std::vector<uint8_t> flipped = file;
  // Offset 6 lies past the four-byte count and the two-byte zlib header, so the compressed data
  // itself is damaged while the count still fits.
  flipped[6] ^= 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty file", {}},
      {"count only", {4, 0, 0, 0}},
      {"truncated", truncated},
      {"damaged zlib", flipped},
      {"count beyond the file", [&] {
         auto b = file;
         // This is the low byte of the count, which becomes 255, far more than the few dozen bytes
         // that follow.
         b[0] = 0xFF;
         return b;
       }()},
      {"stream without end tag", Pack(noEnd.bytes)},
      {"string longer than the stream", Pack(longString.bytes)},
      {"array count beyond the stream", Pack(hugeArray.bytes)},
  };
  for (const auto& c : cases) {
    folder.Write("bad.dat", c.bytes);
    // Run must succeed even though the load fails: a bad file is reported by the return value and
    // does not stop the script.
    ASSERT_TRUE(Run("t <- { k = 1 };\nr <- LoadTable(\"bad.dat\", t);\nk <- t.k; n <- t.len();")) << c.what;
    EXPECT_FALSE(Bool("r")) << c.what;
    EXPECT_EQ(Int("k"), 1) << c.what;
    EXPECT_EQ(Int("n"), 1) << c.what;
  }
  // The undamaged bytes do load, which ties the failures above to the damage and not to how Pack
  // builds a file.
  folder.Write("good.dat", file);
  Exec("t <- {};\nr <- LoadTable(\"good.dat\", t);\nk <- t.k;");
  EXPECT_TRUE(Bool("r"));
  EXPECT_EQ(Int("k"), 5);
  Exec("t <- { k = 1 };\nr <- LoadTable(\"missing.dat\", t);\nk <- t.k;");
  EXPECT_FALSE(Bool("r"));
  EXPECT_EQ(Int("k"), 1);
}

TEST_F(TableFileTest, AFailedSaveKeepsThePreviousFile) {
  Exec("SaveTable(\"keep.dat\", { v = 1 });");
  std::vector<uint8_t> before = ReadLoose("keep.dat");
  // A stream beyond the table file's limit is refused as a whole.
  Exec(
      "local big = {};\nlocal text = \"0123456789\";\n"
      "for (local i = 0; i < 7; i++) text += text;\n"
      "for (local i = 0; i < 9000; i++) big[i] <- text;\n"
      "tooBig <- SaveTable(\"keep.dat\", big);");
  // Seven doublings of 10 characters give 1280, and 9000 such entries come to 11,520,000 bytes of
  // text before keys and tags are counted.
  EXPECT_FALSE(Bool("tooBig"));
  EXPECT_EQ(ReadLoose("keep.dat"), before);
  // A refused save must not leave its temporary file beside the kept one either.
  EXPECT_FALSE(fs::exists(folder.Path() / "keep.dat.tmp"));
  // What could never be loaded back is refused too: a table inside itself (also through an
  // array), and nesting deeper than the loader reads. 256 levels below the top still load.
  Exec(
      "function Nested(levels) { local t = {}, c = t; for (local i = 0; i < levels; i++) { c.n <- {}; c = c.n; } "
      "c.leaf <- 5; return t; }\n"
      "local cyclic = { v = 1 };\ncyclic.self <- cyclic;\n"
      "local viaArray = { v = 1 };\nviaArray.list <- [1, viaArray];\n"
      "cyclicSaved <- SaveTable(\"keep.dat\", cyclic);\n"
      "viaArraySaved <- SaveTable(\"keep.dat\", viaArray);\n"
      "deepSaved <- SaveTable(\"keep.dat\", Nested(257));\n"
      "local shared = { w = 2 };\n"
      "sharedSaved <- SaveTable(\"shared.dat\", { a = shared, b = [shared] });\n"
      "limitSaved <- SaveTable(\"limit.dat\", Nested(256));\n"
      "local back = {};\nlimitLoaded <- LoadTable(\"limit.dat\", back);\n"
      "local c = back; for (local i = 0; i < 256; i++) c = c.n; leaf <- c.leaf;");
  EXPECT_FALSE(Bool("cyclicSaved"));
  EXPECT_FALSE(Bool("viaArraySaved"));
  EXPECT_FALSE(Bool("deepSaved"));
  // All three refused saves aimed at keep.dat, so this one comparison covers them together.
  EXPECT_EQ(ReadLoose("keep.dat"), before);
  EXPECT_TRUE(Bool("sharedSaved"));  // the same table twice, not inside itself
  EXPECT_TRUE(Bool("limitSaved"));
  EXPECT_TRUE(Bool("limitLoaded"));
  // Nested(256) puts leaf in the 256th table below the top, and the script takes as many steps
  // through n to reach it.
  EXPECT_EQ(Int("leaf"), 5);
  // A file that cannot be made (its folder is a file) fails too.
  folder.Write("blocker", "x");
  Exec("blocked <- SaveTable(\"blocker/t.dat\", { v = 1 });");
  EXPECT_FALSE(Bool("blocked"));
}

}  // namespace
