// The render-list steps on the OpenGL device: a picture drawn into a RenderTarget comes
// back on screen through a ScreenController, scaled and tinted.
#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "render/render_queue.h"

using namespace platform;

namespace {

class RenderQueueGlTest : public rendertest::GlDeviceTest {
 protected:
  RenderQueueGlTest() : GlDeviceTest(64, 64) {}
};

TEST_F(RenderQueueGlTest, TargetPictureComesBackScaledAndTinted) {
  RenderQueueContext context{renderer.get(), textures.get(), &graphics};
  RenderTarget target(context);
  target.Create(16, 16);
  ASSERT_FALSE(target.texture.IsNull());
  // Into the target: a white left half and a black right half.
  target.Render();
  graphics.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  renderer->DrawRect(0xFFFFFFFFu, 0, 0, 8, 16, true);
  // Back to the back buffer, cleared blue by a state controller.
  RenderTarget backBuffer(context);
  backBuffer.Render();
  renderer->clearColour = 0xFF0000FFu;
  RenderStateController state(context);
  state.clear = true;
  state.Render();
  // The target at (8, 8), twice as large about its corner, tinted red.
  ScreenController screen(context);
  screen.target = &target;
  screen.x = 8, screen.y = 8;
  screen.sx = 2, screen.sy = 2;
  screen.green = 0, screen.blue = 0;
  screen.Render();
  auto p = EndAndRead();
  EXPECT_EQ(At(p, 4, 4), 0x0000FFu);    // outside: the clear
  EXPECT_EQ(At(p, 12, 20), 0xFF0000u);  // the white half, tinted
  EXPECT_EQ(At(p, 22, 20), 0xFF0000u);
  EXPECT_EQ(At(p, 30, 20), 0x000000u);  // the black half
  EXPECT_EQ(At(p, 38, 38), 0x000000u);
  EXPECT_EQ(At(p, 42, 20), 0x0000FFu);  // past the scaled width of 32
  EXPECT_EQ(renderer->cache.textureFilter, 1);
}

}  // namespace
