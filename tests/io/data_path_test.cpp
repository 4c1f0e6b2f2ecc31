/*
 * Checks how data file names are normalised, converted and made relative, and how the readers and
 * writers behave at the ends of files and archive entries. The path functions are plain
 * text-to-text checks with tables of cases, where double-byte characters containing 0x5C must
 * survive. The stream tests write real files into a temporary game folder, open them through the
 * same calls the loaders use, and follow the position from one read or seek to the next.
 */
#include <gtest/gtest.h>

#include "io/data_file.h"
#include "io/package_file_reader.h"
#include "io_fixtures.h"

namespace {

using iotest::TempGameFolder;

TEST(NormalizeDataPath, EquivalentSpellingsGiveOneKeyForm) {
  TempGameFolder folder;
  const std::string root = GetExeDirectory();  // the game folder, with a trailing '/'
  const std::string want = "data\\script\\boot.nut";
  const char* spellings[] = {
      "data/script/boot.nut",   "./data/script/boot.nut",      ".\\data\\script\\boot.nut",
      "data\\script\\boot.nut", "data/x/../script/boot.nut",   "data/./script//boot.nut",
      "data/script/./boot.nut", "data\\a\\b\\..\\..\\script/boot.nut",
  };
  // Both slashes count as separators, and empty or "." parts drop out. In data\a\b\..\..\script
  // the first ".." removes b and the second removes a.
  for (const char* name : spellings) EXPECT_EQ(NormalizeDataPath(name), want) << name;
  EXPECT_EQ(NormalizeDataPath(root + "data/script/boot.nut"), want);
  EXPECT_EQ(NormalizeDataPath(root + "data\\x\\..\\script\\boot.nut"), want);
}

TEST(NormalizeDataPath, EdgeForms) {
  TempGameFolder folder;
  std::string root = GetExeDirectory();
  // Cuts the trailing slash and adds an x, so a folder /tmp/game/ gives /tmp/gamex/data/a.txt. A
  // prefix test that ignored the slash would wrongly strip it to a relative name.
  std::string sibling = root.substr(0, root.size() - 1) + "x/data/a.txt";  // shares the folder's text, not the folder
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/elsewhere/data/a.txt", "\\elsewhere\\data\\a.txt"},
      {sibling, "\\" + sibling.substr(1)},
      {"../a.txt", "..\\a.txt"},
      {"a/../../b", "..\\b"},
      {"a/..", "."},
      {"", ""},
      // 0x5C as the second byte of a double-byte character is not a separator.
      {"data/ソ/表.txt", "data\\ソ\\表.txt"},
      {"data/ソ", "data\\ソ"},
  };
  for (auto& c : cases) {
    std::string got = NormalizeDataPath(c.in);
    // The sibling path is built from the root and still has forward slashes. Replacing byte by
    // byte cannot split a character, since 0x2F is never the second byte of a Shift-JIS pair.
    for (char& ch : c.out) {
      if (ch == '/') ch = '\\';
    }
    EXPECT_EQ(got, c.out) << c.in;
  }
  // The double-byte character keeps its own 0x5C byte, not a separator's.
  EXPECT_EQ(NormalizeDataPath("ソ"), std::string("\x83\x5C"));
}

TEST(MakeConvertedName, ReplacesTheLastFourCharacters) {
  struct Case {
    std::string in;
    const char* ext;
    std::optional<std::string> out;
  } cases[] = {
      {"data/script/boot.nut", ".cv4", "data/script/boot.cv4"},
      {"data/system/volume.csv", ".cv1", "data/system/volume.cv1"},
      {"data/readme", ".cv1", "data/re.cv1"},  // no extension: loses its last four characters
      {"abcde", ".cv2", "a.cv2"},
      {"abcd", ".cv1", std::nullopt},
      {"", ".cv1", std::nullopt},
      {std::string(255, 'a') + ".bmp", ".cv2", std::string(255, 'a') + ".cv2"},  // 259 characters
      {std::string(256, 'a') + ".bmp", ".cv2", std::nullopt},                    // 260: too long, no overflow
  };
  // At least five characters are needed, so that one is left once four are cut: "abcde" becomes
  // "a.cv2", while "abcd" gives no name.
  for (const auto& c : cases) EXPECT_EQ(MakeConvertedName(c.in, c.ext), c.out) << c.in;
}

TEST(MakeRelativePath, SameDriveOnly) {
  struct Case {
    const char* target;
    const char* base;
    const char* out;
  } cases[] = {
      {"C:/a/b/f.txt", "C:/a/d", "../b/f.txt"},
      {"C:\\a\\b\\f.txt", "C:\\a\\d\\", "../b/f.txt"},
      {"C:/a/b/f.txt", "C:/a/b", "f.txt"},
      {"C:/a/b/f.txt", "D:/a/d", "C:/a/b/f.txt"},
      {"C:/a/b/f.txt", "c:/a/d", "C:/a/b/f.txt"},  // drives compare case-sensitively
      {"C:/a/b/f.txt", "/a/d", "C:/a/b/f.txt"},
      {"data/f.txt", "C:/a", "data/f.txt"},
      {"C:/a/b", "C:/a/b", ""},
      {"C:/a", "C:/a/b/c", "../../"},  // an ancestor of the base
  };
  // The base is a folder, with or without a closing separator. From C:/a/d to C:/a/b/f.txt the
  // shared part is C:/a, so one "../" leaves d and b/f.txt follows. Without a shared drive the
  // target comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(MakeRelativePath(c.target, c.base), c.out) << c.target << " from " << c.base;
}

TEST(ReadPrefixedString, CountsAreCheckedAgainstTheBytesLeft) {
  TempGameFolder folder;
  testsupport::ByteWriter w;
  w.PrefixedString("abc").U32(0).U32(1000).Str("xy");
  folder.Write("strings.bin", w.bytes);
  CFileReaderPtr reader;
  ASSERT_TRUE(OpenDataFile("strings.bin", reader, true));
  std::string s = "junk";
  EXPECT_TRUE(ReadPrefixedString(s, reader));
  EXPECT_EQ(s, "abc");
  EXPECT_TRUE(ReadPrefixedString(s, reader));
  EXPECT_EQ(s, "");
  // Refilled so that the check below proves a failed read clears the string and does not leave the
  // old text.
  s = "junk";
  EXPECT_FALSE(ReadPrefixedString(s, reader));  // 1000 bytes promised, 2 left
  EXPECT_EQ(s, "");
  EXPECT_FALSE(ReadPrefixedString(s, reader));  // the count itself is cut short
  CFileReaderPtr none;
  EXPECT_FALSE(ReadPrefixedString(s, none));
}

TEST(ReadPrefixedString, AnEntryEndsWhereTheEntryEnds) {
  TempGameFolder folder;
  // The count fits the archive file but not the entry that holds it.
  testsupport::ByteWriter w;
  // The entry is 8 bytes long: a count of 20 and 4 letters. The 64 bytes of b.bin make the archive
  // long enough for 20, so a check against the archive's size would let the read run into the
  // neighbour.
  w.U32(20).Str("abcd");
  folder.Write("kn00.dat", iotest::BuildArchive({{"a.bin", w.bytes}, {"b.bin", std::vector<uint8_t>(64, 'z')}}));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  CFileReaderPtr reader;
  ASSERT_TRUE(OpenDataFile("a.bin", reader, true));
  std::string s;
  EXPECT_FALSE(ReadPrefixedString(s, reader));
  EXPECT_EQ(s, "");
}

}  // namespace

namespace {

TEST(FileStreams, WriterCreatesAlwaysAndReaderFollowsTheFileRules) {
  TempGameFolder folder;
  CFileWriter writer;
  EXPECT_FALSE(writer.Open("no/such/folder/x.bin"));
  ASSERT_TRUE(writer.Open("save.bin"));
  EXPECT_TRUE(writer.Write("0123456789", 10));
  EXPECT_EQ(writer.GetTransferred(), 10u);
  // Moves back to offset 2 without cutting the file, so "ab" replaces "23" and the size stays 10.
  EXPECT_EQ(writer.Seek(2, 0), 2);
  EXPECT_TRUE(writer.Write("ab", 2));
  writer.Close();

  CFileReader reader;
  // Written as save.bin and opened in capitals: names are matched without regard to case.
  ASSERT_TRUE(reader.Open(std::string("SAVE.BIN")));
  EXPECT_EQ(reader.GetSize(), 10u);
  char buffer[16] = {};
  EXPECT_TRUE(reader.Read(buffer, 16));  // fewer bytes than asked: still true
  EXPECT_EQ(reader.GetTransferred(), 10u);
  EXPECT_EQ(std::string(buffer, 10), "01ab456789");
  EXPECT_EQ(reader.Seek(-3, 2), 7);  // loose files add the distance to the end
  // 7 - 20 would lie before the start, so the seek fails and the position stays at 7. That is why
  // the next read gets 10 - 7 = 3 bytes.
  EXPECT_EQ(reader.Seek(-20, 1), -1);
  EXPECT_TRUE(reader.Read(buffer, 16));
  EXPECT_EQ(reader.GetTransferred(), 3u);

  ASSERT_TRUE(writer.Open("save.bin"));  // create-always empties it
  writer.Close();
  ASSERT_TRUE(reader.Open("save.bin"));
  EXPECT_EQ(reader.GetSize(), 0u);
}

}  // namespace
