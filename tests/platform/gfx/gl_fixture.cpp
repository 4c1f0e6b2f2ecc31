/*
 * Creates a small offscreen GL device for each test, draws screen-space quads on it and copies the
 * result back to memory for comparison. A test typically draws between BeginScene and EndScene,
 * calls Read, picks a pixel and checks it with ColourNear. Everything works through the one device
 * that SetUp makes and TearDown releases. Where no device can be made the test is skipped, so the
 * helpers may assume there is one.
 */
#include "gl_fixture.h"

#include <cstdlib>
#include <cstring>

namespace gfxtest {

void GlDeviceTest::SetUp() {
  // One rasteriser thread keeps llvmpipe's own threads out of the sanitizer's view.
  setenv("LP_NUM_THREADS", "0", 0);
  std::string error;
  device = CreateOffscreenDevice(kSize, kSize, &error);
  // Skipping in SetUp keeps the test body from running, but TearDown still runs, with device null.
  if (!device) GTEST_SKIP() << "no offscreen GL 3.3 device here: " << error;
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
}

void GlDeviceTest::TearDown() { SafeRelease(device); }

void GlDeviceTest::DrawQuad(float x0, float y0, float x1, float y1, D3DCOLOR colour, IDirect3DBaseTexture9* texture,
                            float u0, float v0, float u1, float v1) {
  // Pixel centres lie on whole coordinates, so 8..56 becomes 7.5..55.5 and covers pixels 8 to 55.
  // The corners go in strip order: top left, top right, bottom left, bottom right.
  ScreenVertex quad[4] = {
      {x0 - 0.5f, y0 - 0.5f, 0.5f, 1.0f, colour, u0, v0},
      {x1 - 0.5f, y0 - 0.5f, 0.5f, 1.0f, colour, u1, v0},
      {x0 - 0.5f, y1 - 0.5f, 0.5f, 1.0f, colour, u0, v1},
      {x1 - 0.5f, y1 - 0.5f, 0.5f, 1.0f, colour, u1, v1},
  };
  // Set even when null, so that a texture from an earlier draw does not linger.
  device->SetTexture(0, texture);
  device->SetFVF(kScreenFvf);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex)), D3D_OK);
}

std::vector<Pixel> GlDeviceTest::Read(IDirect3DSurface9* target) {
  IDirect3DSurface9* source = target;
  if (!source) device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &source);
  D3DSURFACE_DESC desc;
  source->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  std::vector<Pixel> out;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                nullptr),
            D3D_OK);
  if (copy) {
    EXPECT_EQ(device->GetRenderTargetData(source, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    if (copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      out.resize(size_t(desc.Width) * desc.Height);
      // Copied row by row because Pitch may exceed the width; pixels are taken to be 4 bytes.
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&out[size_t(y) * desc.Width], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch,
                    desc.Width * 4);
      copy->UnlockRect();
    }
    copy->Release();
  }
  // GetBackBuffer added a reference; a surface passed in remains the caller's.
  if (!target) source->Release();
  return out;
}

IDirect3DTexture9* GlDeviceTest::MakeTexture(UINT w, UINT h, D3DFORMAT format, const std::vector<uint32_t>& argb) {
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  if (!t) return nullptr;
  D3DLOCKED_RECT lr;
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      uint32_t c = argb[y * w + x];
      uint8_t* row = static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch;
      if (format == D3DFMT_A1R5G5B5) {
        // Keeps the top bits of each channel: 0xFFFF0000 becomes 0xFC00 here and 0xF800 in R5G6B5.
        uint16_t v = uint16_t(((c >> 31) << 15) | (((c >> 19) & 31) << 10) | (((c >> 11) & 31) << 5) | ((c >> 3) & 31));
        std::memcpy(row + x * 2, &v, 2);
      } else if (format == D3DFMT_R5G6B5) {
        uint16_t v = uint16_t((((c >> 19) & 31) << 11) | (((c >> 10) & 63) << 5) | ((c >> 3) & 31));
        std::memcpy(row + x * 2, &v, 2);
      } else {
        std::memcpy(row + x * 4, &c, 4);
      }
    }
  t->UnlockRect(0);
  return t;
}

::testing::AssertionResult ColourNear(D3DCOLOR a, D3DCOLOR e, int tol) {
  // Alpha is compared too, so callers that don't care about it force it to 0xFF first.
  for (int shift = 0; shift < 32; shift += 8) {
    int ca = int((a >> shift) & 0xFF), ce = int((e >> shift) & 0xFF);
    if (std::abs(ca - ce) > tol) {
      char buf[96];
      std::snprintf(buf, sizeof(buf), "0x%08X is not within %d of 0x%08X", a, tol, e);
      return ::testing::AssertionFailure() << buf;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace gfxtest
