// Direct3D 9 rules the 3D frame relies on, drawn on the GL backend: pre-transformed vertices
// skip the bound vertex shader, the fixed-function stages leave the second render target
// alone, UpdateTexture copies only the source's dirty region, and GetRenderTargetData does
// not wait (a lock with D3DLOCK_DONOTWAIT says when the copy is still on its way).
#include "gl_fixture.h"

namespace gfxtest {
namespace {

using GlD3d9Rules = GlDeviceTest;

IDirect3DSurface9* Level0(IDirect3DTexture9* t) {
  IDirect3DSurface9* s = nullptr;
  t->GetSurfaceLevel(0, &s);
  return s;
}

TEST_F(GlD3d9Rules, PretransformedVerticesSkipTheBoundVertexShader) {
  // A vertex shader that would throw every vertex away (w = 0 behind everything).
  ShaderCode code;
  code.stage = ShaderCode::Vertex;
  code.inputs.push_back({D3DDECLUSAGE_POSITION, 0});
  code.source = "void main() { oPos = vec4(0.0, 0.0, -10.0, 1.0); oD0 = vec4(0.0); }\n";
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShaderGLSL(code, &vs), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1, 0);
  device->BeginScene();
  device->SetVertexShader(vs);
  DrawQuad(8, 8, 56, 56, D3DCOLOR_XRGB(255, 255, 255));
  device->EndScene();
  auto px = Read();
  EXPECT_TRUE(ColourNear(At(px, 32, 32).Argb() | 0xFF000000u, 0xFFFFFFFFu, 1));
  device->SetVertexShader(nullptr);
  vs->Release();
}

TEST_F(GlD3d9Rules, FixedFunctionLeavesTheSecondTargetAlone) {
  IDirect3DTexture9* t0 = nullptr;
  IDirect3DTexture9* t1 = nullptr;
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t0, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t1, nullptr),
            D3D_OK);
  IDirect3DSurface9* s0 = Level0(t0);
  IDirect3DSurface9* s1 = Level0(t1);
  IDirect3DSurface9* back = nullptr;
  device->GetRenderTarget(0, &back);
  device->SetRenderTarget(0, s1);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1, 0);
  device->SetRenderTarget(0, s0);
  device->SetRenderTarget(1, s1);
  device->BeginScene();
  DrawQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 0, 0));
  device->EndScene();
  device->SetRenderTarget(1, nullptr);
  device->SetRenderTarget(0, back);
  EXPECT_TRUE(ColourNear(At(Read(s0), 32, 32).Argb() | 0xFF000000u, 0xFFFF0000u, 1));
  EXPECT_TRUE(ColourNear(At(Read(s1), 32, 32).Argb() | 0xFF000000u, 0xFF0000FFu, 1));
  for (IUnknown* u : {static_cast<IUnknown*>(s0), static_cast<IUnknown*>(s1), static_cast<IUnknown*>(back),
                      static_cast<IUnknown*>(t0), static_cast<IUnknown*>(t1)})
    u->Release();
}

TEST_F(GlD3d9Rules, UpdateTextureCopiesTheDirtyRegionOnly) {
  IDirect3DTexture9* source = nullptr;
  IDirect3DTexture9* dest = nullptr;
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dest, nullptr), D3D_OK);
  auto fill = [&](const RECT* r, uint32_t argb, DWORD flags) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(source->LockRect(0, &locked, r, flags), D3D_OK);
    const RECT all{0, 0, int32_t(kSize), int32_t(kSize)};
    const RECT& area = r ? *r : all;
    for (int32_t y = 0; y < area.bottom - area.top; ++y)
      for (int32_t x = 0; x < area.right - area.left; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = argb;
    source->UnlockRect(0);
  };
  fill(nullptr, 0xFF00FF00u, 0);
  ASSERT_EQ(device->UpdateTexture(source, dest), D3D_OK);  // first copy: everything
  // Green everywhere in the source now, but only the left half is marked dirty.
  const RECT left{0, 0, 32, 64};
  fill(&left, 0xFFFF0000u, 0);
  const RECT right{32, 0, 64, 64};
  fill(&right, 0xFF0000FFu, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(device->UpdateTexture(source, dest), D3D_OK);

  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
  device->BeginScene();
  DrawQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 255, 255), dest);
  device->EndScene();
  auto px = Read();
  EXPECT_TRUE(ColourNear(At(px, 16, 32).Argb() | 0xFF000000u, 0xFFFF0000u, 1));
  EXPECT_TRUE(ColourNear(At(px, 48, 32).Argb() | 0xFF000000u, 0xFF00FF00u, 1));  // not dirty: not copied

  // AddDirtyRect marks the rest.
  ASSERT_EQ(source->AddDirtyRect(&right), D3D_OK);
  ASSERT_EQ(device->UpdateTexture(source, dest), D3D_OK);
  device->BeginScene();
  DrawQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 255, 255), dest);
  device->EndScene();
  EXPECT_TRUE(ColourNear(At(Read(), 48, 32).Argb() | 0xFF000000u, 0xFF0000FFu, 1));
  source->Release();
  dest->Release();
}

TEST_F(GlD3d9Rules, RenderTargetDataArrivesWithoutWaiting) {
  IDirect3DTexture9* target = nullptr;
  IDirect3DTexture9* copy = nullptr;
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                  nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  IDirect3DSurface9* from = Level0(target);
  IDirect3DSurface9* to = Level0(copy);
  IDirect3DSurface9* back = nullptr;
  device->GetRenderTarget(0, &back);
  device->SetRenderTarget(0, from);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(10, 200, 30), 1, 0);
  device->SetRenderTarget(0, back);
  ASSERT_EQ(device->GetRenderTargetData(from, to), D3D_OK);
  // UpdateTexture right after it copies what the GPU sends, not what was there before.
  IDirect3DTexture9* shown = nullptr;
  ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &shown, nullptr), D3D_OK);
  ASSERT_EQ(device->UpdateTexture(copy, shown), D3D_OK);
  device->BeginScene();
  DrawQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 255, 255), shown);
  device->EndScene();
  EXPECT_TRUE(ColourNear(At(Read(), 32, 32).Argb() | 0xFF000000u, D3DCOLOR_XRGB(10, 200, 30), 1));
  shown->Release();
  ASSERT_EQ(device->GetRenderTargetData(from, to), D3D_OK);

  // A lock that may not wait either finds the pixels or is told to come back; a plain
  // lock waits for them.
  D3DLOCKED_RECT locked{};
  HRESULT hr = to->LockRect(&locked, nullptr, D3DLOCK_READONLY | D3DLOCK_DONOTWAIT);
  EXPECT_TRUE(hr == D3D_OK || hr == D3DERR_WASSTILLDRAWING);
  if (hr == D3D_OK) to->UnlockRect();
  ASSERT_EQ(to->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto* p = static_cast<const uint8_t*>(locked.pBits) + 10 * locked.Pitch + 10 * 4;
  EXPECT_EQ(p[1], 200);  // green
  to->UnlockRect();
  EXPECT_EQ(to->LockRect(&locked, nullptr, D3DLOCK_READONLY | D3DLOCK_DONOTWAIT), D3D_OK);
  to->UnlockRect();
  for (IUnknown* u : {static_cast<IUnknown*>(from), static_cast<IUnknown*>(to), static_cast<IUnknown*>(back),
                      static_cast<IUnknown*>(target), static_cast<IUnknown*>(copy)})
    u->Release();
}

}  // namespace
}  // namespace gfxtest
