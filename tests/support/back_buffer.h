#pragma once
// Reading back what a test drew: the top-left of the device's back buffer, and a colour
// comparison within a tolerance. Tests that use this link the graphics stand-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace testsupport {

// The top-left width × height of the back buffer as 0xAARRGGBB values, top row first.
inline std::vector<uint32_t> ReadBackBuffer(platform::IDirect3DDevice9* device, uint32_t width, uint32_t height) {
  using namespace platform;
  std::vector<uint32_t> out(size_t(width) * height);
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  if (!back) return out;
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  if (copy) {
    EXPECT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      for (uint32_t y = 0; y < height && y < desc.Height; ++y)
        std::memcpy(&out[size_t(y) * width], static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                    size_t(std::min(width, desc.Width)) * 4);
      copy->UnlockRect();
    }
    copy->Release();
  }
  back->Release();
  return out;
}

// Red, green and blue each within the tolerance of the wanted colour's.
inline bool RgbNear(uint32_t colour, uint32_t want, int tolerance = 3) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int((colour >> s) & 0xFF) - int((want >> s) & 0xFF)) > tolerance) return false;
  return true;
}

}  // namespace testsupport
