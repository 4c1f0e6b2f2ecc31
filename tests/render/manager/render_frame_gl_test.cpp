// The 3D frame on the OpenGL device of the offscreen driver: a small scene made in memory (a
// lit box and a sphere on a plane, a fog volume, one point light, the sky) drawn through every
// pass and stretched into the 800 x 600 back buffer, compared with golden pictures (a quarter
// of the size, each pixel the mean of 4 x 4) within a tolerance of 8 per channel. A device
// reset in the middle keeps the scene target's handle and the same picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "render/scene_gl_fixture.h"
#include "render/manager/render_manager.h"
#include "render/render_system.h"
#include "support/golden_image.h"
#include "support/scene_meshes.h"
#include "support/test_env.h"

using namespace platform;

namespace {

constexpr int kTolerance = 8;

class RenderFrameGlTest : public rendertest::SceneGlTest {
 protected:
  // Frames drawn one after the other, as the 3D world would draw them.
  void DrawFrames(int count) {
    for (int i = 0; i < count; ++i) {
      scene.Queue(*manager);
      manager->MeasureLuminance();
      manager->RenderScene(0, {});
    }
  }

  // The back buffer, a quarter of the size.
  std::vector<uint32_t> Picture() {
    const std::vector<uint32_t> full = EndAndRead();
    std::vector<uint32_t> out(200 * 150);
    for (uint32_t y = 0; y < 150; ++y)
      for (uint32_t x = 0; x < 200; ++x) {
        uint32_t sum[3] = {};
        for (uint32_t dy = 0; dy < 4; ++dy)
          for (uint32_t dx = 0; dx < 4; ++dx) {
            const uint32_t p = full[size_t(y * 4 + dy) * 800 + x * 4 + dx];
            for (int c = 0; c < 3; ++c) sum[c] += (p >> (16 - 8 * c)) & 0xFF;
          }
        out[size_t(y) * 200 + x] = (sum[0] / 16) << 16 | (sum[1] / 16) << 8 | (sum[2] / 16);
      }
    return out;
  }

  static std::string Golden(const char* name) { return (std::filesystem::path(testsupport::SourceDir()) / "tests" / "render" / "manager" / "golden" / name).string(); }
};

struct Channels {
  int r, g, b;
};
Channels Of(const std::vector<uint32_t>& picture, int x, int y) {
  const uint32_t p = picture[size_t(y) * 200 + size_t(x)];
  return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}
int Brightness(Channels c) { return c.r + c.g + c.b; }

TEST_F(RenderFrameGlTest, SceneAtTwoTimesOfDay) {
  struct Case {
    const char* golden;
    float altitude, azimuth;
  };
  for (const Case& c : {Case{"scene_day.png", 45, 115}, Case{"scene_dusk.png", 6, 160}}) {
    SCOPED_TRACE(c.golden);
    testsupport::SceneEnvironment(*manager, c.altitude, c.azimuth);
    DrawFrames(3);
    const std::vector<uint32_t> picture = Picture();
    EXPECT_TRUE(testsupport::MatchesGolden(picture, 200, 150, Golden(c.golden), kTolerance));
    // The sky is lit; the day's is bluer than the dusk's.
    const Channels sky = Of(picture, 100, 8);
    EXPECT_GT(Brightness(sky), 60);
    if (c.altitude > 20) {
      EXPECT_GT(sky.b, sky.r);
    }
    graphics.deviceLock.Enter();  // the scene ended left the device lock, as the fixture took it
    ASSERT_EQ(graphics.device->BeginScene(), D3D_OK);
  }
}

TEST_F(RenderFrameGlTest, PassesShadeWhatTheyShould) {
  testsupport::SceneEnvironment(*manager, 45, 115);
  DrawFrames(3);
  const std::vector<uint32_t> lit = Picture();
  // With the box casting no shadow the plane in front of it is brighter: the shadow-map
  // passes and the lookup of the plane's pass make the shadow.
  graphics.deviceLock.Enter();
  ASSERT_EQ(graphics.device->BeginScene(), D3D_OK);
  scene.box.node.meshFlags = kRenderMeshNoShadow;
  DrawFrames(3);
  const std::vector<uint32_t> unshadowed = Picture();
  int darker = 0;
  for (size_t i = 0; i < lit.size(); ++i) {
    const uint32_t a = lit[i], b = unshadowed[i];
    const int la = int((a >> 16) & 0xFF) + int((a >> 8) & 0xFF) + int(a & 0xFF);
    const int lb = int((b >> 16) & 0xFF) + int((b >> 8) & 0xFF) + int(b & 0xFF);
    if (la + 30 < lb) ++darker;
  }
  EXPECT_GT(darker, 100) << "pixels darkened by the box's shadow";
}

// Pixels of a 256 x 256 target whose colour is not black.
int LitPixels(IDirect3DDevice9* device, IDirect3DTexture9* target) {
  IDirect3DSurface9* surface = nullptr;
  IDirect3DSurface9* copy = nullptr;
  int lit = -1;
  if (target && SUCCEEDED(target->GetSurfaceLevel(0, &surface)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(256, 256, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(surface, copy))) {
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      lit = 0;
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
          if (static_cast<const uint32_t*>(locked.pBits)[size_t(y) * size_t(locked.Pitch / 4) + size_t(x)] & 0xFFFFFF) ++lit;
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  if (surface) surface->Release();
  return lit;
}

TEST_F(RenderFrameGlTest, AFrameWithNothingToGlowLeavesNoGlowOfTheFrameBefore) {
  testsupport::SceneEnvironment(*manager, 45, 115);
  IDirect3DTexture9* glow = textures->GetTexture(manager->glowTarget);
  DrawFrames(1);
  EXPECT_GT(LitPixels(graphics.device, glow), 100) << "the luminous sphere glows";
  scene.sphere.node.renderFlags = 0;
  DrawFrames(1);
  EXPECT_EQ(LitPixels(graphics.device, glow), 0);
  renderer->EndScene();
}

TEST_F(RenderFrameGlTest, SkyDomeShowsOnlyWhereNoMeshIsAndKeepsItsFarClip) {
  // The dome is drawn behind the opaque scene: it must cover the sky, leave every mesh pixel
  // as it was, and stay clipped where it lies beyond the far plane (20000 here). The scene
  // target is seen through the luminance target, its 256 x 256 grey copy of step 7.
  testsupport::SceneEnvironment(*manager, 45, 115);
  manager->environment.from.textureAlpha = manager->environment.to.textureAlpha = 0.8f;
  manager->environment.adaptationStep = 0;
  const Handle orange = testsupport::SolidTexture(*textures, graphics.device, 0xFFFFA020u);
  testsupport::SceneMesh dome, beyond;
  dome.Sphere(8000, 12, 24, true);
  beyond.Sphere(2000, 12, 24, true);  // in the sky 22000 to 26000 ahead
  for (testsupport::SceneMesh* m : {&dome, &beyond}) {
    m->material.textures[1] = orange;
    m->Upload(graphics.device, 0, 0, 0, -1);
  }
  dome.Place(scene.eye.x, scene.eye.y, scene.eye.z);
  beyond.Place(scene.eye.x, scene.eye.y + 26000, scene.eye.z + 6000);
  auto luminance = [&](testsupport::SceneMesh* sky) {
    scene.Queue(*manager);
    if (sky) manager->AddMeshNodeToPass(&sky->node, 32, 1, 0, 0);
    manager->RenderScene(0, {});
    std::vector<int> grey(256 * 256);
    IDirect3DSurface9* copy = manager->readbackSurface;
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(graphics.device->GetRenderTargetData(manager->luminanceSurface, copy)) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
          grey[size_t(y * 256 + x)] = static_cast<const uint8_t*>(locked.pBits)[ptrdiff_t(y) * locked.Pitch + x * 4 + 1];
      copy->UnlockRect();
    }
    return grey;
  };
  luminance(nullptr);  // the first frame after start-up
  const std::vector<int> none = luminance(nullptr), near = luminance(&dome), far = luminance(&beyond);
  int skyChanged = 0, groundChanged = 0, farChanged = 0;
  for (int i = 0; i < 256 * 256; ++i) {
    const bool sky = i < 256 * 16, ground = i >= 256 * 160;
    if (sky && std::abs(near[size_t(i)] - none[size_t(i)]) > 12) ++skyChanged;
    if (ground && std::abs(near[size_t(i)] - none[size_t(i)]) > 1) ++groundChanged;
    if (std::abs(far[size_t(i)] - none[size_t(i)]) > 1) ++farChanged;
  }
  EXPECT_GT(skyChanged, 256 * 16 * 3 / 4) << "the dome covers the sky";
  EXPECT_EQ(groundChanged, 0) << "the meshes hide the dome";
  EXPECT_EQ(farChanged, 0) << "a dome beyond the far plane is clipped away";
  textures->ReleaseTexture(orange);
}

TEST_F(RenderFrameGlTest, LuminanceReadBackArrivesWithoutWaiting) {
  // White then black luminance targets measure 1 and 0; until a copy has arrived the last
  // value stays.
  for (const auto& [colour, expected] : {std::pair<D3DCOLOR, float>{0xFFFFFFFFu, 1.0f}, {0xFF000000u, 0.0f}}) {
    renderer->SetRenderTarget(manager->luminanceTarget);
    graphics.device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
    renderer->SetRenderTarget({});
    manager->MeasureLuminance();  // reads the earlier copy (if any) and asks for this one
    const float before = manager->environment.measuredLuminance;
    for (int i = 0; i < 200 && manager->environment.measuredLuminance == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      manager->MeasureLuminance();
    }
    EXPECT_FLOAT_EQ(manager->environment.measuredLuminance, expected);
  }
}

TEST_F(RenderFrameGlTest, DeviceResetKeepsTheSceneTargetAndThePicture) {
  testsupport::SceneEnvironment(*manager, 45, 115);
  DrawFrames(1);
  const Handle scene = manager->sceneTarget;
  renderer->EndScene();  // leaves the device lock the fixture took

  // The restore walk of a reset, for the two parties on this device.
  manager->OnLostDevice();
  renderer->OnLostDevice();
  D3DPRESENT_PARAMETERS pp = MakeWindowedPresentParameters(nullptr, 800, 600);
  ASSERT_EQ(graphics.device->Reset(&pp), D3D_OK);
  renderer->OnResetDevice();
  manager->OnResetDevice();
  EXPECT_EQ(manager->sceneTarget.index, scene.index);
  EXPECT_EQ(manager->sceneTarget.serial, scene.serial);
  EXPECT_NE(textures->GetTexture(scene), nullptr);

  graphics.deviceLock.Enter();
  ASSERT_EQ(graphics.device->BeginScene(), D3D_OK);
  DrawFrames(3);
  EXPECT_TRUE(testsupport::MatchesGolden(Picture(), 200, 150, Golden("scene_day.png"), kTolerance));
}

}  // namespace
