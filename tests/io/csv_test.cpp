#include <gtest/gtest.h>

#include "io/csv_reader.h"
#include "io/param_table.h"
#include "io/scramble.h"
#include "io/text_file.h"
#include "io_fixtures.h"

namespace {

using iotest::Bytes;
using iotest::TempGameFolder;
using Rows = std::vector<std::vector<std::string>>;

Rows Parsed(const char* text) {
  CCsvReader reader;
  reader.Parse(text);
  Rows rows;
  for (const auto& row : reader.GetRows()) rows.emplace_back(row.begin(), row.end());
  return rows;
}

TEST(CsvParse, StateTable) {
  struct Case {
    const char* text;
    Rows rows;
  } cases[] = {
      {"a,b\n", {{"a", "b"}, {""}}},                       // a trailing line feed ends with an empty row
      {"a,b", {{"a", "b"}}},
      {"", {{""}}},
      {"\n", {{""}, {""}}},
      {"\r\n", {{""}, {""}}},                              // a lone carriage return is an empty cell
      {"x,1 #note\ny\n", {{"y"}, {""}}},                   // a comment drops its whole line
      {"x,\"1#2\"\n", {{""}}},                             // even inside quotes
      {"#only", {}},                                       // a comment up to the end makes no row
      {"\"a,b\",c\n", {{"a,b", "c"}, {""}}},               // quoted comma kept, quotes dropped
      {"\"say \"\"hi\"\"\"", {{"say hi"}}},                // doubled quotes add nothing
      {" a , b ", {{" a ", " b "}}},                       // blanks kept
      {"a\r\nb\r\n", {{"a"}, {"b"}, {""}}},
      {"\"open\nnext", {{"open"}, {"next"}}},              // a quote does not span lines
      {",,", {{"", "", ""}}},
      // Double-byte characters: the second byte is never a separator or a quote.
      {"表,ソ,能\n", {{"表", "ソ", "能"}, {""}}},
      {"\x81\x2C" "a,b", {{"\x81\x2C" "a", "b"}}},          // 0x2C as a second byte is not a comma
      {"\x81\x23x", {{"\x81\x23x"}}},                      // nor is 0x23 a comment
      {"a\x81", {{"a\x81"}}},                              // a lead byte just before the end stays alone
  };
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.text), c.rows) << c.text;
  EXPECT_EQ(Parsed(nullptr), Rows{});
}

TEST(CsvRead, TypedReadersAndCursors) {
  CCsvReader reader;
  reader.Parse("12,3.5,text,99999999999\n-7");
  EXPECT_EQ(reader.ReadInt(), 12);
  EXPECT_FLOAT_EQ(reader.ReadFloat(), 3.5f);
  EXPECT_EQ(reader.ReadInt(), 0);  // text read as a number
  EXPECT_EQ(reader.ReadInt(), INT32_MAX);  // out of range: held at the limit
  EXPECT_EQ(reader.ReadInt(), 0);  // past the row's last cell: 0 and no move
  std::string s = "junk";
  reader.ReadString(s);
  EXPECT_EQ(s, "");
  EXPECT_EQ(reader.GetCellIndex(), 4u);
  ASSERT_TRUE(reader.NextRow());
  EXPECT_EQ(reader.ReadInt(), -7);
  EXPECT_FALSE(reader.NextRow());
  EXPECT_FALSE(reader.NextRow());  // already past the last row
  EXPECT_EQ(reader.ReadFloat(), 0.0f);

  reader.Parse("abcdefgh");
  char buffer[4] = {'x', 'x', 'x', 'x'};
  reader.ReadChars(sizeof(buffer), buffer);  // bounded copy
  EXPECT_STREQ(buffer, "abc");
  reader.Rewind();
  reader.ReadString(s);
  EXPECT_EQ(s, "abcdefgh");
}

TEST(CsvLoad, PlainAndConvertedFiles) {
  TempGameFolder folder;
  folder.Write("data/t.csv", "a,1\nb,2");
  std::vector<uint8_t> converted = Bytes("c,3\nd,4");
  scramble::ScrambleTable(converted.data(), converted.size());
  folder.Write("data/t.cv1", converted);
  folder.Write("data/empty.csv", "");

  CCsvReader reader;
  std::string s;
  ASSERT_TRUE(reader.Load("data/t.csv"));
  reader.ReadString(s);
  EXPECT_EQ(s, "a");
  ASSERT_TRUE(reader.Load("data/empty.csv"));
  EXPECT_TRUE(reader.GetRows().empty());

  SetUseConvertedAssets(true);
  ASSERT_TRUE(reader.Load("data/t.csv"));  // opens data/t.cv1 and unscrambles it
  reader.ReadString(s);
  EXPECT_EQ(s, "c");
  EXPECT_EQ(reader.ReadInt(), 3);
  EXPECT_FALSE(reader.Load("t.c"));  // four characters or fewer: fails without opening anything
  EXPECT_FALSE(reader.Load("data/none.csv"));
  EXPECT_EQ(reader.GetRows().size(), 2u);  // a failed load keeps the rows
}

TEST(ParamTable, BoundRowsSetTheirVariables) {
  CCsvReader reader;
  reader.Parse("fog,0.5\nFog,9\nunbound,3\n\nambient,0.25,extra\nfog,0.75\n");
  float fog = 0, ambient = 0, never = -1;
  CParamTable table(reader);
  table.AddFloat("fog", &fog);
  table.AddFloat("ambient", &ambient);
  table.AddFloat("never", &never);
  table.Read();
  EXPECT_FLOAT_EQ(fog, 0.75f);  // named twice: the later row wins; "Fog" is another name
  EXPECT_FLOAT_EQ(ambient, 0.25f);
  EXPECT_FLOAT_EQ(never, -1.0f);

  CCsvReader empty;
  CParamTable unboundTable(empty);
  unboundTable.Read();  // no rows, no bindings: nothing happens
}

}  // namespace
