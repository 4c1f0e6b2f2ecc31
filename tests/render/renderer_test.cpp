/*
 * Drives CRenderer on a device that records the calls it receives, and checks which calls go out,
 * in what order and with what arguments. The fixture builds a texture manager, then a renderer on
 * top of it, and empties the record so that setup traffic is not counted. Tests act through the
 * renderer, then read the record through control or compare the renderer's cache with it. Since
 * the record grows until it is cleared, where a test clears it decides what the next check counts.
 * Tests that need other device settings tear the renderer and device down and build them again in
 * the same order.
 */
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <thread>

#include "recording_fixture.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

// The renderer keeps using the texture manager it was built with, so textures is created first and
// destroyed last.
class RendererTest : public rendertest::RecordingDeviceTest {
 protected:
  void SetUp() override {
    RecordingDeviceTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // code below would run on a device that may not exist.
    if (HasFatalFailure()) return;
    textures = std::make_unique<CTextureManager>(graphics);
    renderer = std::make_unique<CRenderer>(graphics, *textures);
    ASSERT_TRUE(renderer->Initialize());
    // Initialize talks to the device itself; dropping those calls lets tests expect exact counts.
    control->ClearCalls();
  }
  void TearDown() override {
    // SetUp may have stopped before the renderer existed, hence the check. Finalize runs while the
    // texture manager and the device are still there.
    if (renderer) renderer->Finalize();
    renderer.reset();
    textures.reset();
    RecordingDeviceTest::TearDown();
  }
  // The render states sent since the last clear, as (state, value) pairs.
  std::vector<std::pair<int, int>> Sent() {
    std::vector<std::pair<int, int>> out;
    for (const GfxCall& c : control->CallsNamed("SetRenderState")) out.emplace_back(int(c.args[0]), int(c.args[1]));
    // Clears the whole record, not just the render states. Calls of another kind must be read
    // before the next Sent(), or they are gone.
    control->ClearCalls();
    return out;
  }
  std::unique_ptr<CTextureManager> textures;
  std::unique_ptr<CRenderer> renderer;
};

using States = std::vector<std::pair<int, int>>;
constexpr int OP = D3DRS_BLENDOP, SRC = D3DRS_SRCBLEND, DST = D3DRS_DESTBLEND;

// Each row gives the cached mode, the mode asked for and the exact states expected, in order. From
// 1 to 2, for example, the operation and source factor are the same in both modes, so only the
// destination factor goes out.
TEST_F(RendererTest, BlendModeChangesSendOnlyWhatDiffers) {
  struct Case {
    int from, to;
    States sent;
  } cases[] = {
      {0, 1, {{OP, D3DBLENDOP_ADD}, {SRC, D3DBLEND_SRCALPHA}, {DST, D3DBLEND_INVSRCALPHA}}},
      {0, 3, {{OP, D3DBLENDOP_REVSUBTRACT}, {SRC, D3DBLEND_SRCALPHA}, {DST, D3DBLEND_ONE}}},
      {1, 2, {{DST, D3DBLEND_ONE}}},
      {1, 4, {{SRC, D3DBLEND_ZERO}, {DST, D3DBLEND_SRCCOLOR}}},
      {2, 3, {{OP, D3DBLENDOP_REVSUBTRACT}}},
      {3, 2, {{OP, D3DBLENDOP_ADD}}},
      {3, 4, {{OP, D3DBLENDOP_ADD}, {SRC, D3DBLEND_ZERO}, {DST, D3DBLEND_SRCCOLOR}}},
      {4, 1, {{SRC, D3DBLEND_SRCALPHA}, {DST, D3DBLEND_INVSRCALPHA}}},
      {4, 3, {{OP, D3DBLENDOP_REVSUBTRACT}, {SRC, D3DBLEND_SRCALPHA}, {DST, D3DBLEND_ONE}}},
      {2, 2, {}},
      {1, 0, {}},  // mode 0 sends nothing, nor does a mode outside the table...
      {2, 5, {}},
      // ...and from one of those (or from states written behind the cache) the device's
      // states are unknown: all three go.
      {5, 1, {{OP, D3DBLENDOP_ADD}, {SRC, D3DBLEND_SRCALPHA}, {DST, D3DBLEND_INVSRCALPHA}}},
      {5, 2, {{OP, D3DBLENDOP_ADD}, {SRC, D3DBLEND_SRCALPHA}, {DST, D3DBLEND_ONE}}},
      {CRenderer::kUnknownState, 1, {{OP, D3DBLENDOP_ADD}, {SRC, D3DBLEND_SRCALPHA}, {DST, D3DBLEND_INVSRCALPHA}}},
  };
  for (const Case& c : cases) {
    // Writes the cache directly, so the device may really hold something else. What is tested is
    // the difference from what the cache claims, which is also how an unknown state can be set up.
    renderer->cache.blendMode = c.from;
    control->ClearCalls();
    renderer->SetBlendMode(c.to);
    EXPECT_EQ(Sent(), c.sent) << c.from << " -> " << c.to;
    // The cache takes the new mode even when nothing was sent, as from 1 to 0. That is what makes
    // the following change send all three states.
    EXPECT_EQ(renderer->cache.blendMode, c.to);
  }
  // After mode 0 the next mode sends all three states.
  renderer->SetBlendMode(0);
  Sent();
  renderer->SetBlendMode(2);
  EXPECT_EQ(Sent(), (States{{OP, D3DBLENDOP_ADD}, {SRC, D3DBLEND_SRCALPHA}, {DST, D3DBLEND_ONE}}));
  // 1, then a mode outside the table, then 2: the device ends with the additive states.
  renderer->SetBlendMode(1);
  // Mode 5 sends nothing, so the device still has the states of mode 1 while the cache says 5. The
  // final values are read back from the device to show that mode 2 arrives whole.
  renderer->SetBlendMode(5);
  renderer->SetBlendMode(2);
  DWORD op = 0, src = 0, dst = 0;
  graphics.device->GetRenderState(D3DRS_BLENDOP, &op);
  graphics.device->GetRenderState(D3DRS_SRCBLEND, &src);
  graphics.device->GetRenderState(D3DRS_DESTBLEND, &dst);
  EXPECT_EQ(op, DWORD(D3DBLENDOP_ADD));
  EXPECT_EQ(src, DWORD(D3DBLEND_SRCALPHA));
  EXPECT_EQ(dst, DWORD(D3DBLEND_ONE));
}

TEST_F(RendererTest, CachedStatesAndTheOnesSentEveryTime) {
  renderer->SetAlphaState(true, false);
  EXPECT_EQ(Sent(), (States{{D3DRS_ALPHABLENDENABLE, 1}}));
  renderer->SetAlphaState(true, false);
  EXPECT_EQ(Sent(), States{});
  renderer->SetAlphaState(true, false);
  // Sent() has just emptied the record, so the one call counted here belongs to the third
  // SetAlphaState, although its arguments repeat the earlier ones.
  EXPECT_EQ(control->CallsNamed("SetTextureStageState").size(), 1u);  // ALPHAOP every time
  renderer->SetZState(true, true);
  renderer->SetZState(true, true);
  // Two identical calls with two states each make four: the depth states are not filtered against
  // the cache.
  EXPECT_EQ(Sent().size(), 4u);
  renderer->SetCullMode(D3DCULL_NONE);
  renderer->SetCullMode(D3DCULL_NONE);
  renderer->SetZFunc(D3DCMP_LESSEQUAL);  // the initial value
  renderer->SetAlphaFunc(D3DCMP_GREATER);
  renderer->SetAlphaRef(0x40);
  renderer->SetAlphaRef(0x40);
  // Six calls shrink to three states: the repeated cull mode and alpha reference are dropped, and
  // the depth function already has its initial value.
  EXPECT_EQ(Sent(), (States{{D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_ALPHAFUNC, D3DCMP_GREATER}, {D3DRS_ALPHAREF, 0x40}}));
  renderer->SetTextureFilter(2);
  renderer->SetTextureFilter(2);
  auto samplers = control->CallsNamed("SetSamplerState");
  // One filter change writes three sampler states on stage 0; the repeated call adds none.
  ASSERT_EQ(samplers.size(), 3u);
  EXPECT_EQ(samplers[0].args, (std::vector<double>{0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR}));
  EXPECT_EQ(samplers[2].args, (std::vector<double>{0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR}));

  control->ClearCalls();
  // Type 2 makes drawing write the reference value: the test passes everywhere and the operation
  // replaces what is stored, here with 7, while depth testing and writing are off.
  renderer->SetStencilState(2, 7);
  EXPECT_EQ(Sent(), (States{{D3DRS_ZENABLE, 0},
                              {D3DRS_ZWRITEENABLE, 0},
                              {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
                              {D3DRS_STENCILREF, 7},
                              {D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE}}));
  // The stencil call changes the depth states too, so the cache has to follow; otherwise
  // reapplying it after a reset would bring back the old depth setting.
  EXPECT_EQ(renderer->cache.zEnable, 0);
  // Type 4 clears the stencil buffer to the given value, 3 here, and leaves colour and depth
  // alone.
  renderer->SetStencilState(4, 3);
  auto clears = control->CallsNamed("Clear");
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].args[1], double(D3DCLEAR_STENCIL));
  EXPECT_EQ(clears[0].args[4], 3.0);
}

TEST_F(RendererTest, ResetReappliesTheCacheButNotTheStencil) {
  renderer->SetBlendMode(2);
  renderer->SetAlphaState(true, true);
  renderer->SetAlphaFunc(D3DCMP_GREATER);
  renderer->SetAlphaRef(8);
  renderer->SetZState(true, false);
  renderer->SetTextureFilter(1);
  renderer->SetCullMode(D3DCULL_CCW);
  renderer->SetStencilState(3, 9);
  // Sets depth again after the stencil call, because a stencil type can overwrite both depth
  // states; the values expected after the reset are thus known to be 1 and 0.
  renderer->SetZState(true, false);
  renderer->SetFrameReady(true);
  control->ClearCalls();
  ASSERT_TRUE(graphics.Reset());
  States sent;
  for (const GfxCall& c : control->Calls()) {
    if (c.name == "Reset") sent.clear();  // only what follows the device reset
    if (c.name == "SetRenderState") sent.emplace_back(int(c.args[0]), int(c.args[1]));
  }
  // The comparison includes the order. Of the stencil states only the mask returns; type 3 and its
  // value 9 are forgotten, and the cache says 0 for both.
  EXPECT_EQ(sent, (States{{D3DRS_ALPHABLENDENABLE, 1},
                          {D3DRS_ALPHATESTENABLE, 1},
                          {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
                          {D3DRS_ALPHAREF, 8},
                          {D3DRS_ZENABLE, 1},
                          {D3DRS_ZWRITEENABLE, 0},
                          {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                          {OP, D3DBLENDOP_ADD},
                          {SRC, D3DBLEND_SRCALPHA},
                          {DST, D3DBLEND_ONE},
                          {D3DRS_CULLMODE, D3DCULL_CCW},
                          {D3DRS_STENCILMASK, 255}}));
  EXPECT_EQ(renderer->cache.stencilType, 0);
  EXPECT_EQ(renderer->cache.stencilValue, 0);
  EXPECT_EQ(renderer->cache.textureFilter, 1);
  // A frame marked ready before the reset must not be presented afterwards, as its picture did not
  // survive.
  EXPECT_FALSE(renderer->IsFrameReady());
  EXPECT_NE(renderer->defaultRenderTarget, nullptr);
}

TEST_F(RendererTest, DrawingInScreenPixels) {
  renderer->DrawRect(0xFFFFFFFF, 1, 2, 10, 20, false);
  auto outline = control->CallsNamed("DrawPrimitiveUP");
  ASSERT_EQ(outline.size(), 4u);
  // An outline is four separate one-line draws. A vertex takes 20 bytes: four floats for the
  // position and four bytes of colour.
  for (const GfxCall& c : outline) EXPECT_EQ(c.args, (std::vector<double>{D3DPT_LINELIST, 1, 20}));
  control->ClearCalls();
  renderer->DrawRect(0xFFFFFFFF, 1, 2, 10, 20, true);
  auto filled = control->CallsNamed("DrawPrimitiveUP");
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_EQ(filled[0].args, (std::vector<double>{D3DPT_TRIANGLESTRIP, 2, 20}));
  auto fvf = control->CallsNamed("SetFVF");
  ASSERT_FALSE(fvf.empty());
  EXPECT_EQ(fvf.back().args[0], double(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
  control->ClearCalls();
  const D3DCOLOR colours[4] = {1, 2, 3, 4};
  const float xs[4] = {0, 1, 2, 3}, ys[4] = {0, 1, 2, 3};
  // The last argument counts lines, not points: two lines take four entries from each array and go
  // out in a single draw.
  renderer->DrawLines(colours, xs, ys, 2);
  auto lines = control->CallsNamed("DrawPrimitiveUP");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].args[1], 2.0);

  // The 2D projection maps pixel corners onto clip space.
  const float* m = &renderer->viewProjection.m[0][0];
  // Elements 12 to 14 hold the translation. The right edge, 800, lands on 1 and the bottom edge,
  // 600, on -1, because y runs down the screen but up in clip space.
  EXPECT_FLOAT_EQ(800 * m[0] + m[12], 1.0f);
  EXPECT_FLOAT_EQ(600 * m[5] + m[13], -1.0f);
  EXPECT_FLOAT_EQ(0 * m[10] + m[14], 0.5f);
}

TEST_F(RendererTest, QuadsDrawnOneAfterAnotherSetOnlyTheTextureAndFormatThatChange) {
  Handle a = textures->CreateTexture(16, 16, D3DPOOL_MANAGED), b = textures->CreateTexture(8, 8, D3DPOOL_MANAGED);
  const double idA = GfxObjectId(textures->GetBaseTexture(a)), idB = GfxObjectId(textures->GetBaseTexture(b));
  // Four vertices of seven floats, 28 bytes each, which matches the stride passed below. Their
  // values do not matter, since only the calls are compared.
  const float quad[4 * 7] = {};
  auto draw = [&](Handle texture, uint32_t fvf) {
    EXPECT_EQ(renderer->DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, quad, 28, fvf, texture), D3D_OK);
  };
  const GfxCall strip{"DrawPrimitiveUP", {D3DPT_TRIANGLESTRIP, 2, 28}};
  control->ClearCalls();
  draw(a, 0x144);
  draw(a, 0x144);
  draw(b, 0x144);
  draw(b, 0x4142);
  // The second draw repeats both settings and sends neither, the third changes just the texture
  // and the fourth just the format.
  EXPECT_EQ(control->Calls(), (std::vector<GfxCall>{{"SetTexture", {0, idA}}, {"SetFVF", {0x144}}, strip, strip,
                                                     {"SetTexture", {0, idB}}, strip, {"SetFVF", {0x4142}}, strip}));

  // Any call to the device between two draws, even one that changes neither, or a cleared
  // record, and the next draw sets both again.
  for (int way = 0; way < 3; ++way) {
    control->ClearCalls();
    if (way == 0) renderer->device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    if (way == 1) renderer->device->SetTexture(0, nullptr);
    draw(b, 0x4142);
    std::vector<GfxCall> calls = control->Calls();
    // In the first two ways the record begins with the test's own device call, which is removed so
    // that all three can be compared with the same list.
    if (way < 2) calls.erase(calls.begin());
    EXPECT_EQ(calls, (std::vector<GfxCall>{{"SetTexture", {0, idB}}, {"SetFVF", {0x4142}}, strip})) << way;
  }
  textures->ReleaseTexture(a);
  textures->ReleaseTexture(b);
}

TEST_F(RendererTest, RenderTargetsAndSquareOnlyDevices) {
  Handle target = renderer->CreateRenderTarget(64, 32, D3DFMT_X8R8G8B8);
  ASSERT_FALSE(target.IsNull());
  CTextureManager::TEXTURE_INFO info{};
  ASSERT_TRUE(textures->GetInfo(target, info));
  EXPECT_EQ(info.width, 64);
  renderer->SetRenderTarget(target);
  renderer->SetRenderTarget({});
  auto sets = control->CallsNamed("SetRenderTarget");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_NE(sets[0].args[1], sets[1].args[1]);
  // An empty handle on target 0 means the default render target, not none. On target 1, below, it
  // sends a null surface.
  EXPECT_EQ(sets[1].args[1], double(GfxObjectId(renderer->defaultRenderTarget)));
  renderer->SetMultiRenderTarget(1, {});
  EXPECT_EQ(control->CallsNamed("SetRenderTarget").back().args, (std::vector<double>{1, 0}));
  EXPECT_TRUE(textures->ReleaseTexture(target));

  control->FailCreate("CreateTexture", 1);
  EXPECT_TRUE(renderer->CreateRenderTarget(64, 64, D3DFMT_X8R8G8B8).IsNull());

  // A device that makes square textures only.
  renderer->Finalize();
  // The renderer goes before its device, and a new one is built afterwards because a finalized
  // renderer refuses to initialize again. The texture manager lives on through the change.
  renderer.reset();
  graphics.Release();
  RecordingDirect3DSettings().textureCaps = D3DPTEXTURECAPS_SQUAREONLY;
  ASSERT_TRUE(graphics.Create(window, 800, 600));
  // The old control belonged to the released device, so it has to be fetched again.
  control = GetGfxTestControl(graphics.device);
  renderer = std::make_unique<CRenderer>(graphics, *textures);
  ASSERT_TRUE(renderer->Initialize());
  ASSERT_TRUE(graphics.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY);
  control->ClearCalls();
  Handle square = renderer->CreateRenderTarget(1280, 720, D3DFMT_X8R8G8B8);
  auto creates = control->CallsNamed("CreateTexture");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].args[0], 1280.0);
  // The shorter side is raised to the longer one: 1280 by 720 is created as 1280 by 1280, so
  // nothing asked for is cut off.
  EXPECT_EQ(creates[0].args[1], 1280.0);
  textures->ReleaseTexture(square);
  Handle plain = textures->CreateTexture(512, 256, D3DPOOL_MANAGED);
  EXPECT_EQ(control->CallsNamed("CreateTexture").back().args[1], 512.0);
  ASSERT_TRUE(textures->GetInfo(plain, info));
  EXPECT_EQ(info.height, 256);  // the slot keeps the size asked for
  textures->ReleaseTexture(plain);
}

TEST_F(RendererTest, PresentNeedsAReadyFrameAndAFreeDeviceLock) {
  EXPECT_FALSE(renderer->Present());
  EXPECT_TRUE(control->CallsNamed("Present").empty());

  renderer->SetFrameReady(true);
  std::thread holder;
  {
    std::atomic<bool> held{false}, done{false};
    holder = std::thread([&] {
      graphics.deviceLock.Enter();
      // Set after the lock is entered, so once the main thread sees it the lock is certainly
      // taken.
      held = true;
      while (!done) std::this_thread::yield();
      graphics.deviceLock.Leave();
    });
    while (!held) std::this_thread::yield();
    // Present gives up at once instead of waiting for the lock. If it waited, the test would hang,
    // because the holder lets go only after done is set below.
    EXPECT_FALSE(renderer->Present());
    done = true;
    // The thread uses held and done by reference, so it must end before they go out of scope.
    holder.join();
  }
  EXPECT_TRUE(control->CallsNamed("Present").empty());

  control->FailPresent(1);
  EXPECT_FALSE(renderer->Present());
  // A failed present keeps the frame ready, so the next call can try again with the same picture;
  // success uses the frame up.
  EXPECT_TRUE(renderer->IsFrameReady());
  EXPECT_TRUE(renderer->Present());
  EXPECT_FALSE(renderer->IsFrameReady());
  EXPECT_EQ(control->CallsNamed("Present").back().args[0], -1.0);  // no rectangles when discarding
}

TEST_F(RendererTest, FullScreenPresentsThePictureWithItsAspectRatioKept) {
  struct Case {
    const char* what;
    D3DDISPLAYMODE desktop;
    std::vector<D3DDISPLAYMODE> modes;
    std::vector<double> reset, present;
  } cases[] = {
      // A 5:4 desktop with only a taller mode: the 800×640 picture over the 800×720 back buffer.
      {"taller mode", {1280, 1024, 60, D3DFMT_X8R8G8B8}, {{800, 720, 60, D3DFMT_X8R8G8B8}}, {800, 720, 0},
       {0, 0, 800, 640, 0, 0, 800, 720}},
      // A wide desktop: the 4:3 picture is centred between bars instead of stretched.
      {"wide desktop", {1920, 1080, 60, D3DFMT_X8R8G8B8}, {{800, 600, 60, D3DFMT_X8R8G8B8}}, {800, 600, 0},
       {0, 0, 800, 600, 100, 0, 700, 600}},
  };
  // Present rectangles are source, then destination, as left, top, right, bottom. On the wide
  // desktop a 4:3 picture fills three quarters of a 16:9 screen, so it gets 600 of the 800
  // columns, from 100 to 700. In the other case 800 by 640 already has the desktop's 5:4 shape and
  // fills the whole back buffer.
  for (const Case& c : cases) {
    renderer->Finalize();
    renderer.reset();
    graphics.Release();
    RecordingDirect3DSettings().displayMode = c.desktop;
    RecordingDirect3DSettings().modes = c.modes;
    ASSERT_TRUE(graphics.Create(window, 800, 600));
    control = GetGfxTestControl(graphics.device);
    renderer = std::make_unique<CRenderer>(graphics, *textures);
    ASSERT_TRUE(renderer->Initialize());
    control->ClearCalls();
    graphics.ToggleFullscreen();
    EXPECT_TRUE(IsWindowFullscreen(window)) << c.what;
    auto resets = control->CallsNamed("Reset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].args, c.reset) << c.what;
    control->ClearCalls();
    // Marked ready after the toggle, because the device reset inside it clears the flag.
    renderer->SetFrameReady(true);
    ASSERT_TRUE(renderer->Present()) << c.what;
    auto presents = control->CallsNamed("Present");
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_EQ(presents[0].args, c.present) << c.what;
    graphics.ToggleFullscreen();
    EXPECT_FALSE(IsWindowFullscreen(window));
    renderer->SetFrameReady(true);
    ASSERT_TRUE(renderer->Present());
    EXPECT_EQ(control->CallsNamed("Present").back().args[0], -1.0) << c.what;  // windowed: no rectangles
  }
}

TEST_F(RendererTest, InitializeOnceAndEndSceneLeavesTheDeviceLock) {
  EXPECT_FALSE(renderer->Initialize());
  EXPECT_EQ(renderer->baseEffect.declarations.size(), 6u);
  EXPECT_EQ(renderer->baseEffect.pixelShaders.size(), 8u);
  EXPECT_EQ(renderer->baseEffect.fvfCodes[3], 0x142u);
  for (IDirect3DPixelShader9* shader : renderer->baseEffect.pixelShaders) EXPECT_NE(shader, nullptr);
  // The pass number also picks the vertex declaration, so declarations must stay in the order of
  // the passes.
  renderer->BeginEffectPass(3);
  EXPECT_EQ(control->CallsNamed("SetVertexDeclaration").back().args[0],
            double(GfxObjectId(renderer->baseEffect.declarations[3])));
  renderer->baseEffect.effect->EndPass();
  renderer->baseEffect.effect->End();

  CBaseEffect& base = renderer->baseEffect;
  D3DXHANDLE plain = base.effect->GetTechniqueByName("TecDefault");
  D3DXHANDLE mono = base.effect->GetTechniqueByName("TecMonochro");
  EXPECT_EQ(base.FindPassIndex(plain, base.effect->GetPassByName(plain, "ColorTex1")), 3);
  // The search goes by the pass handle, not its name: a pass of the same name from another
  // technique is not found and gives -1.
  EXPECT_EQ(base.FindPassIndex(plain, base.effect->GetPassByName(mono, "ColorTex1")), -1);
  const D3DXPARAMETER_DESC* samplers = nullptr;
  ASSERT_EQ(base.QuerySamplers(base.effect->GetPassByName(plain, "SkinTex1"), &samplers), 1u);
  EXPECT_STREQ(samplers[0].Name, "SamplerDiffuse0");
  EXPECT_EQ(base.QuerySamplers(base.effect->GetPassByName(plain, "GeneralTex0"), &samplers), 0u);

  graphics.deviceLock.Enter();
  graphics.device->BeginScene();
  renderer->EndScene();
  std::atomic<bool> free{false};
  std::thread([&] {
    // Another thread tries the lock, since an attempt from the thread that entered it could
    // succeed on a re-entrant lock and prove nothing.
    free = graphics.deviceLock.TryEnter();
    if (free) graphics.deviceLock.Leave();
  }).join();
  EXPECT_TRUE(free);
  renderer->Finalize();
  EXPECT_FALSE(renderer->Initialize());  // the device stays set
}

TEST_F(RendererTest, DynamicVertexDataIsDroppedBeforeAReset) {
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  renderer->SetVertexData(positions, 12, 3, nullptr, 0);
  const uint16_t indices[3] = {0, 1, 2};
  renderer->SetIndexData(3, indices);
  EXPECT_NE(renderer->dynamicVertexBuffers[0], nullptr);
  EXPECT_NE(renderer->dynamicIndexBuffer, nullptr);
  EXPECT_EQ(control->CallsNamed("SetStreamSource").size(), 1u);
  // Unbinds the buffers so that the device holds no reference of its own. Direct3D 9 refuses a
  // reset while default-pool resources exist, so success shows that the renderer released its
  // buffers.
  graphics.device->SetStreamSource(0, nullptr, 0, 0);
  graphics.device->SetIndices(nullptr);
  EXPECT_TRUE(graphics.Reset());  // the default-pool buffers do not block it
  EXPECT_EQ(renderer->dynamicVertexBuffers[0], nullptr);
}

}  // namespace
