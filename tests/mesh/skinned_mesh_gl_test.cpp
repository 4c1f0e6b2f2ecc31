// A skinned mesh halfway through its take, drawn through the render manager's 3D frame on
// the offscreen GL device: the three-bone arm, toon-shaded, seen from above, compared with a
// golden picture (a quarter of the 800 x 600 back buffer, each pixel the mean of 4 x 4)
// within 8 per channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "io/data_file.h"
#include "layout2d/layout_gl_fixture.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/render_technique.h"
#include "mesh/take_controller.h"
#include "render/manager/environment_parameter.h"
#include "render/manager/render_manager.h"
#include "render/render_fixtures.h"
#include "render/render_system.h"
#include "support/game_folder.h"
#include "support/golden_image.h"
#include "support/mesh_builder.h"
#include "support/test_env.h"

using namespace platform;
using namespace testsupport;

namespace {

// Daylight from the south-east, no fog, luminance kept in range.
constexpr const char* kEnvironment =
    "TextureAlpha,1\nShadowAlpha0,0.7\nAmbientR,0.15\nAmbientG,0.15\nAmbientB,0.18\n"
    "ガウスフィルタ分散,6\n最小輝度,0\n最大輝度,1\n輝度補正min,-1\n輝度補正max,1\n"
    "Lightmap補正min,-1\nLightmap補正max,1\nサンプリング数,4\n惑星半径,10\n大気圏,0.25\n"
    "カメラ高度,0.01\nレイリー散乱定数,0.0025\nミー散乱定数,0.001\n太陽強度,20\n露出,2\n"
    "scale_depth,0.25\nHG定数,-0.99\n距離係数,1\n方角,135\n高度,50\n";

class SkinnedMeshGlTest : public layouttest::LayoutGlTest {
 protected:
  SkinnedMeshGlTest() { width = 800, height = 600; }
  void SetUp() override {
    LayoutGlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterMeshClasses();
    converted_ = UseConvertedAssets();
    SetUseConvertedAssets(false);
    manager = std::make_unique<RenderManager>(CGraphicsDevice::Instance(), CRenderer::Instance(),
                                              CTextureManager::Instance());
    ASSERT_TRUE(manager->Initialize());
    EnvironmentParameter& e = manager->environment.current;
    ParseEnvironmentParameter(kEnvironment, &e);
    manager->environment.from = manager->environment.to = e;

    // The arm: three bones of 100 units, a ribbon 40 wide in the ground plane facing up; a
    // toon material (long name: drawn with its outline) with a striped diffuse texture and a
    // specular one; the take bends the shoulder and the elbow by 90° over 10 ms.
    MeshFileShape shape;
    shape.meshes[0].bones = 3;
    shape.meshes[0].length = 100;
    shape.meshes[0].halfWidth = 20;
    shape.meshes[0].materials = {"armskin"};
    folder.Write("data/arm.msh", MeshFile(shape));
    std::unique_ptr<CTake> take(
        MakeChainTake(3, 100, {{"bend", 10, {{{0, 0.0f}, {10, 90.0f}}, {{0, 0.0f}, {10, 90.0f}}, {{0, 0.0f}}}}}));
    folder.Write("data/arm.tak", TakeFile(*take));
    folder.Write("data/armskin.mat", MaterialFile({"", "stripes", "", "shine", ""}));
    std::vector<uint32_t> stripes(8 * 2);
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % 8) < 4 ? 0xE04050 : 0x40A0F0;
    folder.Write("data/stripes.bmp", rendertest::MakeBmp(8, 2, 24, stripes));
    folder.Write("data/shine.bmp", rendertest::MakeBmp(2, 2, 24, std::vector<uint32_t>(4, 0xFFFFFF)));
  }
  void TearDown() override {
    controller.Clear();
    takes.Clear();
    if (manager) manager->Finalize();
    manager.reset();
    GetRenderSwitches() = RenderSwitches{};
    SetUseConvertedAssets(converted_);
    LayoutGlTest::TearDown();
  }

  // One frame as the 3D world draws a character: camera, queues, luminance, scene.
  void DrawFrame() {
    const D3DXVECTOR3 eye(100, -60, 520), at(100, 40, 0), up(0, 0, 1);
    D3DXMATRIX view, projection;
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&projection, 3.14159265f / 3, 4.0f / 3, 10, 5000);
    D3DXVECTOR3 direction = at - eye;
    D3DXVec3Normalize(&direction, &direction);
    manager->SetCamera(view * projection, eye, direction, 10, 5000);
    manager->ClearQueues();
    manager->AddMeshController(controller.RenderTree(), 1, true);
    manager->MeasureLuminance();
    manager->RenderScene(0, {});
  }

  GameFolder folder{"kn_skinnedgl_"};
  std::unique_ptr<RenderManager> manager;
  CMeshControllerEx controller;
  CTakeController takes;
  bool converted_ = false;
};

TEST_F(SkinnedMeshGlTest, ArmMidAnimationThroughTheRenderManager) {
  ASSERT_TRUE(controller.Load("data/arm.msh", nullptr, true));
  controller.LoadMaterials("data/");
  controller.LoadTextures("data/");
  auto* body = dynamic_cast<CMeshControllerNodeEx*>(controller.FindNode("body"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->technique, kTechniqueToonOutline);
  ASSERT_TRUE(takes.AddTakeFile("data/arm.tak"));
  takes.Build();
  controller.BindTakeController(&takes);
  takes.SetTake(nullptr, 0, nullptr, nullptr);
  PoseMeshAtFrame(controller, takes, 5);  // halfway: 45° at the shoulder and at the elbow
  for (int i = 0; i < 3; ++i) DrawFrame();
  const std::vector<uint32_t> picture = QuarterPicture(EndAndRead(), 800, 600);
  EXPECT_TRUE(MatchesGolden(picture, 200, 150, (std::filesystem::path(SourceDir()) / "tests" / "mesh" / "golden" / "skinned_arm.png").string(), 8));
}

}  // namespace
