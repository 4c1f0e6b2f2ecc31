#pragma once
// An offscreen GL device for drawing tests, with helpers to draw screen-space quads and
// read pixels back. Tests skip, saying why, where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace gfxtest {

using namespace platform;

struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// One pixel of a read-back A8R8G8B8/X8R8G8B8 surface.
struct Pixel {
  uint8_t b, g, r, a;
  D3DCOLOR Argb() const { return D3DCOLOR_ARGB(a, r, g, b); }
};

class GlDeviceTest : public ::testing::Test {
 protected:
  static constexpr UINT kSize = 64;
  void SetUp() override;
  void TearDown() override;

  // Fills the rectangle [x0, x1) x [y0, y1) in Direct3D pixel terms (corners minus 0.5).
  void DrawQuad(float x0, float y0, float x1, float y1, D3DCOLOR colour, IDirect3DBaseTexture9* texture = nullptr,
                float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1);
  // Reads the whole of a render-target surface (the back buffer when null).
  std::vector<Pixel> Read(IDirect3DSurface9* target = nullptr);
  Pixel At(const std::vector<Pixel>& pixels, int x, int y, UINT width = kSize) const {
    return pixels[size_t(y) * width + size_t(x)];
  }
  IDirect3DTexture9* MakeTexture(UINT w, UINT h, D3DFORMAT format, const std::vector<uint32_t>& argb);

  IDirect3DDevice9* device = nullptr;
};

// Colours are compared channel by channel within a tolerance.
::testing::AssertionResult ColourNear(D3DCOLOR actual, D3DCOLOR expected, int tolerance);

}  // namespace gfxtest
