/*
 * Checks that a font file, loose or packed in an archive, becomes a usable face, and which
 * failures raise a message box. Both tests take the bytes of the installed IPAMincho as their
 * sample and write them, whole or cut, into a temporary game folder. Refused bytes give false and
 * one box; a missing file or a null name gives false silently.
 */
#include "render/font/add_font_from_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "io/io_fixtures.h"
#include "platform/system.h"
#include "platform/text/gdi_text.h"

namespace {

std::string SourceOf(const char* face) {
  platform::HFONT font = platform::CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, platform::kShiftJisCharset, 4, 0, 2, 0x31, face);
  std::string source = platform::GetFontSource(font);
  platform::DeleteObject(font);
  return source;
}

// The installed file's bytes, read before any test adds the same family from memory.
const std::vector<uint8_t>& InstalledMincho() {
  // Filled once, on the first call. After the family has been added, SourceOf answers
  // "memory:IPAMincho", which is no path to open, so a test has to call this before it adds the
  // font.
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(SourceOf("IPAMincho"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

}  // namespace

TEST(AddFontFromFile, LooseAndArchivedFontsBecomeFaces) {
  const std::vector<uint8_t>& font = InstalledMincho();
  ASSERT_GT(font.size(), 1000u);
  platform::ScopedMessageBoxRecorder boxes;
  {
    iotest::TempGameFolder folder;
    folder.Write("data/font/loose.ttf", font);
    EXPECT_TRUE(AddFontFromFile("data/font/loose.ttf"));
    EXPECT_EQ(SourceOf("IPAMincho"), "memory:IPAMincho");
  }
  {
    iotest::TempGameFolder folder;
    // The entry is stored with backslashes while the call below asks with forward slashes, so the
    // lookup has to treat both alike.
    folder.Write("kn00.dat", iotest::BuildArchive({{"data\\font\\packed.ttf", font}}));
    ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
    EXPECT_TRUE(AddFontFromFile("data/font/packed.ttf"));
  }
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST(AddFontFromFile, RefusedBytesShowTheBoxMissingFilesDoNot) {
  const std::vector<uint8_t>& font = InstalledMincho();
  ASSERT_GT(font.size(), 1000u);
  iotest::TempGameFolder folder;
  folder.Write("junk.ttf", std::vector<uint8_t>(5000, 0x41));
  folder.Write("cut.ttf", std::vector<uint8_t>(font.begin(), font.begin() + 100));
  folder.Write("empty.ttf", std::vector<uint8_t>());
  for (const char* name : {"junk.ttf", "cut.ttf", "empty.ttf"}) {
    platform::ScopedMessageBoxRecorder boxes;
    EXPECT_FALSE(AddFontFromFile(name)) << name;
    EXPECT_EQ(boxes.Count(), 1u) << name;
    EXPECT_TRUE(boxes.Contains(name, "フォントのロードに失敗")) << name;
  }
  platform::ScopedMessageBoxRecorder boxes;
  EXPECT_FALSE(AddFontFromFile("missing.ttf"));
  EXPECT_FALSE(AddFontFromFile(nullptr));
  EXPECT_EQ(boxes.Count(), 0u);
}
