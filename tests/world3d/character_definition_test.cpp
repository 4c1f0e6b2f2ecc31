/*
 * Checks reading a cast file into a CharacterDefinition by round trip: CharacterDefinitionFile
 * turns a definition into bytes, GameFolder stores them under a relative path, and Load parses
 * them back. Cast() supplies the filled-in sample both for the round trip and for the damaged
 * files. Those are made by cutting or overwriting its bytes, so the offsets used there depend on
 * the sample's exact strings.
 */
#include <gtest/gtest.h>

#include "support/character_definition_writer.h"
#include "support/game_folder.h"
#include "world3d/character_definition.h"

namespace {

using testsupport::CharacterDefinitionFile;
using testsupport::GameFolder;

// Changing a string ahead of the model list, or the first model's name, shifts the offsets in
// RefusesDamagedFiles. The last property's value must stay one character long for the cut that
// removes it.
CharacterDefinition Cast() {
  CharacterDefinition d;
  d.cameraTake = "data/movie/open.cam";
  d.number = 7;
  d.secondName = "intro";
  d.mapPoint = "square";
  d.models = {{"hero", {"data/character/take/hero.tak", "data/character/take/hero_face.tak"}, {"smile"}},
              {"guard", {}, {}}};
  d.properties = {{"bgm", "town"}, {"fade", "1"}};
  return d;
}

TEST(CharacterDefinition, ReadsTheCastBackInOrder) {
  GameFolder folder;
  folder.Write("data/movie/cast.dat", CharacterDefinitionFile(Cast()));
  CharacterDefinition d;
  ASSERT_TRUE(d.Load("data/movie/cast.dat")) << d.error;
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.cameraTake, "data/movie/open.cam");
  EXPECT_EQ(d.number, 7);
  EXPECT_EQ(d.secondName, "intro");
  EXPECT_EQ(d.mapPoint, "square");
  ASSERT_EQ(d.models.size(), 2u);
  EXPECT_EQ(d.models[0].name, "hero");
  EXPECT_EQ(d.models[0].takeFiles, (std::vector<std::string>{"data/character/take/hero.tak",
                                                            "data/character/take/hero_face.tak"}));
  EXPECT_EQ(d.models[0].secondList, std::vector<std::string>{"smile"});
  EXPECT_TRUE(d.models[1].takeFiles.empty());  // a model without takes is accepted
  EXPECT_EQ(d.properties, (std::map<std::string, std::string>{{"bgm", "town"}, {"fade", "1"}}));

  // A cast without models or properties reads too, and a re-load empties the lists.
  folder.Write("data/movie/empty.dat", CharacterDefinitionFile(CharacterDefinition()));
  // Reuses the d that still holds two models, so leftovers from the first load would show up here.
  ASSERT_TRUE(d.Load("data/movie/empty.dat")) << d.error;
  EXPECT_TRUE(d.models.empty());
}

TEST(CharacterDefinition, LaterDuplicateKeyWins) {
  std::vector<uint8_t> bytes = CharacterDefinitionFile(CharacterDefinition());
  // A std::map cannot hold the same key twice, so the repeated pair is appended as raw bytes: the
  // zero count that ends an empty cast is dropped and a count of 2 with both pairs takes its
  // place.
  bytes.resize(bytes.size() - 4);  // the property count
  testsupport::ByteWriter w;
  w.U32(2).PrefixedString("k").PrefixedString("first").PrefixedString("k").PrefixedString("second");
  bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
  GameFolder folder;
  folder.Write("dup.dat", bytes);
  CharacterDefinition d;
  ASSERT_TRUE(d.Load("dup.dat")) << d.error;
  EXPECT_EQ(d.properties.at("k"), "second");
}

// Damaged files: each is refused with a reason naming what failed, and nothing crashes.
TEST(CharacterDefinition, RefusesDamagedFiles) {
  const std::vector<uint8_t> good = CharacterDefinitionFile(Cast());
  auto cut = [&](size_t keep) { return std::vector<uint8_t>(good.begin(), good.begin() + long(keep)); };
  // Overwrites four bytes, lowest byte first; `at` + 4 must not pass the end of the file.
  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(value >> (8 * i));
    return b;
  };
  // Offsets in the good file: version 0, camera take length 4, then 19 bytes of its name.
  const size_t modelCountAt = 4 + 4 + 19 + 4 + 4 + 5 + 4 + 6;
  // The count sits at byte 50, and "hero" with its length takes 8 more, so the first take list's
  // count is at 62. Keeping 27 bytes ends the file right after the camera name; dropping the last
  // 5 removes the final value "1" and its length.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty file", {}, "version"},
      {"version 2", CharacterDefinitionFile(Cast(), 2), "version 2 is not 1"},
      {"version 0", CharacterDefinitionFile(Cast(), 0), "version 0 is not 1"},
      {"camera name cut", cut(12), "camera take name"},
      {"camera name longer than the file", patched(4, 0x7FFFFFF0), "camera take name"},
      {"no number", cut(27), "number"},
      {"model count beyond the file", patched(modelCountAt, 0x10000000), "model count 268435456"},
      {"model count -1", patched(modelCountAt, 0xFFFFFFFF), "model count"},
      {"take list count beyond the file", patched(modelCountAt + 4 + 8, 5000), "take file list 5000"},
      {"take file name cut", cut(modelCountAt + 4 + 8 + 4 + 4 + 10), "take file list is cut short"},
      {"property value missing", cut(good.size() - 5), "property value"},
  };
  GameFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder.Write("bad.dat", c.bytes);
    CharacterDefinition d;
    EXPECT_FALSE(d.Load("bad.dat"));
    // A substring match, so a case can name just the failing field.
    EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
  }
  CharacterDefinition d;
  EXPECT_FALSE(d.Load("missing.dat"));
  EXPECT_EQ(d.error, "cannot open missing.dat");
  EXPECT_FALSE(d.Load(nullptr));
}

}  // namespace
