/*
 * Clears the back buffer to blue, draws a red quad in its middle and reads back one pixel outside
 * and one inside.
 */
#include "gl_fixture.h"

namespace gfxtest {
TEST_F(GlDeviceTest, ClearAndQuad) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
  device->BeginScene();
  DrawQuad(16, 16, 48, 48, D3DCOLOR_XRGB(255, 0, 0));
  device->EndScene();
  auto px = Read();
  ASSERT_EQ(px.size(), size_t(kSize * kSize));
  EXPECT_TRUE(ColourNear(At(px, 4, 4).Argb(), 0xFF0000FF, 0));
  EXPECT_TRUE(ColourNear(At(px, 30, 30).Argb(), 0xFFFF0000, 0));
}
}  // namespace gfxtest
