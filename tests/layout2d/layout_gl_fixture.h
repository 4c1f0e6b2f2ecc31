#pragma once
// The program's graphics device, renderer and texture manager on an offscreen GL device
// (SDL's offscreen driver), inside a begun scene, with a read-back of the frame. Tests skip
// where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/graphics_device.h"
#include "support/back_buffer.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

namespace layouttest {

using namespace platform;

constexpr UINT kSize = 32;

// The program's graphics device, renderer and texture manager on an offscreen GL device,
// inside a begun scene.
class LayoutGlTest : public ::testing::Test {
 protected:
  // The size of the picture; a fixture may set another before SetUp.
  UINT width = kSize, height = kSize;

  void SetUp() override {
    setenv("LP_NUM_THREADS", "0", 0);
    SetDirect3DBackend(GfxBackend::OpenGL);
    std::string error;
    IDirect3DDevice9* device = CreateOffscreenDevice(width, height, &error);
    if (!device) GTEST_SKIP() << "no offscreen GL 3.3 device here: " << error;
    CGraphicsDevice& graphics = CGraphicsDevice::Instance();
    graphics.device = device;
    device->GetDeviceCaps(&graphics.caps);
    device->GetSwapChain(0, &graphics.swapChain);
    graphics.requestedWidth = graphics.pictureWidth = int32_t(width);
    graphics.requestedHeight = graphics.pictureHeight = int32_t(height);
    ASSERT_TRUE(CRenderer::Instance().Initialize());
    started_ = true;
    graphics.deviceLock.Enter();
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  }
  void TearDown() override {
    if (!started_) return;
    for (Handle h : textures_) CTextureManager::Instance().ReleaseTexture(h);
    CRenderer::Instance().Finalize();
    CRenderer::Instance().device = nullptr;
    CGraphicsDevice::Instance().Release();
  }
  // A managed texture filled with one colour.
  Handle SolidTexture(UINT width, UINT height, D3DCOLOR colour) {
    Handle h = CTextureManager::Instance().CreateTexture(int32_t(width), int32_t(height), D3DPOOL_MANAGED);
    EXPECT_FALSE(h.IsNull());
    IDirect3DTexture9* texture = CTextureManager::Instance().GetTexture(h);
    D3DLOCKED_RECT locked{};
    if (texture && texture->LockRect(0, &locked, nullptr, 0) == D3D_OK) {
      for (UINT y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch));
        for (UINT x = 0; x < width; ++x) row[x] = colour;
      }
      texture->UnlockRect(0);
    }
    textures_.push_back(h);
    return h;
  }
  // The back buffer after ending the scene, as 0x00RRGGBB values.
  std::vector<uint32_t> EndAndRead() {
    CRenderer::Instance().EndScene();
    std::vector<uint32_t> out = testsupport::ReadBackBuffer(CGraphicsDevice::Instance().device, width, height);
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
  }
  static uint32_t At(const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y) * kSize + size_t(x)]; }
  // Each channel within the tolerance of the wanted colour's.
  static bool Near(uint32_t c, uint32_t want, int tolerance = 3) { return testsupport::RgbNear(c, want, tolerance); }

 private:
  bool started_ = false;
  std::vector<Handle> textures_;
};

}  // namespace layouttest
