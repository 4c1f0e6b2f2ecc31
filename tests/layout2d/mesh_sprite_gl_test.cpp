// Mesh sprites and mesh chips on the offscreen GL device: the transform face, and a chip map
// whose mesh chip is a skinned arm posed halfway through its take, beside a texture chip,
// compared with a golden picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/chip_data.h"
#include "act/resource_info.h"
#include "io/data_file.h"
#include "layout2d/2d_map_layout.h"
#include "layout2d/mesh_sprite.h"
#include "layout_gl_fixture.h"
#include "mesh/register_mesh_classes.h"
#include "render/render_fixtures.h"
#include "support/game_folder.h"
#include "support/golden_image.h"
#include "support/mesh_builder.h"
#include "support/test_env.h"

using namespace layouttest;
using namespace platform;
using namespace testsupport;

namespace {

TEST(MeshSpriteTransform, ProductsApplyAfterWhatIsThere) {
  CMeshSprite sprite;
  sprite.SetMesh(nullptr);
  sprite.Scale(2, 2, 2);
  sprite.Translate(10, 0, 0);  // as RenderAt (10, 0, 0): the move is not scaled
  EXPECT_FLOAT_EQ(sprite.world._11, 2);
  EXPECT_FLOAT_EQ(sprite.world._41, 10);
  sprite.ResetTransform();
  sprite.Rotate(90, 0, 0);  // yaw: about y, x goes to -z
  D3DXVECTOR3 x(1, 0, 0), out;
  D3DXVec3TransformNormal(&out, &x, &sprite.world);
  EXPECT_NEAR(out.z, -1, 1e-6f);
  EXPECT_EQ(sprite.colour, 0xFFFFFFFFu);
  sprite.SetColor(0x80FF4020);
  sprite.ModulateColor(0x80808080);
  EXPECT_EQ(sprite.colour, 0x40802010u);
}

TEST(MeshResourceInfoTest, LoadsWithoutTakeAndTriesAgainAfterAFailure) {
  RegisterMeshClasses();
  GameFolder folder{"kn_meshres_"};
  MeshResourceInfo mesh;
  mesh.stFilePath = folder.Path("data/chip/sub/rock.png");  // the extension goes after a "/"
  EXPECT_FALSE(mesh.LoadFile(folder.Path("data/chip").c_str(), false));
  EXPECT_EQ(mesh.meshRoot, nullptr);
  folder.Write("data/chip/sub/rock.msh", MeshFile(MeshFileShape{}));
  ASSERT_TRUE(mesh.LoadFile(folder.Path("data/chip").c_str(), false));
  EXPECT_FALSE(mesh.HasTake());
  ASSERT_NE(mesh.controller.FindNode("body"), nullptr);
  mesh.Animate(123);  // nothing to play
  EXPECT_TRUE(mesh.Unload());
  EXPECT_EQ(mesh.controller.root, nullptr);
}

class MeshChipGlTest : public LayoutGlTest {
 protected:
  MeshChipGlTest() { width = height = 128; }
  void SetUp() override {
    LayoutGlTest::SetUp();
    if (IsSkipped()) return;
    RegisterMeshClasses();
    converted_ = UseConvertedAssets();
    SetUseConvertedAssets(false);
    // The arm: three bones of 20 pixels, a ribbon 12 wide striped along its length, and its
    // take bending the shoulder and the elbow by 90° over 10 ms.
    MeshFileShape shape;
    shape.meshes[0].bones = 3;
    shape.meshes[0].length = 20;
    shape.meshes[0].halfWidth = 6;
    folder.Write("data/chip/arm.msh", MeshFile(shape));
    std::unique_ptr<CTake> take(
        MakeChainTake(3, 20, {{"bend", 10, {{{0, 0.0f}, {10, 90.0f}}, {{0, 0.0f}, {10, 90.0f}}, {{0, 0.0f}}}}}));
    folder.Write("data/chip/arm.tak", TakeFile(*take));
    folder.Write("data/chip/skin.mat", MaterialFile({"", "stripes"}));
    std::vector<uint32_t> stripes(8 * 2);
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 8) < 4 ? 0xFF3060 : 0x30C0FF;
    folder.Write("data/chip/stripes.bmp", rendertest::MakeBmp(8, 2, 24, stripes));
  }
  void TearDown() override {
    LayoutGlTest::TearDown();
    SetUseConvertedAssets(converted_);
  }

  GameFolder folder{"kn_meshchip_"};
  bool converted_ = false;
};

TEST_F(MeshChipGlTest, ChipMapDrawsItsMeshChipMidAnimation) {
  auto mesh = std::make_shared<MeshResourceInfo>();
  mesh->resourceID = 1;
  mesh->stFilePath = folder.Path("data/chip/arm");
  ASSERT_TRUE(mesh->LoadFile(folder.Path("data/chip").c_str(), false));
  ASSERT_TRUE(mesh->HasTake());
  EXPECT_FALSE(mesh->controller.FindNode("body")->materials.empty());
  mesh->Animate(5);  // halfway: 45° at the shoulder and at the elbow

  auto texture = std::make_shared<TextureResourceInfo>();
  texture->resourceID = 2;
  texture->texture = SolidTexture(16, 16, 0xFF40FF40);
  auto chip = std::make_shared<CActResourceChip>();
  chip->stChipFile = "map.chp";
  chip->chipData = std::make_shared<CChipData>();
  ChipInfo meshChip, textureChip;
  meshChip.chipID = 10, meshChip.textureID = 1, meshChip.width = meshChip.height = 64;
  textureChip.chipID = 20, textureChip.textureID = 2, textureChip.width = textureChip.height = 16;
  chip->chipData->chips[10] = meshChip;
  chip->chipData->chips[20] = textureChip;
  chip->chipData->resources = {mesh, texture};
  chip->chipData->resourceFlags = {true, true};
  CActLayer layer;
  layer.resource = chip;

  C2DMapLayout map;
  ChipLayout armAt, squareAt;
  armAt.chipID = 10, armAt.left = 40, armAt.top = 30;
  squareAt.chipID = 20, squareAt.left = 8, squareAt.top = 100;
  map.chips = {armAt, squareAt};
  ASSERT_EQ(map.SetLayer(&layer), S_OK);
  ASSERT_EQ(map.PrepareChips(0, 0, int(width), int(height)), S_OK);
  ASSERT_EQ(map.drawList.size(), 2u);
  EXPECT_NE(dynamic_cast<CMeshSprite*>(map.chips[0].sprite.get()), nullptr);
  ASSERT_EQ(map.DrawLayout(0, 0), S_OK);
  const std::vector<uint32_t> picture = EndAndRead();
  EXPECT_TRUE(MatchesGolden(picture, width, height, (std::filesystem::path(SourceDir()) / "tests" / "layout2d" / "golden" / "mesh_chip.png").string(), 8));
}

}  // namespace
