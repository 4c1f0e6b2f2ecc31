#pragma once
// The renderer on an OpenGL device of SDL's offscreen driver, with a scene begun under the
// device lock; EndAndRead ends it and reads the back buffer. Skips where no GL 3.3 context
// can be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

namespace rendertest {

// The device's back buffer (outside a scene), as 0xAARRGGBB values.
inline std::vector<uint32_t> ReadBackBuffer(platform::IDirect3DDevice9* device, uint32_t width, uint32_t height) {
  using namespace platform;
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  device->CreateOffscreenPlainSurface(width, height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  std::vector<uint32_t> out(size_t(width) * height);
  EXPECT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
  D3DLOCKED_RECT locked{};
  if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(&out[size_t(y) * width], static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                  size_t(width) * 4);
    copy->UnlockRect();
  }
  copy->Release();
  back->Release();
  return out;
}

class GlDeviceTest : public ::testing::Test {
 protected:
  GlDeviceTest(uint32_t w, uint32_t h) : width(w), height(h) {}
  void SetUp() override {
    using namespace platform;
    setenv("LP_NUM_THREADS", "0", 0);
    SetDirect3DBackend(GfxBackend::OpenGL);
    std::string error;
    IDirect3DDevice9* device = CreateOffscreenDevice(width, height, &error);
    if (!device) GTEST_SKIP() << "no offscreen GL 3.3 device here: " << error;
    graphics.device = device;
    device->GetDeviceCaps(&graphics.caps);
    device->GetSwapChain(0, &graphics.swapChain);
    graphics.requestedWidth = graphics.pictureWidth = int32_t(width);
    graphics.requestedHeight = graphics.pictureHeight = int32_t(height);
    textures = std::make_unique<CTextureManager>(graphics);
    renderer = std::make_unique<CRenderer>(graphics, *textures);
    ASSERT_TRUE(renderer->Initialize());
    graphics.deviceLock.Enter();
    ASSERT_EQ(device->BeginScene(), D3D_OK);
  }
  void TearDown() override {
    if (renderer) renderer->Finalize();
    renderer.reset();
    textures.reset();
    graphics.Release();
  }
  // The back buffer after ending the scene, as 0xAARRGGBB values.
  std::vector<uint32_t> EndAndRead() {
    renderer->EndScene();
    return ReadBackBuffer(graphics.device, width, height);
  }
  // The colour of a pixel without its alpha.
  uint32_t At(const std::vector<uint32_t>& p, int x, int y) const { return p[size_t(y) * width + size_t(x)] & 0xFFFFFF; }

  uint32_t width, height;
  CGraphicsDevice graphics;
  std::unique_ptr<CTextureManager> textures;
  std::unique_ptr<CRenderer> renderer;
};

}  // namespace rendertest
