/*
 * Builds camera take files in memory, writes them into a GameFolder and checks what
 * CCameraTakeSet::LoadFile makes of them. CameraFile holds the few parts that vary: set them
 * first, then Bytes lays out the whole file, with Curve writing each animated property. One test
 * reads a good file back and checks stored values, defaults and repeated names. The other reuses a
 * single set for wrong headers, truncated files, oversized counts and damaged bytes.
 */
#include <gtest/gtest.h>

#include "mesh/camera_take.h"
#include "mesh_test_support.h"
#include "property/binder.h"

namespace {

using namespace meshtest;
using NamespaceProperty::ClassHash;

// A record stores only the hash of this exact text, so the spelling must stay as it is for the
// loader to recognise the curve's value type.
const char* kVectorCurve = ".?AV?$CurveElement@UD3DXVECTOR3@@@@";
const char* kQuaternionCurve = ".?AV?$CurveElement@UD3DXQUATERNION@@@@";
const char* kFloatCurve = ".?AV?$CurveElement@M@@";

// A curve record of one key block with frames 0 and 10; each value is `width` floats.
void Curve(ByteWriter& w, const std::string& name, const char* classKey, int width, float first) {
  w.PrefixedString(name).U32(ClassHash(classKey));
  w.U32(1).U32(2).I32(0).I32(10).U32(2);
  // The second value starts 10 above the first, so each float can be recognised: Translate with
  // first = 1 gives (1, 2, 3) and (11, 12, 13).
  for (int v = 0; v < 2; ++v)
    for (int i = 0; i < width; ++i) w.F32(first + float(v * 10 + i));
}

struct CameraFile {
  uint32_t magic = kCameraTakeMagic;
  uint32_t version = 1;
  // Five bytes that the loader must jump over by their stored length. They put the take count at
  // byte 12 + 5 = 17, and the offsets in the huge-count checks rest on that.
  std::vector<uint8_t> skipped = {9, 9, 9, 9, 9};
  bool unknownCurve = false;

  std::vector<uint8_t> Bytes() const {
    ByteWriter w;
    w.U32(magic).U32(version).U32(uint32_t(skipped.size()));
    for (uint8_t b : skipped) w.U8(b);
    w.U32(3).I32(120).I32(60).I32(30);
    w.PrefixedString("intro").I32(0).PrefixedString("talk").I32(1).PrefixedString("intro").I32(2);
    w.I32(-7);  // setValue
    w.U32(2);
    // The first camera: lens properties and the four curves.
    w.PrefixedString("cam1").U32(5);
    w.PrefixedString("UpVector.z").PrefixedString("1");
    w.PrefixedString("FocalLength").PrefixedString("35.5");
    w.PrefixedString("NearPlane").PrefixedString(" 0.5");
    w.PrefixedString("FarPlane").PrefixedString("far");  // not a number: the default stays
    w.PrefixedString("FocalLength").PrefixedString("50");
    // The count has to match the records that follow, so that the extra curve is refused for its
    // class and not for a misread layout.
    w.U32(unknownCurve ? 4 : 3);
    Curve(w, "Translate", kVectorCurve, 3, 1);
    Curve(w, "Rotate", kQuaternionCurve, 4, 0);
    Curve(w, "FV", kFloatCurve, 1, 45);
    if (unknownCurve) Curve(w, "Scale", "no such class", 3, 1);
    // The second: nothing but its name.
    w.PrefixedString("cam2").U32(0).U32(0);
    w.U32(1).U32(2).I32(0).I32(30).U32(2).I32(1).I32(2);
    return w.bytes;
  }
};

TEST(CameraTakeFile, ReadsTakesCamerasAndSwitchCurves) {
  GameFolder folder;
  folder.Write("data/movie.cam", CameraFile{}.Bytes());
  CCameraTakeSet set;
  ASSERT_TRUE(set.LoadFile("data/movie.cam"));
  EXPECT_EQ(set.takeCount, 3);
  EXPECT_EQ(set.takeLengths, (std::vector<int32_t>{120, 60, 30}));
  EXPECT_EQ(set.takeIndexByName, (std::map<std::string, int32_t>{{"intro", 2}, {"talk", 1}}));
  EXPECT_EQ(set.setValue, -7);
  ASSERT_EQ(set.cameras.size(), 2u);

  const CCameraTake& cam = set.cameras[0];
  EXPECT_EQ(cam.name, "cam1");
  EXPECT_EQ(cam.properties.at("FocalLength"), "50");  // a repeated key keeps its last value
  EXPECT_EQ(cam.focalLength, 50.0f);
  EXPECT_EQ(cam.nearPlane, 0.5f);
  EXPECT_EQ(cam.farPlane, 65535.0f);
  EXPECT_EQ(cam.upVector[0], 1.0f);
  EXPECT_EQ(cam.upVector[2], 1.0f);
  ASSERT_NE(cam.translateKeys, nullptr);
  EXPECT_EQ(cam.translateKeys->frames, (std::vector<int32_t>{0, 10, -1}));
  EXPECT_EQ(cam.translateKeys->values[1], D3DXVECTOR3(11, 12, 13));
  ASSERT_NE(cam.rotateKeys, nullptr);
  EXPECT_EQ(cam.rotateKeys->values[0].w, 3.0f);
  ASSERT_NE(cam.fieldOfViewKeys, nullptr);
  EXPECT_EQ(cam.fieldOfViewKeys->values[1], 55.0f);
  EXPECT_EQ(cam.scaleKeys, nullptr);

  const CCameraTake& plain = set.cameras[1];
  EXPECT_EQ(plain.name, "cam2");
  EXPECT_EQ(plain.upVector[0], 1.0f);
  EXPECT_EQ(plain.upVector[1], 0.0f);
  EXPECT_EQ(plain.focalLength, 1.0f);
  EXPECT_EQ(plain.nearPlane, 0.0f);
  EXPECT_EQ(plain.farPlane, 65535.0f);
  EXPECT_EQ(plain.translateKeys, nullptr);
  EXPECT_EQ(plain.fieldOfViewKeys, nullptr);

  ASSERT_EQ(set.switchCurves.size(), 1u);
  // Loading closes the frames with -1 and repeats the last value, so two stored keys give three
  // elements in both arrays.
  EXPECT_EQ(set.switchCurves[0].frames, (std::vector<int32_t>{0, 30, -1}));
  EXPECT_EQ(set.switchCurves[0].values, (std::vector<int32_t>{1, 2, 2}));
}

TEST(CameraTakeFile, BadHeadersAndBrokenFilesAreRefused) {
  GameFolder folder;
  CameraFile wrongMagic, version2, unknownCurve;
  wrongMagic.magic = 0x4D414354;
  version2.version = 2;
  unknownCurve.unknownCurve = true;
  folder.Write("data/magic.cam", wrongMagic.Bytes());
  folder.Write("data/v2.cam", version2.Bytes());
  folder.Write("data/curve.cam", unknownCurve.Bytes());
  CCameraTakeSet set;
  EXPECT_FALSE(set.LoadFile(nullptr));
  EXPECT_FALSE(set.LoadFile("data/missing.cam"));
  EXPECT_FALSE(set.LoadFile("data/magic.cam"));
  EXPECT_FALSE(set.LoadFile("data/v2.cam"));
  EXPECT_FALSE(set.LoadFile("data/curve.cam"));

  // Cut at every length, and a skip length beyond the end.
  const std::vector<uint8_t> whole = CameraFile{}.Bytes();
  // Every strict prefix must fail, even one byte short, because the last switch value ends exactly
  // at the end of the file.
  for (size_t size = 0; size < whole.size(); ++size) {
    folder.Write("data/cut.cam", std::vector<uint8_t>(whole.begin(), whole.begin() + long(size)));
    EXPECT_FALSE(set.LoadFile("data/cut.cam")) << size;
  }
  std::vector<uint8_t> farSkip = whole;
  farSkip[8] = 0xFF;
  farSkip[11] = 0x7F;
  folder.Write("data/skip.cam", farSkip);
  EXPECT_FALSE(set.LoadFile("data/skip.cam"));

  // Huge take, camera and property counts fail before anything is sized.
  const struct {
    size_t at;
    uint8_t stored;
  } counts[] = {{17, 3}, {75, 2}, {87, 5}};
  for (auto [at, stored] : counts) {
    // The offsets point at the counts of takes, cameras and the first camera's properties.
    // Checking the stored value first stops the test if the layout has shifted, instead of
    // overwriting some other field.
    ASSERT_EQ(whole[at], stored);
    std::vector<uint8_t> huge = whole;
    huge[at] = huge[at + 1] = huge[at + 2] = 0xFF;
    huge[at + 3] = 0x3F;
    folder.Write("data/huge.cam", huge);
    EXPECT_FALSE(set.LoadFile("data/huge.cam")) << at;
  }
  const int accepted = CountAcceptedDamaged(whole, 12, 300, [&](const std::vector<uint8_t>& bytes) {
    folder.Write("data/damaged.cam", bytes);
    return set.LoadFile("data/damaged.cam");
  });
  // Damage can land in a value that stays readable, such as a key's float, so only one refusal or
  // more is required.
  EXPECT_LT(accepted, 300);
}

}  // namespace
