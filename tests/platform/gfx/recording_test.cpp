// The device front through the recording backend: Direct3D's rules on state, resources,
// lost devices and reset, and the recording and failure hooks themselves.
#include <gtest/gtest.h>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx9tex.h"
#include "platform/gfx/recording.h"

using namespace platform;

namespace {

// Gives each test a fresh 800 by 600 recording device and the control interface used to read
// recorded calls and inject failures. The fixture holds one device reference and drops it in
// TearDown, so a test must release whatever else it creates or fetches.
class RecordingDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    device = CreateRecordingDevice(MakeWindowedPresentParameters(nullptr, 800, 600));
    ASSERT_NE(device, nullptr);
    control = GetGfxTestControl(device);
  }
  void TearDown() override { SafeRelease(device); }
  IDirect3DDevice9* device = nullptr;
  // Obtained from the device and not released here, so it is used just while the device is alive.
  IGfxTestControl* control = nullptr;
};

TEST_F(RecordingDevice, StartsWithDirect3DDefaults) {
  // State and the value Direct3D 9 documents for a new device. The depth test default assumes that
  // the present parameters ask for an automatic depth buffer; without one, D3DRS_ZENABLE would
  // start as false.
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } cases[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},           {D3DRS_ZWRITEENABLE, 1},
      {D3DRS_CULLMODE, D3DCULL_CCW},         {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {D3DRS_SRCBLEND, D3DBLEND_ONE},        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
      {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},      {D3DRS_ALPHABLENDENABLE, 0},
      {D3DRS_STENCILMASK, 0xFFFFFFFF},       {D3DRS_BLENDOP, D3DBLENDOP_ADD},
      {D3DRS_COLORWRITEENABLE, 0xF},         {D3DRS_LIGHTING, 1},
  };
  for (const Case& c : cases) {
    // The start value matches no expected entry, so a getter that succeeds without writing its
    // output still fails the comparison.
    DWORD v = 12345;
    ASSERT_EQ(device->GetRenderState(c.state, &v), D3D_OK);
    EXPECT_EQ(v, c.value) << "state " << c.state;
  }
  DWORD v;
  // Stage 0 modulates and stage 1 is disabled, which ends the texture cascade after the first
  // stage.
  device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_MODULATE));
  device->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_SELECTARG1));
  device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_DISABLE));
  device->GetSamplerState(0, D3DSAMP_MINFILTER, &v);
  EXPECT_EQ(v, DWORD(D3DTEXF_POINT));
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 800u);
  EXPECT_EQ(vp.Height, 600u);
}

TEST_F(RecordingDevice, RecordsCallsInOrderWithArguments) {
  // Drops whatever was recorded before this point, so that index 0 below is the SetRenderState
  // call.
  control->ClearCalls();
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->BeginScene();
  device->EndScene();
  auto calls = control->Calls();
  ASSERT_EQ(calls.size(), 4u);
  // Arguments are recorded as doubles, so enum values are cast before comparing. ToString prints
  // them as plain numbers, which is why the render state appears as 27 rather than by name.
  EXPECT_EQ(calls[0], (GfxCall{"SetRenderState", {double(D3DRS_ALPHABLENDENABLE), 1}}));
  EXPECT_EQ(calls[1], (GfxCall{"SetSamplerState", {0, double(D3DSAMP_MAGFILTER), double(D3DTEXF_LINEAR)}}));
  EXPECT_EQ(calls[2].name, "BeginScene");
  EXPECT_EQ(calls[3].name, "EndScene");
  EXPECT_EQ(calls[0].ToString(), "SetRenderState(27, 1)");
}

TEST_F(RecordingDevice, DrawPrimitiveUPLeavesStreamZeroUnset) {
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  // A buffer is bound first so that the null read back later can come just from the draw call
  // clearing stream 0, not from the stream having been empty all along.
  device->SetStreamSource(0, vb, 0, 20);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  // Five 4-byte values make the 20-byte stride: x, y, z, rhw and the diffuse colour. A strip of 2
  // primitives reads 4 vertices.
  float quad[4][5] = {};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 20), D3D_OK);
  // The outputs start non-null and non-zero, so they must be overwritten to pass. As the stream
  // comes back null, GetStreamSource adds no reference and the single Release of vb below balances
  // its creation.
  IDirect3DVertexBuffer9* bound = vb;
  UINT offset = 1, stride = 1;
  device->GetStreamSource(0, &bound, &offset, &stride);
  EXPECT_EQ(bound, nullptr);
  EXPECT_EQ(stride, 0u);
  vb->Release();
}

TEST_F(RecordingDevice, ResetFailsWhileDefaultPoolResourcesLive) {
  // Two separate holds block Reset in this test: this default-pool texture and the back buffer
  // reference taken below. They are released one at a time, with a Reset between, so that each is
  // shown to block by itself.
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target,
                                  nullptr),
            D3D_OK);
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  // GetBackBuffer hands out a counted reference, which the caller must release before a reset can
  // succeed.
  IDirect3DSurface9* backBuffer = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  D3DPRESENT_PARAMETERS pp = MakeWindowedPresentParameters(nullptr, 800, 600);
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
  target->Release();
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL) << "the back buffer is still referenced";
  backBuffer->Release();
  EXPECT_EQ(device->Reset(&pp), D3D_OK) << "managed resources survive a reset";
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  managed->Release();
}

TEST_F(RecordingDevice, LostDeviceRefusesResetUntilRestorable) {
  // The device moves through three states: lost, where both Present and Reset report
  // D3DERR_DEVICELOST; restorable, where the cooperative level becomes D3DERR_DEVICENOTRESET; and
  // working again once Reset succeeds. Becoming restorable is not enough by itself, since Reset is
  // the step that returns the level to D3D_OK.
  device->SimulateDeviceLost();
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp = MakeWindowedPresentParameters(nullptr, 800, 600);
  EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
  device->SimulateDeviceRestorable();
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Reset(&pp), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(RecordingDevice, ResetRestoresDefaultStatesAndTargets) {
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  IDirect3DTexture9* rt = nullptr;
  device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr);
  IDirect3DSurface9* level = nullptr;
  // GetSurfaceLevel adds a reference, and SetRenderTarget makes the device hold the surface as
  // well. After both releases below, the device's binding is what keeps the texture alive.
  rt->GetSurfaceLevel(0, &level);
  device->SetRenderTarget(0, level);
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 32u) << "setting target 0 resets the viewport";
  level->Release();
  rt->Release();  // still bound as the render target: Reset must not count the device's own hold
  // The new size differs from both the original 800 by 600 and the 32 by 32 target, so a width of
  // 640 shows that the viewport and the back buffer were rebuilt rather than kept.
  D3DPRESENT_PARAMETERS pp = MakeWindowedPresentParameters(nullptr, 640, 480);
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  DWORD cull;
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 640u);
  IDirect3DSurface9* bb = nullptr;
  // Target 0 must be the new back buffer again, not the small texture bound before the reset. The
  // call returns a counted reference, released before the live resources are counted.
  device->GetRenderTarget(0, &bb);
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 640u);
  bb->Release();
  // Reset dropped the device's hold on the old target, so that texture is gone and no longer
  // counted.
  EXPECT_EQ(control->LiveDefaultPoolResources(), 0);
}

TEST_F(RecordingDevice, InjectedFailures) {
  // The hook fails the given number of calls and then lets them through. A failed BeginScene opens
  // no scene, so the second call succeeds; the third is refused for the ordinary reason that a
  // scene is already open.
  control->FailBeginScene(1);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL) << "already in a scene";
  device->EndScene();
  // Present failures take both a count and the code to return: two calls report it and the third
  // succeeds.
  control->FailPresent(2, D3DERR_WASSTILLDRAWING);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_WASSTILLDRAWING);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_WASSTILLDRAWING);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Creation failures are armed by method name and surface as D3DERR_OUTOFVIDEOMEMORY. The output
  // pointer stays null, so the caller has nothing to release, and the next identical call works.
  control->FailCreate("CreateTexture", 1);
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  t->Release();
}

TEST_F(RecordingDevice, RejectsInvalidArguments) {
  IDirect3DTexture9* t = nullptr;
  // Each row breaks one rule: a zero width, a render target outside the default pool, depth usage
  // with a colour format, a depth format in the managed pool, a compressed render target, and an
  // unknown format.
  struct Case {
    UINT w, h;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
  } bad[] = {
      {0, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
      {4, 4, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
      {4, 4, D3DUSAGE_DEPTHSTENCIL, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT},
      {4, 4, 0, D3DFMT_D24S8, D3DPOOL_MANAGED},
      {4, 4, D3DUSAGE_RENDERTARGET, D3DFMT_DXT1, D3DPOOL_DEFAULT},
      {4, 4, 0, D3DFORMAT(12345), D3DPOOL_MANAGED},
  };
  for (const Case& c : bad)
    EXPECT_EQ(device->CreateTexture(c.w, c.h, 1, c.usage, c.format, c.pool, &t, nullptr), D3DERR_INVALIDCALL);
  // Target 0 may not be cleared. Null does mean "no target" for the higher slots, so the next line
  // is refused for its index, 2, and not for the null.
  EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderTarget(2, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, 20), D3DERR_INVALIDCALL);
  RECT r{0, 0, 10, 10};
  EXPECT_EQ(device->Present(&r, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL) << "rectangles need COPY";
  // GetRenderTargetData copies into a system-memory surface of the same size and format. One
  // destination has the right pool but is 8 by 8 instead of 16 by 16; the other has the right size
  // but the wrong pool. StretchRect is then refused because source and destination are the same
  // surface.
  IDirect3DSurface9 *rt = nullptr, *wrongSize = nullptr, *wrongPool = nullptr;
  device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &rt, nullptr);
  device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &wrongSize, nullptr);
  device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &wrongPool, nullptr);
  EXPECT_EQ(device->GetRenderTargetData(rt, wrongSize), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetRenderTargetData(rt, wrongPool), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->StretchRect(rt, nullptr, rt, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  rt->Release();
  wrongSize->Release();
  wrongPool->Release();
}

TEST(RecordingCopySwapChain, PresentTakesRectanglesInCopyMode) {
  D3DPRESENT_PARAMETERS pp = MakeWindowedPresentParameters(nullptr, 800, 720);
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  IDirect3DDevice9* device = CreateRecordingDevice(pp);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device->GetSwapChain(0, &chain), D3D_OK);
  // The source is 600 high and the destination 720, so swapping the two rectangles would change
  // the recorded numbers.
  RECT src{0, 0, 800, 600}, dst{0, 0, 800, 720};
  EXPECT_EQ(chain->Present(&src, &dst, nullptr, nullptr, D3DPRESENT_DONOTWAIT), D3D_OK);
  auto calls = GetGfxTestControl(device)->CallsNamed("Present");
  ASSERT_EQ(calls.size(), 1u);
  // Presenting through the swap chain is recorded under the same name as on the device. The
  // arguments are the source rectangle followed by the destination, each as left, top, right,
  // bottom; the flag is not among them.
  EXPECT_EQ(calls[0], (GfxCall{"Present", {0, 0, 800, 600, 0, 0, 800, 720}}));
  chain->Release();
  device->Release();
}

TEST_F(RecordingDevice, LocksFollowPoolRules) {
  IDirect3DTexture9* managed = nullptr;
  // A level count of 0 asks for the full mip chain: 16, 8, 4, 2, 1 gives 5 levels.
  device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr);
  EXPECT_EQ(managed->GetLevelCount(), 5u);
  D3DLOCKED_RECT lr;
  // Level 1 is 8 by 8, so this rectangle ends exactly on its edge and is valid. The pitch covers
  // the whole level row, not the locked part: 8 pixels of 4 bytes make 32.
  RECT r{4, 4, 8, 8};
  ASSERT_EQ(managed->LockRect(1, &lr, &r, 0), D3D_OK);
  EXPECT_EQ(lr.Pitch, 32);
  EXPECT_EQ(managed->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
  EXPECT_EQ(managed->UnlockRect(1), D3D_OK);
  EXPECT_EQ(managed->UnlockRect(1), D3DERR_INVALIDCALL);
  // One pixel past the 8 by 8 level. The earlier lock has been undone, so the refusal comes from
  // the rectangle and not from a lock still held.
  RECT outside{0, 0, 9, 9};
  EXPECT_EQ(managed->LockRect(1, &lr, &outside, 0), D3DERR_INVALIDCALL);
  managed->Release();

  IDirect3DTexture9* rt = nullptr;
  device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr);
  EXPECT_EQ(rt->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  rt->Release();

  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  void* p;
  // Offset 8 plus 8 bytes ends at 16, past the 12-byte buffer. A size of 0 at the same offset is
  // accepted.
  EXPECT_EQ(ib->Lock(8, 8, &p, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(ib->Lock(8, 0, &p, 0), D3D_OK);
  ib->Unlock();
  ib->Release();
}

TEST(RecordingDirect3D, ScriptedCreationFailures) {
  SetDirect3DBackend(GfxBackend::Recording);
  // The first two CreateDevice calls fail and the third succeeds, which imitates a program falling
  // back through other settings until a device is made.
  RecordingDirect3DSettings().createDevice = 2;
  // The list of calls lives outside the Direct3D object, so entries left by earlier tests would
  // upset the count below.
  ClearRecordedCreateDeviceCalls();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = MakeWindowedPresentParameters(nullptr, 800, 600);
  IDirect3DDevice9* device = nullptr;
  EXPECT_FALSE(SUCCEEDED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x44, &pp, &device)));
  EXPECT_FALSE(SUCCEEDED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x24, &pp, &device)));
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, 0x24, &pp, &device), D3D_OK);
  auto calls = RecordedCreateDeviceCalls();
  ASSERT_EQ(calls.size(), 3u);
  // Failed attempts are recorded too, hence three entries, each pairing the device type with the
  // behaviour flags passed.
  EXPECT_EQ(calls[2], std::make_pair(D3DDEVTYPE_REF, DWORD(0x24)));
  device->Release();
  d3d->Release();
  // The backend choice is global, so it is put back to OpenGL for the tests that run after this
  // one.
  SetDirect3DBackend(GfxBackend::OpenGL);
}

}  // namespace

namespace {

TEST(D3DXTexture, CreateTextureFollowsTheCaps) {
  SetDirect3DBackend(GfxBackend::Recording);
  RecordingDirect3DSettings().textureCaps = D3DPTEXTURECAPS_SQUAREONLY;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = MakeWindowedPresentParameters(nullptr, 800, 600);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x44, &pp, &device), D3D_OK);
  // The caps and the backend are put back as soon as the device exists. The size checks below
  // still expect square textures, so they depend on the device keeping the caps it was created
  // with.
  RecordingDirect3DSettings().textureCaps = 0;
  SetDirect3DBackend(GfxBackend::OpenGL);
  IDirect3DTexture9* t = nullptr;
  // With square-only caps the shorter side grows to the longer one: 1280 by 720 becomes 1280 by
  // 1280. It is not rounded to a power of two, as that cap is not set.
  ASSERT_EQ(D3DXCreateTexture(device, 1280, 720, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t),
            D3D_OK);
  D3DSURFACE_DESC desc;
  t->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 1280u);
  EXPECT_EQ(desc.Height, 1280u);
  t->Release();
  // A level count of 0 gives the full chain from the longer side: 64, 32, 16, 8, 4, 2, 1 makes 7.
  ASSERT_EQ(D3DXCreateTexture(device, 64, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  EXPECT_EQ(t->GetLevelCount(), 7u);
  t->Release();
  device->Release();
  d3d->Release();
}

}  // namespace
