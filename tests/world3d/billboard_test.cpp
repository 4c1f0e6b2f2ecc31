// 2D sprites as the world's billboards: the draw a queued CSpriteEx makes in its billboard pass
// (recording device), and the sprite showing in the 3D frame on the offscreen GL device.
#include <gtest/gtest.h>

#include "platform/gfx/recording.h"
#include "render/gl_fixture.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "support/scene_meshes.h"
#include "world3d/camera.h"
#include "world3d/sprite_billboard.h"
#include "world_device_fixture.h"

using namespace platform;
using namespace world3dtest;

namespace {

using BillboardDrawTest = WorldDeviceTest;

TEST_F(BillboardDrawTest, SpriteDrawsThroughTheQueuedMatrixAndColour) {
  RenderManager& manager = RenderManager::Instance();
  CTextureManager& textures = CTextureManager::Instance();
  IDirect3DDevice9* device = CGraphicsDevice::Instance().device;
  const Handle texture = textures.CreateTexture(64, 32, D3DPOOL_DEFAULT);
  ASSERT_FALSE(texture.IsNull());
  CSpriteEx sprite;
  sprite.SetTextureRect(texture, 0, 0, 64, 32);
  sprite.ResetTransform();
  sprite.Translate(500, 0, 0);  // a transform left from elsewhere: the draw starts from the base
  CSpriteBillboard billboard(&sprite);

  // A camera at the origin looking along +y, the billboard ahead.
  Camera camera;
  camera.Init("", nullptr);
  camera.SetMode(3);
  camera.vEye = {0, 0, 0};
  camera.vAt = {0, 100, 0};
  camera.Update();
  camera.UpdateMatrices();
  camera.UpdateDrawMatrices();
  manager.SetCamera(camera.viewProjection, camera.drawEye, camera.drawDir, camera.nearPlane, camera.farPlane);
  manager.ClearQueues();
  D3DXMATRIX ahead;
  D3DXMatrixTranslation(&ahead, 10, 1000, 20);
  manager.AddBillboard(7, &billboard, ahead, 0x80FF2010u);  // any other type: the general pass
  RenderPass& pass = *manager.GetPass(33);
  ASSERT_EQ(pass.billboardCount, 1);

  IGfxTestControl* control = GetGfxTestControl(device);
  control->ClearCalls();
  pass.DrawBillboards();
  // One strip of two triangles in the untransformed XYZ|DIFFUSE|TEX1 format with the
  // sprite's texture.
  const std::vector<GfxCall> draws = control->CallsNamed("DrawPrimitiveUP");
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].args, (std::vector<double>{double(D3DPT_TRIANGLESTRIP), 2, 28}));
  const std::vector<GfxCall> formats = control->CallsNamed("SetFVF");
  ASSERT_FALSE(formats.empty());
  EXPECT_EQ(formats.back().args[0], double(kSprite3DFvf));
  bool textured = false;
  for (const GfxCall& c : control->CallsNamed("SetTexture"))
    textured = textured || (c.args[0] == 0 && c.args[1] == double(GfxObjectId(textures.GetBaseTexture(texture))));
  EXPECT_TRUE(textured);
  // The corners went back to their base, took the queued colour and were placed by the
  // matrix (the drawn positions sit in the y, z and rhw fields of each vertex).
  const D3DXVECTOR3 expected[4] = {{10, 1000, 20}, {74, 1000, 20}, {10, 1032, 20}, {74, 1032, 20}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sprite.corners[i], sprite.baseCorners[i]) << i;
    EXPECT_EQ(sprite.vertices[i].colour, 0x80FF2010u) << i;
    EXPECT_FLOAT_EQ(sprite.vertices[i].y, expected[i].x) << i;
    EXPECT_FLOAT_EQ(sprite.vertices[i].z, expected[i].y) << i;
    EXPECT_FLOAT_EQ(sprite.vertices[i].rhw, expected[i].z) << i;
  }
  // Without a sprite the adapter draws nothing and names no texture.
  CSpriteBillboard empty;
  EXPECT_TRUE(empty.BillboardTexture().IsNull());
  control->ClearCalls();
  empty.DrawBillboard(ahead, 0xFFFFFFFFu);
  EXPECT_TRUE(control->CallsNamed("DrawPrimitiveUP").empty());
  manager.ClearQueues();
  textures.ReleaseTexture(texture);
}

// The program's device, renderer and render manager on the GL backend: sprites draw through
// the program's renderer.
class BillboardGlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("LP_NUM_THREADS", "0", 0);
    started_ = testsupport::StartProgramDevice(true, GfxBackend::OpenGL) != nullptr &&
               RenderManager::Instance().Initialize();
  }
  static void TearDownTestSuite() {
    RenderManager::Instance().Finalize();
    testsupport::StopProgramDevice(true);
  }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no GL device for the program here";
  }
  static bool started_;
};
bool BillboardGlTest::started_ = false;

TEST_F(BillboardGlTest, QueuedSpriteShowsInTheFrame) {
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  CTextureManager& textures = CTextureManager::Instance();
  RenderManager& manager = RenderManager::Instance();
  testsupport::TestScene scene;
  scene.Build(graphics.device, textures);
  testsupport::SceneEnvironment(manager, 45, 115);
  CSpriteEx sprite;
  sprite.SetTextureRect(scene.red, 0, 0, 64, 64);
  CSpriteBillboard billboard(&sprite);
  // Turned to face the scene's camera, 256 units across, over the plane left of the box.
  Camera facing;
  facing.vDir = scene.at - scene.eye;
  D3DXVec3Normalize(&facing.vDir, &facing.vDir);
  facing.vEye = scene.eye, facing.vAt = scene.at;
  facing.UpdateMatrices();
  const D3DXVECTOR3 centre(-420, 500, 200);
  D3DXMATRIX scale, toCentre, place, world;
  D3DXMatrixScaling(&scale, 4, 4, 4);
  D3DXMatrixTranslation(&toCentre, -32, -32, 0);
  D3DXMatrixTranslation(&place, centre.x, centre.y, centre.z);
  D3DXMatrixMultiply(&world, &toCentre, &scale);
  D3DXMatrixMultiply(&world, &world, &facing.billboardMatrix);
  D3DXMatrixMultiply(&world, &world, &place);

  auto draw = [&](bool withBillboard) {
    for (int i = 0; i < 3; ++i) {
      graphics.deviceLock.Enter();
      EXPECT_EQ(graphics.device->BeginScene(), D3D_OK);
      scene.Queue(manager);
      if (withBillboard) manager.AddBillboard(0, &billboard, world, 0xFFFFFFFFu);
      manager.MeasureLuminance();
      manager.RenderScene(0, {});
      CRenderer::Instance().EndScene();
    }
    return rendertest::ReadBackBuffer(graphics.device, 800, 600);
  };
  const std::vector<uint32_t> plain = draw(false), shown = draw(true);
  // Where the billboard's centre lands on the 800 x 600 picture.
  D3DXMATRIX view, projection, vp;
  D3DXMatrixLookAtRH(&view, &scene.eye, &scene.at, &facing.up);
  D3DXMatrixPerspectiveFovRH(&projection, 3.14159265f / 3, 4.0f / 3.0f, 10, 20000);
  D3DXMatrixMultiply(&vp, &view, &projection);
  D3DXVECTOR3 clip;
  D3DXVec3TransformCoord(&clip, &centre, &vp);
  const int x = int((clip.x + 1) * 400), y = int((1 - clip.y) * 300);
  ASSERT_TRUE(x > 10 && x < 790 && y > 10 && y < 590) << x << "," << y;
  auto channel = [](uint32_t p, int shift) { return int((p >> shift) & 0xFF); };
  const uint32_t before = plain[size_t(y) * 800 + size_t(x)], after = shown[size_t(y) * 800 + size_t(x)];
  EXPECT_GT(channel(after, 16), channel(after, 8) + 40) << std::hex << after;  // red over green
  EXPECT_GT(std::abs(channel(after, 16) - channel(before, 16)) + std::abs(channel(after, 8) - channel(before, 8)), 40)
      << std::hex << before << " " << after;
  scene.ReleaseTextures(textures);
}

}  // namespace
