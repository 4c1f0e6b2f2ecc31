// 2D animation data files built in the test: tables, takes, keys, sprites and hit boxes, files
// loaded one after another, and damaged files refused without leaving anything behind.
#include <gtest/gtest.h>

#include <cmath>

#include "support/program_device.h"
#include "platform/gfx/recording.h"
#include "platform/window/window.h"
#include "render/bitmap_data.h"
#include "render/graphics_device.h"
#include "render/render_fixtures.h"
#include "render/texture_manager.h"
#include "world2d/animation_data_2d.h"
#include "support/animation_file_writer.h"

using namespace world2dtest;
using namespace platform;
using rendertest::MakeBmp;
using rendertest::TempFolder;

namespace {

class AnimationDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = testsupport::StartProgramDevice(false);
    ASSERT_NE(window_, nullptr);
  }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(false); }
  void SetUp() override {
    folder.Write("sheet.bmp", MakeBmp(64, 32, 24, std::vector<uint32_t>(64 * 32, 0x102030)));
    folder.Write("other.bmp", MakeBmp(32, 16, 24, std::vector<uint32_t>(32 * 16, 0x405060)));
  }
  void TearDown() override { data.Clear(); }

  std::string WriteFile(const std::string& name, const AnimationFileWriter& file) {
    return folder.Write(name, file.Bytes());
  }
  static float TextureWidth(Handle handle) {
    float w = 0, h = 0;
    return GetTextureSize(handle, w, h) ? w : -1;
  }

  static inline HWND window_ = nullptr;
  TempFolder folder;
  AnimationData2D data;
};

KeyRecord PlainKey(int16_t duration) {
  KeyRecord k;
  k.duration = duration;
  return k;
}

void ExpectCorner(const D3DXVECTOR3& c, float x, float y, const char* what) {
  EXPECT_NEAR(c.x, x, 1e-3) << what;
  EXPECT_NEAR(c.y, y, 1e-3) << what;
}

TEST_F(AnimationDataTest, KeysTakesAndMotionsAreRead) {
  KeyRecord first;
  first.srcX = 16, first.srcY = 8, first.width = 16, first.height = 8;
  first.pivotX = 4, first.pivotY = 2;
  first.duration = 3;
  for (int i = 0; i < 24; ++i) first.frameValues[i] = int16_t(100 + i);
  first.frameValues[23] = 200;  // a u8 in the file
  first.flags0 = 0x80000001u, first.flags1 = 2;
  first.hasBody = true;
  first.body = {0, 0, 9, 19};
  first.worldBoxes = {{0, -2, 3, 1, 90}};
  first.contactBoxes = {{0, 0, 3, 1, 0}, {10, 0, 11, 1, 0}};
  int32_t points[6] = {1, 2, 70000, -4, 5, 6};  // stored as 16-bit values
  std::copy(points, points + 6, first.points);

  TakeRecord take{7, -8, true, {first, PlainKey(5)}};
  TakeRecord tail{0, 0, false, {PlainKey(2)}};
  AnimationFileWriter file;
  file.Texture("sheet.bmp").Motion(3, take).Continuation(tail).Alias(7, 3).Alias(8, 99);
  ASSERT_TRUE(LoadAnimationData2D(data, WriteFile("a.dat", file)));

  ASSERT_EQ(data.animationTextures.size(), 1u);
  EXPECT_EQ(TextureWidth(data.animationTextures[0]), 64);
  ASSERT_EQ(data.takeStore.size(), 2u);
  AnimationTake2D* motion = data.FindMotion(3);
  ASSERT_NE(motion, nullptr);
  EXPECT_EQ(data.FindMotion(7), motion);  // the alias
  EXPECT_EQ(data.FindMotion(8), nullptr);  // its source is missing
  EXPECT_EQ(data.animationMotions.size(), 2u);

  EXPECT_TRUE(motion->loop);
  EXPECT_EQ(motion->takeValues[0], 7);
  EXPECT_EQ(motion->takeValues[1], -8);
  EXPECT_EQ(motion->totalDuration, 8);
  EXPECT_EQ(motion->prev, nullptr);
  ASSERT_NE(motion->next, nullptr);
  EXPECT_EQ(motion->next->prev, motion);
  EXPECT_EQ(motion->next->next, nullptr);
  EXPECT_EQ(motion->next->totalDuration, 2);

  ASSERT_EQ(motion->keys.size(), 2u);
  const AnimationKey2D& key = motion->keys[0];
  EXPECT_EQ(key.duration, 3);
  EXPECT_EQ(key.blend, 1);
  EXPECT_EQ(key.color, 0xFFFFFFFFu);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(key.frameValues[i], 100 + i) << i;
  EXPECT_EQ(key.frameValues[23], 200);
  EXPECT_EQ(key.frameFlags[0], 0x80000001u);
  EXPECT_EQ(key.frameFlags[1], 2u);
  EXPECT_EQ(key.pointX[0], 1);
  EXPECT_EQ(key.pointY[0], 2);
  EXPECT_EQ(key.pointX[1], int16_t(70000 & 0xFFFF));
  EXPECT_EQ(key.pointY[1], -4);
  EXPECT_EQ(key.pointY[2], 6);

  // The picture: the source rectangle against the 64 × 32 sheet, the pivot at the origin.
  EXPECT_EQ(key.texture, data.animationTextures[0]);
  EXPECT_FLOAT_EQ(key.vertices[0].u, 0.25f);
  EXPECT_FLOAT_EQ(key.vertices[3].u, 0.5f);
  EXPECT_FLOAT_EQ(key.vertices[0].v, 0.25f);
  EXPECT_FLOAT_EQ(key.vertices[3].v, 0.5f);
  ExpectCorner(key.baseCorners[0], -4, -2, "top-left");
  ExpectCorner(key.baseCorners[3], 12, 6, "bottom-right");

  // Boxes: left 0, right 9 is 10 wide with its centre at 5.
  ASSERT_EQ(key.bodyBox.size(), 1u);
  EXPECT_FLOAT_EQ(key.bodyBox[0].halfExtents.x(), 5);
  EXPECT_FLOAT_EQ(key.bodyBox[0].halfExtents.y(), 10);
  EXPECT_FLOAT_EQ(key.bodyBox[0].halfExtents.z(), 1);
  EXPECT_FLOAT_EQ(key.bodyBox[0].transform.getOrigin().x(), 5);
  EXPECT_FLOAT_EQ(key.bodyBox[0].transform.getOrigin().y(), 10);
  // A world box turned by 90 degrees: its centre (2, 0) goes to (0, 2), +x toward +y.
  ASSERT_EQ(key.worldBoxes.size(), 1u);
  const btTransform& turned = key.worldBoxes[0].transform;
  EXPECT_NEAR(turned.getOrigin().x(), 0, 1e-5);
  EXPECT_NEAR(turned.getOrigin().y(), 2, 1e-5);
  EXPECT_FLOAT_EQ(key.worldBoxes[0].halfExtents.x(), 2);
  btVector3 xAxis = turned.getBasis() * btVector3(1, 0, 0);
  EXPECT_NEAR(xAxis.x(), 0, 1e-5);
  EXPECT_NEAR(xAxis.y(), 1, 1e-5);
  ASSERT_EQ(key.contactBoxes.size(), 2u);
  EXPECT_FLOAT_EQ(key.contactBoxes[1].transform.getOrigin().x(), 11);
  EXPECT_TRUE(motion->keys[1].bodyBox.empty());
}

TEST_F(AnimationDataTest, DrawModesPlaceTheCorners) {
  struct Case {
    const char* what;
    uint8_t drawMode;
    int16_t scaleX, scaleY, angleZ;
    int16_t blendCode;
    float tl[2], br[2];  // top-left and bottom-right corners (16 × 8 picture, pivot (8, 4))
    int32_t blend;
  };
  const Case cases[] = {
      {"mode 1 as cut", 1, 100, 100, 0, 0, {-8, -4}, {8, 4}, 1},
      {"mode 0 twice the size", 0, 100, 100, 0, 0, {-8, -4}, {24, 12}, 1},
      {"mode 2 halved about the pivot", 2, 50, 50, 0, 1, {-4, -2}, {4, 2}, 2},
      {"mode 2 turned a quarter", 2, 100, 100, 90, 2, {4, -8}, {-4, 8}, 3},
      {"mode 2 unknown blend code", 2, 100, 100, 0, 7, {-8, -4}, {8, 4}, 1},
  };
  for (const Case& c : cases) {
    KeyRecord k;
    k.pivotX = 8, k.pivotY = 4;
    k.drawMode = c.drawMode;
    k.scaleX = c.scaleX, k.scaleY = c.scaleY, k.angleZ = c.angleZ;
    k.blendCode = c.blendCode;
    k.alpha = 0x80, k.red = 0x11, k.green = 0x22, k.blue = 0x33;
    AnimationFileWriter file;
    file.Texture("sheet.bmp").Motion(1, {0, 0, false, {k}});
    ASSERT_TRUE(LoadAnimationData2D(data, WriteFile("m.dat", file))) << c.what;
    const AnimationKey2D& key = data.FindMotion(1)->keys[0];
    ExpectCorner(key.baseCorners[0], c.tl[0], c.tl[1], c.what);
    ExpectCorner(key.baseCorners[3], c.br[0], c.br[1], c.what);
    EXPECT_EQ(key.blend, c.blend) << c.what;
    EXPECT_EQ(key.color, c.drawMode == 2 ? 0x80112233u : 0xFFFFFFFFu) << c.what;
    data.Clear();
  }
}

TEST_F(AnimationDataTest, FilesAddToTheSameTables) {
  KeyRecord k;
  AnimationFileWriter first, second;
  first.Texture("sheet.bmp").Motion(1, {1, 0, false, {k}}).Motion(2, {2, 0, false, {k}});
  second.Texture("other.bmp").Motion(2, {3, 0, false, {k}}).Alias(4, 1);
  ASSERT_TRUE(LoadAnimationData2D(data, WriteFile("first.dat", first)));
  ASSERT_TRUE(LoadAnimationData2D(data, WriteFile("second.dat", second)));

  ASSERT_EQ(data.animationTextures.size(), 2u);
  // Texture index 0 of the second file is that file's first texture.
  EXPECT_EQ(data.FindMotion(2)->keys[0].texture, data.animationTextures[1]);
  EXPECT_EQ(TextureWidth(data.FindMotion(2)->keys[0].texture), 32);
  EXPECT_EQ(data.FindMotion(2)->takeValues[0], 3);  // the later file's motion
  EXPECT_EQ(data.FindMotion(1)->takeValues[0], 1);
  EXPECT_EQ(data.FindMotion(4), data.FindMotion(1));  // an alias reaches the earlier file
  EXPECT_EQ(data.takeStore.size(), 3u);

  data.Clear();
  EXPECT_TRUE(data.animationTextures.empty());
  EXPECT_TRUE(data.animationMotions.empty());
  EXPECT_TRUE(data.takeStore.empty());
}

TEST_F(AnimationDataTest, KeysWithoutTextureAndStrayContinuations) {
  KeyRecord outside;
  outside.textureIndex = 5;  // beyond this file's one texture
  KeyRecord missing;         // the file's texture does not exist
  AnimationFileWriter file;
  file.Texture("sheet.bmp").Texture("absent.bmp");
  missing.textureIndex = 1;
  file.Continuation({9, 0, false, {PlainKey(1)}});  // no take before it: dropped
  file.Motion(1, {0, 0, false, {outside, missing}});
  ASSERT_TRUE(LoadAnimationData2D(data, WriteFile("t.dat", file)));

  ASSERT_EQ(data.takeStore.size(), 1u);
  EXPECT_EQ(data.animationTextures.size(), 2u);
  EXPECT_TRUE(data.animationTextures[1].IsNull());
  for (const AnimationKey2D& key : data.FindMotion(1)->keys) {
    EXPECT_TRUE(key.texture.IsNull());
    ExpectCorner(key.baseCorners[3], 0, 0, "left as constructed");
  }
}

TEST_F(AnimationDataTest, DamagedFilesAddNothing) {
  KeyRecord k;
  k.drawMode = 2;
  k.hasBody = true;
  k.body = {0, 0, 3, 3};
  k.worldBoxes = {{0, 0, 1, 1, 0}};
  k.contactBoxes = {{0, 0, 1, 1, 0}};
  AnimationFileWriter good;
  good.Texture("sheet.bmp").Motion(1, {0, 0, false, {k, k}}).Alias(2, 1);
  std::vector<uint8_t> bytes = good.Bytes();

  ASSERT_TRUE(LoadAnimationData2D(data, WriteFile("kept.dat", good)));
  const size_t textures = data.animationTextures.size();
  const size_t takes = data.takeStore.size();

  // Every shorter file is refused and leaves the tables as they were.
  for (size_t length = 0; length < bytes.size(); ++length) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
    ASSERT_FALSE(LoadAnimationData2D(data, folder.Write("cut.dat", cut))) << length;
    ASSERT_EQ(data.animationTextures.size(), textures) << length;
    ASSERT_EQ(data.takeStore.size(), takes) << length;
  }

  // Counts that do not fit the bytes left.
  const size_t entryCountAt = 1 + 2 + 128;
  const size_t keyCountAt = entryCountAt + 4 + 4 + 5;
  const size_t firstKeyAt = keyCountAt + 4;
  const size_t worldCountAt = firstKeyAt + 19 + 16 + 41 + 8 + 1 + 16;
  struct Damage {
    const char* what;
    size_t at;
    std::vector<uint8_t> value;
  };
  const Damage damages[] = {
      {"negative texture count", 1, {0xFF, 0xFF}},
      {"texture count beyond the file", 1, {0x00, 0x10}},
      {"negative entry count", entryCountAt, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"entry count beyond the file", entryCountAt, {0x00, 0x00, 0x00, 0x10}},
      {"negative key count", keyCountAt, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"key count beyond the file", keyCountAt, {0x00, 0x00, 0x01, 0x00}},
      {"negative box count", worldCountAt, {0x80}},
      {"box count beyond the file", worldCountAt, {0x7F}},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bad = bytes;
    std::copy(d.value.begin(), d.value.end(), bad.begin() + std::ptrdiff_t(d.at));
    EXPECT_FALSE(LoadAnimationData2D(data, folder.Write("bad.dat", bad))) << d.what;
    EXPECT_EQ(data.animationTextures.size(), textures) << d.what;
    EXPECT_EQ(data.takeStore.size(), takes) << d.what;
  }
  // The damage table is aimed right: the byte it changes is the count it names.
  EXPECT_EQ(bytes[worldCountAt], 1);
  EXPECT_EQ(bytes[keyCountAt], 2);

  EXPECT_FALSE(LoadAnimationData2D(data, folder.Path("none.dat")));
}

TEST_F(AnimationDataTest, PaletteGoesToTheSharedPalette) {
  GetCurrentPalette().Clear();
  std::vector<uint32_t> table(256, 0x00FF0000);
  folder.Write("colours.bmp", MakeBmp(2, 2, 8, std::vector<uint32_t>(4, 0), table));
  AnimationFileWriter file;
  file.Texture("sheet.bmp").Motion(1, {0, 0, false, {PlainKey(1)}});
  std::string path = WriteFile("p.dat", file);

  ASSERT_TRUE(LoadAnimationData2D(data, path));
  EXPECT_FALSE(GetCurrentPalette().HasEntries());
  ASSERT_TRUE(LoadAnimationData2DWithPalette(data, path, folder.Path("colours.bmp")));
  ASSERT_TRUE(GetCurrentPalette().HasEntries());
  EXPECT_EQ(GetCurrentPalette().depth, 16);
  GetCurrentPalette().Clear();
}

}  // namespace
