// Vector3 arithmetic and its pooled instances, the Vec3 natives, FileReader on loose files and
// archives, and the two plain records.
#include <cmath>

#include "host_fixture.h"
#include "script/value_classes.h"
#include "support/byte_writer.h"

namespace {

using hosttest::HostTest;

// Scripts exercise the bound value classes and leave results in root slots, which the C++ side
// then reads by name. Much of the checking is about identity: operators, Vec3Get and clone give
// separate vectors, whereas Div, Normalize and Vec3Set change the vector they are given. The
// reader tests put bytes into loose files or a registered archive first and then read them back in
// written order. The record tests check that copies stay independent of their source, even when
// the table behind them is gone.
TEST_F(HostTest, Vector3ArithmeticMakesNewInstances) {
  Exec(
      "local a = Vector3(); a.x = 1; a.y = 2; a.z = 3;\n"
      "local b = Vector3(); b.x = 4; b.y = 5; b.z = 6;\n"
      "local s = a + b; local d = a - b;\n"
      "sum <- [s.x, s.y, s.z]; diff <- [d.x, d.y, d.z]; aAfter <- [a.x, a.y, a.z];\n"
      "fresh <- Vector3(); freshSum <- fresh.x + fresh.y + fresh.z;\n"
      "distinct <- !(s == a) && !(s == b);\n"
      "local m = Vec3Mul(a, b); local q = Vec3Div(a, b); local g = Vec3Get(a);\n"
      "mulIsSum <- m.x == 5 && m.y == 7 && m.z == 9; divIsDiff <- q.x == -3 && q.y == -3;\n"
      "g.x = 100; copyIsCopy <- a.x == 1; local k = clone a; k.y = 50; cloneIsCopy <- a.y == 2 && k.x == 1;\n"
      "local dst = Vector3(); Vec3Set(dst, b); setCopies <- dst.z == 6;\n"
      "local zx = Vector3(); zx.x = 3; zx.y = 100; zx.z = 4; lengthZX <- zx.LengthZX();\n"
      "lengthXY <- Vec3LengthXY(zx); lengthSq <- Vec3LengthSq(a);\n"
      "local q4 = Vector3(); q4.x = 2; q4.Div(4); quarter <- q4.x;\n"
      "local inf = Vector3(); inf.x = 1; inf.Div(0); infinite <- inf.x;\n"
      "local n = Vector3(); n.x = 3; n.y = 4; Vec3Normalize(n); nx <- n.x; ny <- n.y;\n"
      "local z0 = Vector3(); z0.Normalize(); zeroStays <- z0.x == 0 && z0.y == 0 && z0.z == 0;");
  // With a = (1, 2, 3) and b = (4, 5, 6), Vec3Mul gives the sum (5, 7, 9) and Vec3Div the
  // difference (-3, -3, -3). Scripts depend on this, whatever the names suggest.
  for (const char* flag : {"distinct", "mulIsSum", "divIsDiff", "copyIsCopy", "cloneIsCopy", "setCopies", "zeroStays"})
    EXPECT_TRUE(Bool(flag)) << flag;
  // The fixture's readers look values up by root name, so array elements get a name of their own
  // first.
  Exec("s0 <- sum[0]; s1 <- sum[1]; s2 <- sum[2]; d0 <- diff[2]; a0 <- aAfter[0];");
  EXPECT_FLOAT_EQ(Float("s0"), 5);
  EXPECT_FLOAT_EQ(Float("s1"), 7);
  EXPECT_FLOAT_EQ(Float("s2"), 9);
  EXPECT_FLOAT_EQ(Float("d0"), -3);
  EXPECT_FLOAT_EQ(Float("a0"), 1);
  EXPECT_FLOAT_EQ(Float("freshSum"), 0);
  // The vector is (3, 100, 4): LengthZX leaves out y and gives the root of 9 + 16, while
  // Vec3LengthXY leaves out z and gives the root of 9 + 10000.
  EXPECT_FLOAT_EQ(Float("lengthZX"), 5);
  EXPECT_FLOAT_EQ(Float("lengthXY"), std::sqrt(10009.0f));
  EXPECT_FLOAT_EQ(Float("lengthSq"), 14);
  EXPECT_FLOAT_EQ(Float("quarter"), 0.5f);
  // Dividing by zero follows float rules and yields infinity; it is not a script error.
  // Normalizing a zero vector, in contrast, leaves it at zero.
  EXPECT_TRUE(std::isinf(Float("infinite")));
  EXPECT_FLOAT_EQ(Float("nx"), 0.6f);
  EXPECT_FLOAT_EQ(Float("ny"), 0.8f);
  // None of the calls above, not even the division by zero, may raise a box.
  EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(HostTest, Vector3OperandsMustBeVectors) {
  // A wrong operand refuses the call with the call-stack box; the script goes on.
  EXPECT_TRUE(Run("local a = Vector3(); r <- a + 5; after <- 1;"));
  EXPECT_EQ(boxes_.Count(), 1u);
  // The slot r is still created and holds null, so a script sees the refusal only if it looks at
  // the result.
  EXPECT_EQ(Type("r"), OT_NULL);
  EXPECT_EQ(Int("after"), 1);
}

TEST_F(HostTest, FileReaderReadsLittleEndianValues) {
  testsupport::ByteWriter w;
  // Strings carry a length in front, so U32(0) is an empty string. The single 9 at the end is left
  // for an integer read that needs four bytes.
  w.U32(1).U32(0xFFFFFFFFu).F32(2.5f).U8(7).U8(0).PrefixedString("name").U32(0).U8(9);
  folder.Write("data/values.bin", w.bytes);
  Exec(
      "local f = FileReader(); opened <- f.Open(\"data/values.bin\");\n"
      "i1 <- f.ReadInt(); i2 <- f.ReadInt(); fl <- f.ReadFloat(); t <- f.ReadBool(); u <- f.ReadBool();\n"
      "s <- f.ReadString(); e <- f.ReadString();\n"
      "short <- f.ReadInt(); past <- f.ReadInt();\n"
      "local none = FileReader(); noneInt <- none.ReadInt(); noneStr <- none.ReadString();\n"
      "missing <- none.Open(\"data/missing.bin\");");
  EXPECT_TRUE(Bool("opened"));
  EXPECT_EQ(Int("i1"), 1);
  // ReadInt is signed: four FF bytes are -1.
  EXPECT_EQ(Int("i2"), -1);
  EXPECT_FLOAT_EQ(Float("fl"), 2.5f);
  EXPECT_TRUE(Bool("t"));
  EXPECT_FALSE(Bool("u"));
  EXPECT_EQ(Str("s"), "name");
  EXPECT_EQ(Str("e"), "");
  EXPECT_EQ(Int("short"), 0);  // one byte left: not an integer
  EXPECT_EQ(Int("past"), 0);
  // A reader that was never opened answers with the same zero and empty values as one that has run
  // out, so scripts must check the result of Open.
  EXPECT_EQ(Int("noneInt"), 0);
  EXPECT_EQ(Str("noneStr"), "");
  EXPECT_FALSE(Bool("missing"));
}

TEST_F(HostTest, FileReaderOpensFromThePackageOnlyWhenAsked) {
  testsupport::ByteWriter w;
  w.U32(77);
  // The archive entry is named with a backslash and the script asks with a forward slash; the
  // lookup has to match the two.
  folder.Write("kn00.dat", iotest::BuildArchive({{"data\\packed.bin", w.bytes}}));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  ExecDirect(
      "local f = FileReader(); loose <- f.Open(\"data/packed.bin\");\n"
      "packed <- f.OpenFromPackage(\"data/packed.bin\"); value <- f.ReadInt();");
  // The clone is taken after the open and before any read, so a copy sharing the data would have
  // returned 77.
  ExecDirect("local f = FileReader(); f.OpenFromPackage(\"data/packed.bin\"); local c = clone f; copyReads <- c.ReadInt();");
  // Open looks at loose files only and does not fall back to the archive, although the archive is
  // already registered.
  EXPECT_FALSE(Bool("loose"));
  EXPECT_TRUE(Bool("packed"));
  EXPECT_EQ(Int("value"), 77);
  EXPECT_EQ(Int("copyReads"), 0);  // a copy opens nothing of its own
}

// Unset numbers read as 0 and unset text as an empty string. Writing to the clone must not reach
// the original, and an index of -1 gives null instead of an error.
TEST_F(HostTest, PlainRecordsReadAndWrite) {
  Exec(
      "local l = LightData(); l.radius = 2.5; l.angle = 30; radius <- l.radius; lr <- l.r;\n"
      "local c = clone l; c.radius = 1; kept <- l.radius; copied <- c.radius;\n"
      "local v = EventVoiceProperty(); v.id = \"ev1\"; v.begin = 3; id <- v.id; vb <- v.begin; vt <- v.text;\n"
      "noRecord <- GetEventVoiceProperty(-1);");
  EXPECT_FLOAT_EQ(Float("radius"), 2.5f);
  EXPECT_FLOAT_EQ(Float("lr"), 0);
  EXPECT_FLOAT_EQ(Float("kept"), 2.5f);
  EXPECT_FLOAT_EQ(Float("copied"), 1.0f);
  EXPECT_EQ(Str("id"), "ev1");
  EXPECT_EQ(Int("vb"), 3);
  EXPECT_EQ(Str("vt"), "");
  EXPECT_EQ(Type("noRecord"), OT_NULL);
}

// A record handed to a script is the script's own copy: it outlives the table it came from.
TEST_F(HostTest, EventVoiceRecordsOutliveTheirTable) {
  // The expected text below shows the column order: the first is id, the third text, the fourth
  // name and the fifth begin.
  folder.Write("voice/event.csv", "v1,voice/a.wav,Hello,Aki,4,10\n");
  Exec(
      "CreateEventVoice(\"voice/event.csv\");\n"
      "local p = GetEventVoiceProperty(0);\n"
      "ReleaseEventVoice();\n"
      "CreateEventVoice(\"voice/none.csv\");\n"
      "kept <- p.id + \" \" + p.name + \" \" + p.text + \" \" + p.begin;\n"
      "p.begin = 7; again <- GetEventVoiceProperty(0);");
  // By now the first table has been released and a second created from a file that was not
  // written, yet the record still has its values.
  EXPECT_EQ(Str("kept"), "v1 Aki Hello 4");
  EXPECT_EQ(Type("again"), OT_NULL);
}

}  // namespace
