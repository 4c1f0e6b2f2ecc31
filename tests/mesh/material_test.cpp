/*
 * Writes material files byte by byte for versions 10 to 18 and checks how CMaterialEx reads,
 * refuses and saves them. MaterialFile decides from the version number which fields exist;
 * ReadMaterial takes the version off the front, hands the rest to Read and requires a successful
 * read to use up every byte. The light map cases work on names in memory, so they need neither a
 * file nor the fixture.
 */
#include <gtest/gtest.h>

#include "mesh/material_ex.h"
#include "mesh/register_mesh_classes.h"
#include "mesh_test_support.h"
#include "mesh/mesh_schemas.h"

namespace {

using namespace meshtest;
using NamespaceProperty::CMemoryReader;

// A material file as the engine reads it, with the declared collision values (3 and 4).
std::vector<uint8_t> MaterialFile(int v, uint8_t colourByte = 255) {
  ByteWriter w;
  w.U32(static_cast<uint32_t>(v));
  if (v >= 11) w.I32(3).I32(4);  // collisionAttr, collisionMaterial
  const char* names[5] = {"amb", "dif", "emi", "spe", "bmp"};
  if (v > 11) {
    for (int i = 0; i < 4; ++i) w.PrefixedString(names[i]);
    if (v > 14) w.PrefixedString(names[4]);
  } else {
    // Up to version 11 a single name is stored, and it ends up in the diffuse slot,
    // textureNames[1], not in slot 0.
    w.PrefixedString("only");
  }
  // Sixteen numbers, four each for ambient, diffuse, emissive and specular: floats from version
  // 14, bytes in version 13, nothing earlier. Float i holds i × 0.125, so specularColour[3] is
  // number 15, or 1.875.
  if (v > 13)
    for (int i = 0; i < 16; ++i) w.F32(i * 0.125f);
  else if (v == 13)
    for (int i = 0; i < 16; ++i) w.U8(i == 0 ? colourByte : 128);
  if (v >= 16) w.F32(8).F32(3).F32(0.25f);
  if (v >= 17) w.F32(0.75f);
  return w.bytes;
}

std::unique_ptr<CMaterialEx> ReadMaterial(const std::vector<uint8_t>& bytes) {
  CMemoryReader reader(bytes);
  uint32_t version;
  auto material = std::make_unique<CMaterialEx>();
  if (!NamespaceProperty::ReadU32(reader, version) || !material->Read(&reader, int(version))) return nullptr;
  EXPECT_EQ(reader.Remaining(), 0u);
  return material;
}

class MaterialFileTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterMeshClasses();
    // The schemas are shared between tests, so read codes left by an earlier file must not decide
    // how the next one is read.
    NamespaceProperty::MeshSchemas().material.ResetReadCodes();
  }
};

TEST_F(MaterialFileTest, FieldsByVersion) {
  const struct {
    int version;
    bool collision, fourNames, bump, colours, factors, opacity;
  } cases[] = {
      {10, false, false, false, false, false, false}, {11, true, false, false, false, false, false},
      {12, true, true, false, false, false, false},   {13, true, true, false, true, false, false},
      {14, true, true, false, true, false, false},    {15, true, true, true, true, false, false},
      {16, true, true, true, true, true, false},      {17, true, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto m = ReadMaterial(MaterialFile(c.version));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->collisionAttr, c.collision ? 3 : 0);
    EXPECT_EQ(m->collisionMaterial, c.collision ? 4 : 0);
    EXPECT_EQ(m->textureNames[1], c.fourNames ? "dif" : "only");
    EXPECT_EQ(m->textureNames[0], c.fourNames ? "amb" : "");
    EXPECT_EQ(m->textureNames[4], c.bump ? "bmp" : "");
    EXPECT_EQ(m->loadedTextureNames[1], m->textureNames[1]);
    if (c.colours && c.version > 13) {
      EXPECT_FLOAT_EQ(m->specularColour[3], 15 * 0.125f);
    }
    if (!c.colours) {
      EXPECT_FLOAT_EQ(m->diffuseColour[0], 1);  // white when the file has no colours
    }
    EXPECT_FLOAT_EQ(m->shininess, c.factors ? 8 : 0);
    EXPECT_FLOAT_EQ(m->reflectionFactor, c.factors ? 0.25f : 0);
    // Made relative to 1, so a file without factors has -1.
    EXPECT_FLOAT_EQ(m->specularFactor, c.factors ? 2 : -1);
    EXPECT_FLOAT_EQ(m->opacity, c.opacity ? 0.75f : 0);
  }
}

TEST_F(MaterialFileTest, Version13ColoursAreBytes) {
  auto m = ReadMaterial(MaterialFile(13, 255));
  ASSERT_TRUE(m);
  EXPECT_FLOAT_EQ(m->ambientColour[0], 1.0f);
  // Bytes are scaled by 255, not 256: 128 / 255 = 0.50196, and 255 gives exactly 1.
  EXPECT_FLOAT_EQ(m->ambientColour[1], 0.5019608f);
  EXPECT_FLOAT_EQ(m->specularColour[3], 0.5019608f);
}

TEST_F(MaterialFileTest, LoadFileRefusesVersion18AndBrokenFiles) {
  GameFolder folder;
  folder.Write("data/a.mat", MaterialFile(17));
  // MaterialFile lays out 18 just like 17, so the version number alone causes the refusal.
  folder.Write("data/b.mat", MaterialFile(18));
  CMaterialEx m;
  EXPECT_TRUE(m.LoadFile("data/a.mat"));
  EXPECT_EQ(m.textureNames[4], "bmp");
  EXPECT_FALSE(m.LoadFile("data/b.mat"));
  EXPECT_FALSE(m.LoadFile("data/none.mat"));
  const std::vector<uint8_t> whole = MaterialFile(17);
  // Cuts start at 4 so that the version is whole and the failure comes from Read itself.
  for (size_t cut = 4; cut < whole.size(); ++cut)
    EXPECT_FALSE(ReadMaterial(std::vector<uint8_t>(whole.begin(), whole.begin() + cut))) << cut;
  std::vector<uint8_t> huge = whole;
  // This is the top byte, after 4 version bytes and 8 collision bytes, so the length 3 becomes
  // 0x7F000003.
  huge[4 + 8 + 3] = 0x7F;  // the first name's length
  EXPECT_FALSE(ReadMaterial(huge));
}

TEST_F(MaterialFileTest, SavedFilesReadBackWithThePlainClass) {
  GameFolder folder;
  auto m = ReadMaterial(MaterialFile(17));
  ASSERT_TRUE(m);
  m->SaveFile("data/saved.mat");
  CMaterial plain;
  ASSERT_TRUE(plain.LoadFile("data/saved.mat"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(plain.textureNames[i], m->textureNames[i]);
  // The 3 in the first file became 2 on reading; the plain class does not subtract 1 again.
  EXPECT_FLOAT_EQ(plain.specularFactor, 2);  // the adjusted factor is what is written
  EXPECT_FLOAT_EQ(plain.opacity, 0.75f);
  EXPECT_FLOAT_EQ(plain.emissiveColour[2], 10 * 0.125f);
}

TEST(MaterialLightMap, VariantsOfLightMapNames) {
  const struct {
    const char* name;
    int variant;
    const char* result;
  } cases[] = {
      {"stage/LightingMap", 3, "lm/.03LightingMap"},
      {"stage/LightingMap", 0, "lm/LightingMap"},
      {"LightingMap", 0, "lm/LightingMap"},
      {"a/b/roomLightingMap", 12, "lm/room.12LightingMap"},
      {"stage/diffuse", 3, "stage/diffuse"},
      {"stage/lightingmap", 3, "stage/lightingmap"},
  };
  for (const auto& c : cases) {
    CMaterialEx m;
    m.loadedTextureNames[2] = c.name;
    // The result must be built from loadedTextureNames, so this value has to disappear even when
    // the name is not a light map's.
    m.textureNames[2] = "changed";
    // For "a/b/roomLightingMap" and 12, the folder gives way to "lm/" and ".12" goes in before
    // "LightingMap". Variant 0 inserts nothing, a single digit is padded to two, and the match is
    // case-sensitive.
    m.ApplyLightMapVariant("lm", c.variant);
    EXPECT_EQ(m.textureNames[2], c.result) << c.name << " " << c.variant;
  }
  // Applied again, the names start from those read.
  CMaterialEx m;
  m.loadedTextureNames[2] = "stage/LightingMap";
  m.ApplyLightMapVariant("lm", 3);
  m.ApplyLightMapVariant("lm", 4);
  EXPECT_EQ(m.textureNames[2], "lm/.04LightingMap");
}

}  // namespace
