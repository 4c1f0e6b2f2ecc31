// The render manager's effects build on the OpenGL device: their shaders compile and link.
#include <gtest/gtest.h>

#include "render/gl_fixture.h"
#include "render/manager/render_manager.h"

namespace {

class RenderManagerGlTest : public rendertest::GlDeviceTest {
 protected:
  RenderManagerGlTest() : GlDeviceTest(64, 64) {}
};

TEST_F(RenderManagerGlTest, AllFourEffectsAndTheirTargetsAreMade) {
  RenderManager manager(graphics, *renderer, *textures);
  ASSERT_TRUE(manager.Initialize());
  ASSERT_EQ(manager.effects.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_NE(manager.effects[i]->effect, nullptr) << i;
  EXPECT_NE(manager.frame.textures[kSlotColor], nullptr);
  EXPECT_NE(manager.frame.textures[kSlotToneCurve], nullptr);
  EXPECT_FALSE(manager.shadowDepth.IsNull());
  manager.Finalize();
  EndAndRead();
}

}  // namespace
