// The world's two-eye picture: RenderWorld with enableAnaglyph draws from both eyes in turn
// (recording device), and the composite of the small test scene on the offscreen GL device
// matches its golden picture (a quarter of the size, each pixel the mean of 4 x 4) within 8
// per channel.
#include <gtest/gtest.h>

#include <filesystem>

#include "render/scene_gl_fixture.h"
#include "render/manager/render_manager.h"
#include "render/render_system.h"
#include "support/golden_image.h"
#include "support/scene_meshes.h"
#include "support/test_env.h"
#include "world3d/world_anaglyph.h"
#include "world_device_fixture.h"

using namespace platform;
using namespace world3dtest;

namespace {

using StereoWorldTest = WorldDeviceTest;

TEST_F(StereoWorldTest, RenderWorldDrawsFromEachEyeInTurn) {
  ASSERT_TRUE(Run("CreateWorld(WorldProperty()); world.SetState(0); camera.SetMode(3);"
                  "camera.yEye = -1000.0; camera.xEye = 0.0; camera.zEye = 0.0;"));
  World& world = *GetWorld();
  const float* last = RenderManager::Instance().frame.cameraPosition;
  // Without a prepared frame the stereo picture is not drawn.
  world.enableAnaglyph = true;
  EXPECT_FALSE(RenderWorld());
  // The camera 1000 from its look-at point against a follow distance of 500 puts the eyes 8
  // units to either side; the right eye draws last.
  UpdateWorld();
  ASSERT_TRUE(RenderWorld());
  EXPECT_NEAR(last[0], -8, 1e-3f);
  EXPECT_NEAR(last[1], -1000, 1e-3f);
  world.enableAnaglyph = false;
  UpdateWorld();
  ASSERT_TRUE(RenderWorld());
  EXPECT_NEAR(last[0], 0, 1e-3f);
  // A follow distance of 0 leaves both eyes on the camera's.
  world.camera.distanceTarget = 0;
  EXPECT_NEAR(MakeStereoView(world.camera).offset.x, 0, 0);
}

class AnaglyphGlTest : public rendertest::SceneGlTest {
 protected:
  // Three frames of the scene, as the world would draw them, with the eyes this far apart.
  std::vector<uint32_t> Draw(float halfSeparation) {
    StereoView view;
    view.eye = scene.eye, view.at = scene.at, view.up = D3DXVECTOR3(0, 0, 1);
    D3DXVECTOR3 dir = scene.at - scene.eye;
    D3DXVec3Normalize(&view.dir, &dir);
    D3DXMatrixPerspectiveFovRH(&view.projection, 3.14159265f / 3, 4.0f / 3.0f, 10, 20000);
    view.nearPlane = 10, view.farPlane = 20000;
    view.offset = D3DXVECTOR3(view.dir.y, -view.dir.x, 0) * halfSeparation;
    for (int i = 0; i < 3; ++i) {
      scene.Queue(*manager);
      manager->MeasureLuminance();
      RenderStereo(*manager, view, 0);
    }
    std::vector<uint32_t> picture = testsupport::QuarterPicture(EndAndRead(), 800, 600);
    graphics.deviceLock.Enter();
    EXPECT_EQ(graphics.device->BeginScene(), D3D_OK);
    return picture;
  }
};

TEST_F(AnaglyphGlTest, TwoEyesComposeRedAgainstCyan) {
  testsupport::SceneEnvironment(*manager, 45, 115);
  const std::vector<uint32_t> stereo = Draw(25);
  EXPECT_TRUE(testsupport::MatchesGolden(stereo, 200, 150,
                                         (std::filesystem::path(testsupport::SourceDir()) / "tests" / "world3d" / "golden" / "anaglyph.png").string(), 8));
  // The whole client area is covered (the 1280 x 720 eye pictures are stretched to it), and
  // the eyes apart give red and cyan fringes where one eye alone gives none.
  const std::vector<uint32_t> single = Draw(0);
  int fringes = 0;
  for (size_t i = 0; i < stereo.size(); ++i) {
    const int dr = std::abs(int((stereo[i] >> 16) & 0xFF) - int((single[i] >> 16) & 0xFF));
    const int dg = std::abs(int((stereo[i] >> 8) & 0xFF) - int((single[i] >> 8) & 0xFF));
    if (dr > 40 || dg > 40) ++fringes;
  }
  EXPECT_GT(fringes, 40);
  const uint32_t corner = stereo[size_t(149) * 200 + 199];
  EXPECT_GT(((corner >> 16) & 0xFF) + ((corner >> 8) & 0xFF) + (corner & 0xFF), 30u) << "bottom right is drawn";
}

}  // namespace
