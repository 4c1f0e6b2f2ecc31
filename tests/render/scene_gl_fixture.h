#pragma once
// The 3D frame's own render manager on the offscreen GL device with the small test scene built
// on it (a lit box and a sphere on a plane, a fog volume, a point light, the sky).
#include <memory>

#include "render/gl_fixture.h"
#include "render/manager/render_manager.h"
#include "render/render_system.h"
#include "support/scene_meshes.h"

namespace rendertest {

class SceneGlTest : public GlDeviceTest {
 protected:
  SceneGlTest() : GlDeviceTest(800, 600) {}

  void SetUp() override {
    GlDeviceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manager = std::make_unique<RenderManager>(graphics, *renderer, *textures);
    ASSERT_TRUE(manager->Initialize());
    scene.Build(graphics.device, *textures);
  }
  void TearDown() override {
    if (textures) scene.ReleaseTextures(*textures);
    if (manager) manager->Finalize();
    manager.reset();
    GetRenderSwitches() = RenderSwitches{};
    GlDeviceTest::TearDown();
  }

  std::unique_ptr<RenderManager> manager;
  testsupport::TestScene scene;
};

}  // namespace rendertest
