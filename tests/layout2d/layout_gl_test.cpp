// Sprites and the 2D layout on the OpenGL device (SDL's offscreen driver): what reaches the
// screen. Skips where no GL 3.3 context can be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "act/act_layer.h"
#include "act/act_resource.h"
#include "layout2d/2d_layout.h"
#include "layout2d/sprite.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

constexpr UINT kSize = 32;

// The program's graphics device, renderer and texture manager on an offscreen GL device,
// inside a begun scene.
class LayoutGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LP_NUM_THREADS", "0", 0);
    SetDirect3DBackend(GfxBackend::OpenGL);
    std::string error;
    IDirect3DDevice9* device = CreateOffscreenDevice(kSize, kSize, &error);
    if (!device) GTEST_SKIP() << "no offscreen GL 3.3 device here: " << error;
    CGraphicsDevice& graphics = CGraphicsDevice::Instance();
    graphics.device = device;
    device->GetDeviceCaps(&graphics.caps);
    device->GetSwapChain(0, &graphics.swapChain);
    graphics.requestedWidth = graphics.pictureWidth = int32_t(kSize);
    graphics.requestedHeight = graphics.pictureHeight = int32_t(kSize);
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
    IDirect3DDevice9* device = CGraphicsDevice::Instance().device;
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    device->CreateOffscreenPlainSurface(kSize, kSize, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    std::vector<uint32_t> out(size_t(kSize) * kSize);
    EXPECT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      for (UINT y = 0; y < kSize; ++y)
        std::memcpy(&out[size_t(y) * kSize], static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                    kSize * 4);
      copy->UnlockRect();
    }
    copy->Release();
    back->Release();
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
  }
  static uint32_t At(const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y) * kSize + size_t(x)]; }
  static bool Near(uint32_t c, uint32_t want) {
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int((c >> s) & 0xFF) - int((want >> s) & 0xFF)) > 3) return false;
    return true;
  }

 private:
  bool started_ = false;
  std::vector<Handle> textures_;
};

// A layer at (x, y) showing a whole texture of the size.
struct ShownBitmap {
  ShownBitmap(Handle texture, float width, float height, float x, float y) {
    auto* bitmap = new CActResource2D;
    bitmap->sharedTexture = true;
    bitmap->texture = texture;
    bitmap->src_width = width, bitmap->src_height = height;
    layer.AssociateResource(bitmap);
    bitmap->ReleaseSelf();
    layer.dst_x = x, layer.dst_y = y;
  }
  CActLayer layer;
};

TEST_F(LayoutGlTest, TheLayoutCoversItsPixelsTintedAndTurned) {
  Handle white = SolidTexture(16, 4, 0xFFFFFFFF);
  // The 2D passes set alpha blending with the texture alpha modulated by the vertex alpha.
  CRenderer::Instance().SetAlphaState(true, false);
  // Tinted magenta, at (2, 2) unturned: x 2..17, y 2..5.
  ShownBitmap plain(white, 16, 4, 2, 2);
  C2DLayout tinted;
  tinted.SetLayer(&plain.layer);
  tinted.colorG = 0;
  ASSERT_EQ(tinted.Update(), S_OK);
  ASSERT_EQ(tinted.DrawLayout(0, 0), S_OK);
  // A quarter turn about its centre (8, 2) at (8, 20): x 14..17, y 14..29.
  ShownBitmap turned(white, 16, 4, 8, 20);
  C2DLayout turning;
  turning.SetLayer(&turned.layer);
  turning.roll.z = 90;
  turning.alpha = 0.5f;
  ASSERT_EQ(turning.Update(), S_OK);
  ASSERT_EQ(turning.DrawLayout(0, 0), S_OK);

  auto p = EndAndRead();
  EXPECT_EQ(At(p, 2, 2), 0xFF00FFu);
  EXPECT_EQ(At(p, 17, 5), 0xFF00FFu);
  EXPECT_EQ(At(p, 18, 3), 0u);
  EXPECT_EQ(At(p, 10, 6), 0u);
  EXPECT_EQ(At(p, 1, 3), 0u);
  // Half alpha over black.
  EXPECT_TRUE(Near(At(p, 15, 15), 0x7F7F7F)) << std::hex << At(p, 15, 15);
  EXPECT_TRUE(Near(At(p, 16, 28), 0x7F7F7F)) << std::hex << At(p, 16, 28);
  EXPECT_EQ(At(p, 10, 21), 0u);  // where the unturned quad would be
  EXPECT_EQ(At(p, 22, 21), 0u);
  EXPECT_EQ(At(p, 15, 12), 0u);
}

TEST_F(LayoutGlTest, PlainSpritePlacedByItsPivot) {
  Handle red = SolidTexture(8, 8, 0xFFFF0000);
  CSprite sprite;
  sprite.Set(red, 0, 0, 8, 8, 4, 4);
  sprite.scaleX = 2;
  CRenderer::Instance().SetAlphaState(true, false);
  CRenderer::Instance().SetBlendMode(1);
  ASSERT_EQ(sprite.Draw(16, 16), D3D_OK);  // x 8..23, y 12..19
  auto p = EndAndRead();
  EXPECT_EQ(At(p, 8, 12), 0xFF0000u);
  EXPECT_EQ(At(p, 23, 19), 0xFF0000u);
  EXPECT_EQ(At(p, 7, 15), 0u);
  EXPECT_EQ(At(p, 24, 15), 0u);
  EXPECT_EQ(At(p, 15, 11), 0u);
  EXPECT_EQ(At(p, 15, 20), 0u);
}

}  // namespace
