/*
 * Checks which image files a material's texture slots pick up and when those textures are given
 * back. The fixture's images differ in width, 4 for the ".dds" and 3 for the ".bmp" files, so the
 * width tells which file was loaded. LoadTextures and LoadTexturesAsync share textures held by the
 * texture manager, so a texture goes only when its last user lets go.
 */
#include <gtest/gtest.h>

#include "io/data_file.h"
#include "mesh/material.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/resource_managers.h"
#include "support/mesh_builder.h"
#include "mesh_test_support.h"
#include "render/render_fixtures.h"
#include "render/texture_manager.h"

namespace {

using namespace meshtest;

class MaterialTextures : public testing::Test {
 protected:
  void SetUp() override {
    // The setting is global, so its old value is kept here and put back in TearDown; otherwise
    // later tests would run with it changed.
    converted_ = UseConvertedAssets();
    SetUseConvertedAssets(false);
    // A 4×4 texture as ".dds" and a 3×2 one as ".bmp" under the same name.
    folder.Write("data/tex/both.dds", rendertest::MakeDds(4, 4, 0x31545844 /* DXT1 */, false, std::vector<uint8_t>(8)));
    folder.Write("data/tex/both.bmp", rendertest::MakeBmp(3, 2, 24, {1, 2, 3, 4, 5, 6}));
    folder.Write("data/tex/bmponly.bmp", rendertest::MakeBmp(3, 2, 24, {1, 2, 3, 4, 5, 6}));
  }
  void TearDown() override { SetUseConvertedAssets(converted_); }

  static uint16_t Width(Handle handle) {
    CTextureManager::TEXTURE_INFO info{};
    // 0 stands for a handle the manager has no texture for, which is how the tests see that a
    // texture is gone.
    return CTextureManager::Instance().GetInfo(handle, info) ? info.width : 0;
  }

  ScopedRecordingDevice device;
  GameFolder folder;
  bool converted_ = false;
};

TEST_F(MaterialTextures, ExtensionsAreTriedInOrderInBothModes) {
  CMaterial now;
  now.textureNames[CMaterial::kDiffuse] = "both";
  now.textureNames[CMaterial::kEmissive] = "bmponly";
  now.textureNames[CMaterial::kBump] = "missing";
  now.LoadTextures("data/tex/");
  EXPECT_EQ(Width(now.textures[CMaterial::kDiffuse]), 4);  // the ".dds" file
  EXPECT_EQ(Width(now.textures[CMaterial::kEmissive]), 3);
  EXPECT_TRUE(now.textures[CMaterial::kAmbient] == Handle{});  // no name
  EXPECT_TRUE(now.textures[CMaterial::kBump] == Handle{});     // no file
  // Neither a slot without a name nor one whose file is missing holds back readiness.
  EXPECT_TRUE(now.TexturesReady());

  // The loader threads' path finds the same files and shares the loaded textures.
  CMaterial later;
  later.textureNames[CMaterial::kDiffuse] = "both";
  later.textureNames[CMaterial::kEmissive] = "bmponly";
  later.LoadTexturesAsync("data/tex/");
  // Compared without any wait: the handles are already set when LoadTexturesAsync returns.
  EXPECT_TRUE(later.textures[CMaterial::kDiffuse] == now.textures[CMaterial::kDiffuse]);
  EXPECT_TRUE(later.textures[CMaterial::kEmissive] == now.textures[CMaterial::kEmissive]);

  // Slots already loaded are left alone; released slots are emptied.
  const Handle kept = now.textures[CMaterial::kDiffuse];
  now.LoadTextures("data/tex/");
  EXPECT_TRUE(now.textures[CMaterial::kDiffuse] == kept);
  later.ReleaseTextures();
  now.ReleaseTextures();
  for (const Handle& handle : now.textures) EXPECT_TRUE(handle == Handle{});
  // One release per material is enough, so the repeated LoadTextures took no further reference.
  EXPECT_EQ(Width(kept), 0);
}

TEST_F(MaterialTextures, AMissingTextureIsReportedOnce) {
  CMaterial first, second;
  first.textureNames[CMaterial::kDiffuse] = "ghost";
  second.textureNames[CMaterial::kDiffuse] = "ghost";
  testing::internal::CaptureStdout();
  first.LoadTextures("data/tex/");
  second.LoadTexturesAsync("data/tex/");
  // The two materials are separate objects and use different load calls, so what has been reported
  // is remembered outside them.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Texture not found: data/tex/ghost\n");
  EXPECT_TRUE(second.textures[CMaterial::kDiffuse] == Handle{});
}

TEST_F(MaterialTextures, TheLastReleaseOfAMaterialGivesItsTexturesBack) {
  RegisterMeshClasses();
  folder.Write("data/wall.mat", testsupport::MaterialFile({"", "bmponly"}));
  const Handle material = CMaterialManager::Load("data/wall.mat");
  ASSERT_FALSE(material.IsNull());
  CMaterialManager::Get(material)->LoadTextures("data/tex/");
  // Copied out first, because the material and its slots are gone after Release.
  const Handle texture = CMaterialManager::Get(material)->textures[CMaterial::kDiffuse];
  EXPECT_EQ(Width(texture), 3);
  EXPECT_TRUE(CMaterialManager::Release(material));
  EXPECT_EQ(Width(texture), 0);
}

}  // namespace
