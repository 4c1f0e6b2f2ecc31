// CSV natives: typed columns, header rows, error boxes, and the exact text SaveCSV writes.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_fixture.h"

namespace {

using hosttest::HostTest;

// Checks the CSV natives from the script's side: a test writes small files into the fixture's
// folder, runs a script that loads them and copies cells into globals, then reads those globals
// back by type. Saving goes the other way: the script writes a file and the test compares its raw
// bytes or loads it again.
class CsvTest : public HostTest {
 protected:
  // Binary mode keeps the \r\n line ends that the SaveCSV checks compare. A missing file gives an
  // empty string.
  std::string ReadLoose(const std::string& name) {
    std::ifstream in(folder.Path() / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(CsvTest, CreateCSVReadsNamedTypedColumns) {
  // Row one names the columns and row two gives their types. The data rows cover a full line, an
  // empty key, a line cut short, and other spellings of booleans and hex numbers.
  folder.Write("t.csv",
               "id,name,hp,rate,on,mask,note\n"
               "-,s,i,f,b,h,int\n"
               "goblin,Goblin,30,1.5,true,0x1F,12\n"
               ",x,1\n"
               "orc,Orc\n"
               "ff,a,1,0,t,0xff,1\n"
               "nh,a,1,0,TRUE,1F,1\n");
  Exec(
      "t <- { keep = 1, orc = 0 };\nok <- CreateCSV(\"t.csv\", t);\n"
      "gName <- t.goblin.name; gHp <- t.goblin.hp; gRate <- t.goblin.rate; gOn <- t.goblin.on;\n"
      "gMask <- t.goblin.mask; gNote <- t.goblin.note;\n"
      "oHp <- t.orc.hp; oRate <- t.orc.rate; oOn <- t.orc.on; oMask <- t.orc.mask;\n"
      "ffMask <- t.ff.mask; ffOn <- t.ff.on; nhMask <- t.nh.mask; nhOn <- t.nh.on;\n"
      "keep <- t.keep; count <- t.len();");
  EXPECT_TRUE(Bool("ok"));
  EXPECT_EQ(Str("gName"), "Goblin");
  EXPECT_EQ(Type("gHp"), OT_INTEGER);
  EXPECT_EQ(Int("gHp"), 30);
  EXPECT_FLOAT_EQ(Float("gRate"), 1.5f);
  EXPECT_TRUE(Bool("gOn"));
  EXPECT_EQ(Int("gMask"), 31);
  EXPECT_EQ(Type("gNote"), OT_INTEGER);  // "int" counts as the letter i
  EXPECT_EQ(Int("gNote"), 12);
  EXPECT_EQ(Int("oHp"), 0);  // missing cells: 0, 0.0, false, 0
  EXPECT_EQ(Type("oRate"), OT_FLOAT);
  EXPECT_FALSE(Bool("oOn"));
  EXPECT_EQ(Int("oMask"), 0);
  EXPECT_EQ(Int("ffMask"), 255);
  EXPECT_TRUE(Bool("ffOn"));
  // Hex needs its 0x prefix: 0xff gave 255, a bare 1F gives 0.
  EXPECT_EQ(Int("nhMask"), 0);
  // Case matters: t and true are true, TRUE is not.
  EXPECT_FALSE(Bool("nhOn"));
  EXPECT_EQ(Int("keep"), 1);
  EXPECT_EQ(Int("count"), 5);  // keep, goblin, orc (replaced), ff, nh; the empty key skipped
}

// A first cell of key marks the names row and type the types row, in either order. Without names a
// row becomes an array of the cells after its key; without types the cells stay strings.
TEST_F(CsvTest, LoadCSVtoTableUsesOptionalKeyAndTypeRows) {
  folder.Write("typed.csv", "key,a,b\ntype,i,s\nk1,5,x\n");
  folder.Write("named.csv", "KEY,a,b\nk1,5,x\n");
  folder.Write("plain.csv", "k1,5,x\n,skipped\nk2\n");
  folder.Write("typefirst.csv", "Type,i,B\nkey,a,b\nk1,7,true\n");
  Exec(
      "local t = {};\nLoadCSVtoTable(\"typed.csv\", t); ta <- t.k1.a; tb <- t.k1.b;\n"
      "local n = {};\nLoadCSVtoTable(\"named.csv\", n); na <- n.k1.a;\n"
      "local p = {};\nLoadCSVtoTable(\"plain.csv\", p); p0 <- p.k1[0]; p1 <- p.k1[1]; pLen <- p.k1.len();\n"
      "k2Len <- p.k2.len(); pCount <- p.len();\n"
      "local f = {};\nLoadCSVtoTable(\"typefirst.csv\", f); fa <- f.k1.a; fb <- f.k1.b;");
  EXPECT_EQ(Type("ta"), OT_INTEGER);
  EXPECT_EQ(Int("ta"), 5);
  EXPECT_EQ(Str("tb"), "x");
  EXPECT_EQ(Str("na"), "5");
  EXPECT_EQ(Str("p0"), "5");
  EXPECT_EQ(Str("p1"), "x");
  EXPECT_EQ(Int("pLen"), 2);
  EXPECT_EQ(Int("k2Len"), 0);
  EXPECT_EQ(Int("pCount"), 2);
  EXPECT_EQ(Int("fa"), 7);
  EXPECT_EQ(Str("fb"), "true");  // B is not the letter b
}

TEST_F(CsvTest, LoadCSVtoArrayReplacesTheArray) {
  folder.Write("three.csv", "key,v\ntype,i\na,1\nb,2\nc,3\n");
  Exec("arr <- [9, 9, 9, 9, 9]; LoadCSVtoArray(\"three.csv\", arr); n <- arr.len(); last <- arr[2].v;");
  EXPECT_EQ(Int("n"), 3);
  EXPECT_EQ(Int("last"), 3);
}

TEST_F(CsvTest, ErrorsShowTheirBoxWithThePathAndLeaveTheTarget) {
  // Names and types disagree in number both ways: bad.csv has two names for one type, create.csv
  // one name for two. The wrong-target cases load them too, yet expect the target's error, so that
  // one is reported first.
  folder.Write("bad.csv", "key,a,b\ntype,i\nk,1,2\n");
  folder.Write("create.csv", "id,a\n-,i,s\nk,1\n");
  struct Case {
    const char* script;
    const char* title;
    const char* path;
  } cases[] = {
      {"r <- CreateCSV(\"create.csv\", []);", "SqReadCSV-ObjectNotTable", "create.csv"},
      {"r <- LoadCSVtoTable(\"bad.csv\", 5);", "SqReadCSV-ObjectNotTable", "bad.csv"},
      {"r <- LoadCSVtoArray(\"bad.csv\", {});", "SqReadCSV-ObjectNotArray", "bad.csv"},
      {"r <- LoadCSVtoTable(\"none.csv\", {});", "SqReadCSV-FileNotFound", "none.csv"},
      {"r <- CreateCSV(\"create.csv\", {});", "SqReadCSV-DefineError", "create.csv"},
      {"arr <- [1]; r <- LoadCSVtoArray(\"bad.csv\", arr); left <- arr.len();", "SqReadCSV-DefineError", "bad.csv"},
  };
  for (const auto& c : cases) {
    boxes_.Clear();
    // A refused load returns false to the script; it does not raise a script error.
    ASSERT_TRUE(Run(c.script)) << c.script;
    EXPECT_FALSE(Bool("r")) << c.script;
    EXPECT_EQ(boxes_.Count(), 1u) << c.script;
    EXPECT_TRUE(boxes_.Contains(c.title, c.path)) << c.script;
  }
  EXPECT_EQ(Int("left"), 1);  // not emptied when the check fails
}

TEST_F(CsvTest, SaveCSVWritesColumnAndPlainRows) {
  Exec(
      "okColumns <- SaveCSV(\"columns.csv\", { k1 = { a = 1, b = true, z = 9 } }, [\"a\", \"b\", \"c\"]);\n"
      "okPlain <- SaveCSV(\"plain.csv\", [[1.5, \"x\", null, false]], null);\n"
      "okSkip <- SaveCSV(\"skip.csv\", { k = 5, t = [1] }, [\"a\"]);\n"
      "notContainer <- SaveCSV(\"never.csv\", 5, null);");
  EXPECT_TRUE(Bool("okColumns"));
  // The column list decides the cells: z is unlisted and dropped, c is absent from k1 and leaves
  // an empty cell after the last comma.
  EXPECT_EQ(ReadLoose("columns.csv"), "\"key\",\"a\",\"b\",\"c\"\r\nk1,1,true,\r\n");
  // With null columns there is no header, and the array index 0 is the key.
  EXPECT_EQ(ReadLoose("plain.csv"), "0,1.500000,x,,false\r\n");
  EXPECT_EQ(ReadLoose("skip.csv"), "\"key\",\"a\"\r\n");  // entries that are not row tables are left out
  EXPECT_FALSE(Bool("notContainer"));
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "never.csv"));
}

TEST_F(CsvTest, SavedCsvReadsBack) {
  Exec(
      "SaveCSV(\"round.csv\", { hero = { hp = 12, name = \"Hero\" } }, [\"hp\", \"name\"]);\n"
      "local t = {};\nLoadCSVtoTable(\"round.csv\", t); hp <- t.hero.hp; name <- t.hero.name;");
  // No type row was saved, so the integer 12 comes back as a string.
  EXPECT_EQ(Str("hp"), "12");
  EXPECT_EQ(Str("name"), "Hero");
}

}  // namespace
