// Resource paths of the GL backend: buffers with indices, copies between surfaces,
// compressed and cube textures, and a device that is lost and reset while drawing.
#include <cstring>

#include "gl_fixture.h"

namespace gfxtest {
namespace {

// Adds nothing to the fixture but gives these tests a suite name of their own. The unnamed
// namespaces reopened further down are the same one, so their tests use this class too.
class GlResources : public GlDeviceTest {};

// Draws a quad through a base vertex and 32-bit indices, then checks that a draw reaching past the
// index buffer is refused.
TEST_F(GlResources, IndexedDrawFromManagedBuffersWith32BitIndices) {
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(ScreenVertex), 0, kScreenFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(6 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  ScreenVertex* v = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
  // Vertices 0-3 unused; 4-7 are the quad (drawn with base vertex 4).
  for (int i = 0; i < 4; ++i) v[i] = ScreenVertex{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0};
  // With the half-pixel offset the quad covers columns and rows 16 to 47. If the base vertex were
  // ignored, the draw would use the four identical vertices at the origin, cover nothing and leave
  // the centre black.
  v[4] = {15.5f, 15.5f, 0.5f, 1, 0xFF00FFFF, 0, 0};
  v[5] = {47.5f, 15.5f, 0.5f, 1, 0xFF00FFFF, 0, 0};
  v[6] = {15.5f, 47.5f, 0.5f, 1, 0xFF00FFFF, 0, 0};
  v[7] = {47.5f, 47.5f, 0.5f, 1, 0xFF00FFFF, 0, 0};
  vb->Unlock();
  uint32_t* idx = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
  // These count from the base vertex, so index 3 means vertex 4 + 3 = 7. Both triangles run
  // clockwise on screen, as default culling requires.
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(idx, indices, sizeof(indices));
  ib->Unlock();
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  device->SetFVF(kScreenFvf);
  device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
  device->SetIndices(ib);
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
  // Starting at index 3, two triangles need indices 3 to 8, but the buffer ends at 5. The refused
  // call draws nothing, so the picture of the first draw stands.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 3, 2), D3DERR_INVALIDCALL)
      << "indices past the buffer";
  device->EndScene();
  auto px = Read();
  EXPECT_TRUE(ColourNear(At(px, 32, 32).Argb(), 0xFF00FFFF, 0));
  EXPECT_TRUE(ColourNear(At(px, 4, 4).Argb(), 0xFF000000, 0));
  // The buffers are unbound before their release, so the device is not left with them as its
  // current stream and indices.
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  vb->Release();
  ib->Release();
}

TEST_F(GlResources, StretchRectAndUpdateTexture) {
  // A system-memory texture filled by the caller, sent to a default-pool one.
  IDirect3DTexture9* staging = nullptr;
  IDirect3DTexture9* gpu = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  staging->LockRect(0, &lr, nullptr, 0);
  // Rows are stepped by the pitch, which may be larger than the 4 * 4 = 16 bytes of pixels in a
  // row.
  for (int y = 0; y < 4; ++y)
    std::fill_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch), 4, 0xFFFF8000u);
  staging->UnlockRect(0);
  ASSERT_EQ(device->UpdateTexture(staging, gpu), D3D_OK);
  // UpdateTexture goes one way only, from system memory to the default pool, so the swapped call
  // must fail.
  EXPECT_EQ(device->UpdateTexture(gpu, staging), D3DERR_INVALIDCALL);

  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr), D3D_OK);
  IDirect3DSurface9* backBuffer = nullptr;
  device->GetRenderTarget(0, &backBuffer);
  device->BeginScene();
  device->SetRenderTarget(0, target);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  // The blue target is complete and no longer bound before it serves as the source of the copy.
  device->SetRenderTarget(0, backBuffer);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // The 16 x 16 source is doubled to fill the top right quarter. The probe at (16, 16) lies
  // outside this rectangle and must stay black, which shows that the copy keeps to it.
  RECT dest{32, 0, 64, 32};
  ASSERT_EQ(device->StretchRect(target, nullptr, backBuffer, &dest, D3DTEXF_POINT), D3D_OK);
  // Drawn in the bottom left quarter, clear of the copy, so each transfer is judged by pixels of
  // its own. White vertices leave the texture's colour unchanged.
  DrawQuad(0, 32, 32, 64, 0xFFFFFFFF, gpu);
  device->EndScene();
  auto px = Read();
  EXPECT_TRUE(ColourNear(At(px, 48, 16).Argb(), 0xFF0000FF, 0)) << "stretched copy";
  EXPECT_TRUE(ColourNear(At(px, 16, 16).Argb(), 0xFF000000, 0));
  EXPECT_TRUE(ColourNear(At(px, 16, 48).Argb(), 0xFFFF8000, 0)) << "uploaded through UpdateTexture";
  backBuffer->Release();
  target->Release();
  staging->Release();
  gpu->Release();
}

TEST_F(GlResources, CompressedAndCubeTextures) {
  // One DXT1 block: colour 0 pure red, colour 1 pure blue, every texel index 0.
  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(dxt->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // For compressed formats the pitch is the size of a row of blocks: 4 texels wide is one block,
  // and a DXT1 block takes 8 bytes.
  EXPECT_EQ(lr.Pitch, 8);
  const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
  // The whole 4 x 4 level is this one block, so a single copy of 8 bytes fills it.
  std::memcpy(lr.pBits, block, 8);
  dxt->UnlockRect(0);

  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  // Only the +z face is green and the other five are dark grey, so a lookup that lands on a wrong
  // face shows. Each face is locked and unlocked separately.
  for (int face = 0; face < 6; ++face) {
    cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0);
    uint32_t colour = face == D3DCUBEMAP_FACE_POSITIVE_Z ? 0xFF00FF00u : 0xFF404040u;
    for (int y = 0; y < 2; ++y)
      std::fill_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch), 2, colour);
    cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
  }
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  DrawQuad(0, 0, 32, 64, 0xFFFFFFFF, dxt);
  // Cube lookups take three coordinates: +z here.
  struct V {
    float x, y, z, rhw;
    D3DCOLOR c;
    float u, v, w;
  } quad[4] = {{31.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0, 1},
               {63.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0, 1},
               {31.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0, 1},
               {63.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0, 1}};
  device->SetTexture(0, cube);
  // Texture coordinates have two components by default; D3DFVF_TEXCOORDSIZE3(0) makes set 0 three
  // floats wide. Without it the third coordinate, the only one that is not 0 here, would not be
  // read.
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
  device->SetTexture(0, nullptr);
  device->EndScene();
  auto px = Read();
  EXPECT_TRUE(ColourNear(At(px, 16, 32).Argb(), 0xFFFF0000, 0)) << "DXT1 decoded";
  EXPECT_TRUE(ColourNear(At(px, 48, 32).Argb(), 0xFF00FF00, 0)) << "cube face +z";
  dxt->Release();
  cube->Release();
}

TEST_F(GlResources, LockableRenderTargetReadsItsPixels) {
  IDirect3DSurface9* target = nullptr;
  // The argument 1 before the output pointer makes the surface lockable, which the LockRect below
  // needs.
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, &target, nullptr), D3D_OK);
  device->SetRenderTarget(0, target);
  // Left, top, right and bottom, with the last two exclusive, so only rows 0 and 1 are cleared
  // again. Row 5 must keep the colour of the full clear.
  D3DRECT top{0, 0, 8, 2};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0);
  device->Clear(1, &top, D3DCLEAR_TARGET, 0x80FF0000, 1.0f, 0);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Reads through the locked rectangle captured by reference, so it may be called only between
  // LockRect and UnlockRect.
  auto row = [&](int y) { return reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch); };
  EXPECT_EQ(row(0)[4], 0x80FF0000u) << "cleared rectangle, alpha kept";
  EXPECT_EQ(row(5)[4], 0xFF112233u);
  target->UnlockRect();
  IDirect3DSurface9* backBuffer = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  // The back buffer becomes the target again before the surface is released.
  device->SetRenderTarget(0, backBuffer);
  EXPECT_EQ(backBuffer->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL) << "back buffer made without the lockable flag";
  backBuffer->Release();
  target->Release();
}

// A lost device still accepts a scene and reports the loss only from Present. It comes back
// through Reset, which succeeds once the default-pool texture is gone.
TEST_F(GlResources, LostDeviceDropsDrawingUntilReset) {
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  device->SimulateDeviceLost();
  // These calls succeed although nothing can be drawn, so a program may finish its frame and learn
  // of the loss in Present.
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  device->EndScene();
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // Moves the device from lost to ready for Reset; drawing resumes only after the Reset itself.
  device->SimulateDeviceRestorable();
  D3DPRESENT_PARAMETERS pp = MakeWindowedPresentParameters(nullptr, 32, 32);
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL) << "a render target still lives";
  // The same Reset that failed just above now goes through, as this was the default-pool resource
  // that blocked it.
  target->Release();
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  device->BeginScene();
  DrawQuad(8, 8, 24, 24, 0xFF0000FF);
  device->EndScene();
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  auto px = Read();
  // The back buffer has taken the new size of 32 x 32, so the lookups below pass a row width of
  // 32.
  ASSERT_EQ(px.size(), 32u * 32u);
  EXPECT_TRUE(ColourNear(At(px, 2, 2, 32).Argb(), 0xFF00FF00, 0));
  EXPECT_TRUE(ColourNear(At(px, 16, 16, 32).Argb(), 0xFF0000FF, 0));
}

}  // namespace
}  // namespace gfxtest

namespace gfxtest {
namespace {

// Objects still held when the device is released stay valid until their own release.
TEST_F(GlResources, ObjectsOutliveTheDeviceUntilReleased) {
  IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, {1, 2, 3, 4});
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  // Both objects are bound when the device is released, so this also covers references the device
  // itself may hold on them.
  device->SetTexture(0, t);
  device->SetStreamSource(0, vb, 0, 16);
  device->Release();
  // The test has given up its reference, so the fixture's pointer is cleared and must not be used
  // from here on.
  device = nullptr;
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Index 3 is row 1, column 1, given a pitch of 2 * 4 = 8 bytes, with no padding between rows.
  EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[3], 4u);
  t->UnlockRect(0);
  t->Release();
  vb->Release();  // the last object takes the device with it
}

}  // namespace
}  // namespace gfxtest

namespace gfxtest {
namespace {

// Each vertex attribute from a stream of its own, as the mesh passes bind them.
TEST_F(GlResources, AttributesFromSeparateStreams) {
  IDirect3DVertexBuffer9 *positions = nullptr, *colours = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(4 * 16, 0, 0, D3DPOOL_MANAGED, &positions, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateVertexBuffer(8 * 4, 0, 0, D3DPOOL_MANAGED, &colours, nullptr), D3D_OK);
  float* p = nullptr;
  positions->Lock(0, 0, reinterpret_cast<void**>(&p), 0);
  const float corners[16] = {-0.5f, -0.5f, 0.5f, 1, 63.5f, -0.5f, 0.5f, 1, -0.5f, 63.5f, 0.5f, 1, 63.5f, 63.5f, 0.5f, 1};
  std::memcpy(p, corners, sizeof(corners));
  positions->Unlock();
  uint32_t* c = nullptr;
  colours->Lock(0, 0, reinterpret_cast<void**>(&c), 0);
  // Red comes first and blue second, so red in the result would mean that the stream offset was
  // ignored.
  for (int i = 0; i < 8; ++i) c[i] = i < 4 ? 0xFFFF0000u : 0xFF0000FFu;  // second half read with an offset
  colours->Unlock();
  // Each element gives its stream first and then its offset inside that stream, so both offsets
  // are 0. Stream 4 leaves a gap after stream 0: streams need not be numbered in sequence.
  D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                  {4, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                  D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  device->BeginScene();
  device->SetVertexDeclaration(decl);
  device->SetStreamSource(0, positions, 0, 16);
  // The offset of 16 bytes skips four colours of 4 bytes, so vertex 0 takes entry 4, the first
  // blue one.
  device->SetStreamSource(4, colours, 16, 4);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  device->EndScene();
  auto px = Read();
  EXPECT_TRUE(ColourNear(At(px, 32, 32).Argb(), 0xFF0000FF, 0));
  // Streams and declaration are unbound before the objects behind them are released.
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetStreamSource(4, nullptr, 0, 0);
  device->SetVertexDeclaration(nullptr);
  decl->Release();
  positions->Release();
  colours->Release();
}

}  // namespace
}  // namespace gfxtest

namespace gfxtest {
namespace {

// A D24S8 depth texture as the depth-stencil surface of a colour target; an R5G6B5 texture
// reads alpha 1.
TEST_F(GlResources, DepthTextureTargetAndSixteenBitColour) {
  IDirect3DTexture9 *colour = nullptr, *depth = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &colour, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, &depth, nullptr),
            D3D_OK);
  IDirect3DTexture9* rgb565 = MakeTexture(1, 1, D3DFMT_R5G6B5, {0xFFFF0000});
  IDirect3DSurface9 *cs = nullptr, *ds = nullptr, *oldDepth = nullptr, *backBuffer = nullptr;
  colour->GetSurfaceLevel(0, &cs);
  depth->GetSurfaceLevel(0, &ds);
  // GetDepthStencilSurface and GetRenderTarget each add a reference, which the loop at the end
  // gives back. Both surfaces are kept to be restored after the offscreen scene.
  device->GetDepthStencilSurface(&oldDepth);
  device->GetRenderTarget(0, &backBuffer);
  device->BeginScene();
  device->SetRenderTarget(0, cs);
  ASSERT_EQ(device->SetDepthStencilSurface(ds), D3D_OK);
  // The depth texture is new and holds no defined values, so it must be cleared to 1.0 before the
  // first depth test against it.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
  ScreenVertex nearQuad[4] = {{-0.5f, -0.5f, 0.2f, 1, 0xFF00FF00, 0, 0}, {15.5f, -0.5f, 0.2f, 1, 0xFF00FF00, 0, 0},
                              {-0.5f, 15.5f, 0.2f, 1, 0xFF00FF00, 0, 0}, {15.5f, 15.5f, 0.2f, 1, 0xFF00FF00, 0, 0}};
  device->SetFVF(kScreenFvf);
  // This draw bypasses DrawQuad, so the texture stage is emptied by hand to leave the plain vertex
  // colour.
  device->SetTexture(0, nullptr);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, nearQuad, sizeof(ScreenVertex));
  DrawQuad(0, 0, 16, 16, 0xFFFF00FF);  // z 0.5: behind, hidden
  // Pixel (12, 8) lies under this quad and the one before; both are at 0.5, behind the stored 0.2,
  // so it must still be green.
  DrawQuad(8, 0, 16, 16, 0xFFFFFFFF, rgb565);
  device->SetRenderTarget(0, backBuffer);
  // The back buffer gets its own depth surface back, as the 16 x 16 one is too small for it.
  device->SetDepthStencilSurface(oldDepth);
  device->EndScene();
  auto px = Read(cs);
  ASSERT_EQ(px.size(), 256u);
  EXPECT_TRUE(ColourNear(At(px, 4, 8, 16).Argb(), 0xFF00FF00, 0)) << "the nearer quad stays";
  EXPECT_EQ(At(px, 12, 8, 16).Argb(), 0xFF00FF00u) << "the 16-bit quad is behind as well";
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // The blend weight is the texture's alpha times the vertex alpha. Read as 1 it gives opaque red;
  // read as 0 it would leave the black background.
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  DrawQuad(0, 0, 64, 64, 0xFFFFFFFF, rgb565);
  device->EndScene();
  auto shown = Read();
  EXPECT_TRUE(ColourNear(At(shown, 32, 32).Argb(), 0xFFFF0000, 0)) << "R5G6B5 has no alpha: opaque";
  for (auto* s : {cs, ds, oldDepth, backBuffer}) s->Release();
  colour->Release();
  depth->Release();
  rgb565->Release();
}

}  // namespace
}  // namespace gfxtest
