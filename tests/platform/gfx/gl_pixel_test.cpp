// Pixels drawn by the GL backend on the offscreen driver, read back and compared with what
// Direct3D 9 draws for the same calls. Sampled away from edges, with a small tolerance.
#include <functional>

#include "gl_fixture.h"

namespace gfxtest {
namespace {

// One pixel of the read-back image to check. The alpha byte of the expected colour does not count,
// as RunCases sets alpha to 255 on both sides before comparing.
struct Probe {
  // Counted from the top left of the 64 x 64 back buffer, so both must lie in 0 to 63; RunCases
  // uses them as the index y * 64 + x.
  int x, y;
  D3DCOLOR expected;
};

// One scene with its probes. The draw function gets a pointer to the base fixture and the lambdas
// cast it down to GlPixels, which holds because RunCases takes and passes on a GlPixels.
struct PixelCase {
  const char* name;
  std::function<void(GlDeviceTest*)> draw;
  std::vector<Probe> probes;
  // Handed to ColourNear for each probe of the case: 0 where the result must be exact, up to 3
  // where blending or filtering can round.
  int tolerance;
};

constexpr D3DCOLOR kGrey = D3DCOLOR_XRGB(100, 100, 100);
// Alpha 128 is 128 / 255, about 0.502, the weight of the source in the cases that blend with
// D3DBLEND_SRCALPHA.
constexpr D3DCOLOR kHalfOrange = D3DCOLOR_ARGB(128, 200, 50, 0);

// Opens the inherited drawing and read-back helpers to code outside the fixture: RunCases and the
// case lambdas reach them through a pointer.
class GlPixels : public GlDeviceTest {
 public:
  // Also turns blending on. It stays on with these factors for later draws until the next Reset.
  void SetBlend(DWORD op, DWORD src, DWORD dst) {
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_BLENDOP, op);
    device->SetRenderState(D3DRS_SRCBLEND, src);
    device->SetRenderState(D3DRS_DESTBLEND, dst);
  }
  void Quad(float x0, float y0, float x1, float y1, D3DCOLOR c, IDirect3DBaseTexture9* t = nullptr) {
    DrawQuad(x0, y0, x1, y1, c, t);
  }
  IDirect3DDevice9* Device() { return device; }
  std::vector<Pixel> ReadBack() { return Read(); }
};

// Runs each case on a freshly reset device cleared to grey.
void RunCases(GlPixels* test, IDirect3DDevice9*& device, const std::vector<PixelCase>& cases) {
  // The ASSERT macros return from this function only: a failed Reset or an empty read-back skips
  // the remaining cases, but the calling test goes on and still releases its textures.
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    D3DPRESENT_PARAMETERS pp = MakeWindowedPresentParameters(nullptr, 64, 64);
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // Reset puts render, sampler and texture stage states and the viewport back to their defaults,
    // so no case has to undo what it set. It is refused while default-pool resources are alive, so
    // textures shared by the cases must not come from that pool.
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    // Depth starts at the far value 1.0 and stencil at 0; the depth and stencil cases count on
    // both.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kGrey, 1.0f, 0);
    device->BeginScene();
    c.draw(test);
    device->EndScene();
    auto px = test->ReadBack();
    ASSERT_FALSE(px.empty());
    for (const Probe& p : c.probes)
      EXPECT_TRUE(ColourNear(px[size_t(p.y) * 64 + size_t(p.x)].Argb() | 0xFF000000u, p.expected | 0xFF000000u,
                             c.tolerance))
          << "at (" << p.x << ", " << p.y << ")";
  }
}

}  // namespace

using GlPixelCases = GlPixels;

TEST_F(GlPixelCases, BlendModesAlphaTestAndStencil) {
  std::vector<PixelCase> cases = {
      {"no blending", [](GlDeviceTest* t) { static_cast<GlPixels*>(t)->Quad(16, 16, 48, 48, kHalfOrange); },
       {{32, 32, D3DCOLOR_XRGB(200, 50, 0)}, {4, 4, kGrey}}, 1},
      {"alpha",
       [](GlDeviceTest* t) {
         auto* g = static_cast<GlPixels*>(t);
         // The result is 0.502 * source + 0.498 * background: red 100.4 + 49.8 = 150, green 25.1 +
         // 49.8 = 75, blue 0 + 49.8 = 50.
         g->SetBlend(D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
         g->Quad(16, 16, 48, 48, kHalfOrange);
       },
       {{32, 32, D3DCOLOR_XRGB(150, 75, 50)}}, 2},
      {"add",
       [](GlDeviceTest* t) {
         auto* g = static_cast<GlPixels*>(t);
         // The background keeps its full weight: red 100.4 + 100 = 200, green 25.1 + 100 = 125,
         // blue stays 100.
         g->SetBlend(D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
         g->Quad(16, 16, 48, 48, kHalfOrange);
       },
       {{32, 32, D3DCOLOR_XRGB(200, 125, 100)}}, 2},
      {"reverse subtract",
       [](GlDeviceTest* t) {
         auto* g = static_cast<GlPixels*>(t);
         // Background minus weighted source: red 100 - 100.4 is clamped to 0, green 100 - 25.1 =
         // 75, blue stays 100. With the operands the other way round green would be clamped to 0
         // as well.
         g->SetBlend(D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
         g->Quad(16, 16, 48, 48, kHalfOrange);
       },
       {{32, 32, D3DCOLOR_XRGB(0, 75, 100)}}, 2},
      {"multiply",
       [](GlDeviceTest* t) {
         auto* g = static_cast<GlPixels*>(t);
         // The source adds nothing of its own and only scales the background: 100 * 200 / 255 =
         // 78, 100 * 50 / 255 = 20, and 0 for blue.
         g->SetBlend(D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR);
         g->Quad(16, 16, 48, 48, kHalfOrange);
       },
       {{32, 32, D3DCOLOR_XRGB(78, 20, 0)}}, 2},
      {"alpha test at 8-bit precision",
       [](GlDeviceTest* t) {
         auto* d = static_cast<GlPixels*>(t)->Device();
         d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
         // Alpha 128 on the left equals the reference and passes; 127 on the right is one step
         // below it and leaves the grey. A comparison off by a single step would change one of the
         // halves.
         d->SetRenderState(D3DRS_ALPHAREF, 128);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
         static_cast<GlPixels*>(t)->Quad(0, 0, 32, 64, D3DCOLOR_ARGB(128, 255, 0, 0));
         static_cast<GlPixels*>(t)->Quad(32, 0, 64, 64, D3DCOLOR_ARGB(127, 255, 0, 0));
       },
       {{16, 32, D3DCOLOR_XRGB(255, 0, 0)}, {48, 32, kGrey}}, 0},
      {"stencil write then test",
       [](GlDeviceTest* t) {
         auto* g = static_cast<GlPixels*>(t);
         auto* d = g->Device();
         // With the depth test off, a pixel that passes the stencil test takes the STENCILPASS
         // operation, so depth cannot keep the mark from being written.
         d->SetRenderState(D3DRS_ZENABLE, 0);
         d->SetRenderState(D3DRS_STENCILENABLE, 1);
         d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
         d->SetRenderState(D3DRS_STENCILREF, 1);
         d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
         // The blue quad may leave nothing but stencil value 1 in columns 0 to 31; blue in the
         // result would mean the colour mask was ignored.
         d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
         g->Quad(0, 0, 32, 64, D3DCOLOR_XRGB(0, 0, 255));
         d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
         // The reference is still 1, so only the marked left half passes. The right half holds the
         // cleared 0 and rejects the full-width red quad.
         d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
         d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
         g->Quad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 0, 0));
       },
       {{16, 32, D3DCOLOR_XRGB(255, 0, 0)}, {48, 32, kGrey}}, 0},
      {"depth test keeps the nearer quad",
       [](GlDeviceTest* t) {
         auto* g = static_cast<GlPixels*>(t);
         // Direct3D 9 has pixel centres at whole coordinates, so corners from -0.5 to 63.5 cover
         // exactly pixels 0 to 63. Depth 0.2 is stored everywhere for the next quad to be tested
         // against.
         ScreenVertex near[4] = {{-0.5f, -0.5f, 0.2f, 1, 0xFF00FF00, 0, 0}, {63.5f, -0.5f, 0.2f, 1, 0xFF00FF00, 0, 0},
                                 {-0.5f, 63.5f, 0.2f, 1, 0xFF00FF00, 0, 0}, {63.5f, 63.5f, 0.2f, 1, 0xFF00FF00, 0, 0}};
         g->Device()->SetFVF(kScreenFvf);
         g->Device()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, near, sizeof(ScreenVertex));
         g->Quad(16, 16, 48, 48, D3DCOLOR_XRGB(255, 0, 0));  // at z 0.5, behind
       },
       {{32, 32, D3DCOLOR_XRGB(0, 255, 0)}}, 0},
      {"pre-transformed vertices keep screen positions inside a viewport",
       [](GlDeviceTest* t) {
         auto* d = static_cast<GlPixels*>(t)->Device();
         // The viewport spans columns 32 to 63 and rows 16 to 47 and may only clip. The quad ends
         // at column 47, so yellow is left in columns 32 to 47. Pixel (56, 32) would turn yellow
         // too if the viewport's x were added to the vertices.
         D3DVIEWPORT9 vp{32, 16, 32, 32, 0.0f, 1.0f};
         d->SetViewport(&vp);
         static_cast<GlPixels*>(t)->Quad(0, 0, 48, 64, D3DCOLOR_XRGB(255, 255, 0));
       },
       {{16, 32, kGrey}, {40, 8, kGrey}, {40, 32, D3DCOLOR_XRGB(255, 255, 0)}, {56, 32, kGrey}, {40, 56, kGrey}},
       0},
      {"clockwise triangles are drawn, counter-clockwise culled",
       [](GlDeviceTest* t) {
         auto* d = static_cast<GlPixels*>(t)->Device();
         ScreenVertex cw[3] = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0}, {32, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                               {0, 32, 0.5f, 1, 0xFFFF0000, 0, 0}};
         // On screen y points down, so going from (63, 63) up to (63, 32) and then to (32, 63) is
         // counter-clockwise, which the default cull mode drops. Probe (58, 58) lies inside this
         // triangle and must stay grey.
         ScreenVertex ccw[3] = {{63, 63, 0.5f, 1, 0xFF0000FF, 0, 0}, {63, 32, 0.5f, 1, 0xFF0000FF, 0, 0},
                                {32, 63, 0.5f, 1, 0xFF0000FF, 0, 0}};
         d->SetFVF(kScreenFvf);
         d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(ScreenVertex));
         d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(ScreenVertex));
       },
       {{6, 6, D3DCOLOR_XRGB(255, 0, 0)}, {58, 58, kGrey}}, 0},
  };
  RunCases(this, device, cases);
}

TEST_F(GlPixelCases, TexturingAndFormats) {
  // 2x2 texture: red, green / blue, white.
  const std::vector<uint32_t> quadrants = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // The lambdas below capture these texture pointers by reference and each case resets the device,
  // so the textures must live until RunCases has returned.
  IDirect3DTexture9* colours = MakeTexture(2, 2, D3DFMT_A8R8G8B8, quadrants);
  // Stretched over 64 pixels, the two texels meet at x = 32. Point filtering takes the black one
  // at 31.5 / 64 = 0.492 and the white one at 32.5 / 64 = 0.508.
  IDirect3DTexture9* ramp = MakeTexture(2, 1, D3DFMT_A8R8G8B8, {0xFF000000, 0xFFFFFFFF});
  // X8 texture whose unused byte is 0: it must read as alpha 1.
  IDirect3DTexture9* x8 = MakeTexture(1, 1, D3DFMT_X8R8G8B8, {0x0000FF00});
  // The right texel is blue with alpha 0, so it would show up as blue if its alpha bit were lost.
  IDirect3DTexture9* a1 = MakeTexture(2, 1, D3DFMT_A1R5G5B5, {0xFFFF0000, 0x000000FF});
  // White where x + y is odd, otherwise a dark colour whose blue byte is 0x20 + x. A shift by one
  // column or a mix of neighbours therefore changes the value read.
  std::vector<uint32_t> checker(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) checker[size_t(y) * 64 + x] = ((x ^ y) & 1) ? 0xFFFFFFFF : 0xFF202020 + uint32_t(x);
  IDirect3DTexture9* fine = MakeTexture(64, 64, D3DFMT_A8R8G8B8, checker);
  ASSERT_TRUE(colours && ramp && x8 && a1 && fine);

  std::vector<PixelCase> cases = {
      {"texture modulated by the vertex colour",
       [&](GlDeviceTest* t) {
         auto* d = static_cast<GlPixels*>(t)->Device();
         // Each texel covers 32 x 32 pixels and the probes sit at 16 and 48, near the texel
         // centres. A full channel times 128 / 255 gives 128.
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
         static_cast<GlPixels*>(t)->Quad(0, 0, 64, 64, D3DCOLOR_ARGB(255, 128, 128, 128), colours);
       },
       {{16, 16, D3DCOLOR_XRGB(128, 0, 0)}, {48, 16, D3DCOLOR_XRGB(0, 128, 0)}, {16, 48, D3DCOLOR_XRGB(0, 0, 128)},
        {48, 48, D3DCOLOR_XRGB(128, 128, 128)}},
       2},
      {"select texture, no vertex colour",
       [&](GlDeviceTest* t) {
         auto* d = static_cast<GlPixels*>(t)->Device();
         // Argument 1 is the texture by default. The black vertex colour would turn the quad black
         // if it were still multiplied in.
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         static_cast<GlPixels*>(t)->Quad(0, 0, 64, 64, D3DCOLOR_ARGB(255, 0, 0, 0), colours);
       },
       {{16, 16, D3DCOLOR_XRGB(255, 0, 0)}, {48, 48, D3DCOLOR_XRGB(255, 255, 255)}}, 0},
      {"point filtering",
       [&](GlDeviceTest* t) { static_cast<GlPixels*>(t)->Quad(0, 0, 64, 64, 0xFFFFFFFF, ramp); },
       {{16, 32, D3DCOLOR_XRGB(0, 0, 0)}, {31, 32, D3DCOLOR_XRGB(0, 0, 0)}, {32, 32, D3DCOLOR_XRGB(255, 255, 255)}},
       0},
      {"linear filtering",
       [&](GlDeviceTest* t) {
         auto* d = static_cast<GlPixels*>(t)->Device();
         d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
         d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
         // The default wrapping would mix white from the far edge into x = 4. Clamped, the weight
         // there, (0.070 - 0.25) / 0.5, is below 0 and gives pure black. At x = 24 it is 0.266,
         // and 0.266 * 255 = 68.
         d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
         static_cast<GlPixels*>(t)->Quad(0, 0, 64, 64, 0xFFFFFFFF, ramp);
       },
       // u = (x + 0.5) / 64; weight of the right texel = (u - 0.25) / 0.5.
       {{4, 32, D3DCOLOR_XRGB(0, 0, 0)}, {32, 32, D3DCOLOR_XRGB(132, 132, 132)},
        {24, 32, D3DCOLOR_XRGB(68, 68, 68)}, {60, 32, D3DCOLOR_XRGB(255, 255, 255)}},
       3},
      {"X8 texture reads alpha 1",
       [&](GlDeviceTest* t) {
         auto* g = static_cast<GlPixels*>(t);
         g->Device()->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
         // Blending makes the alpha visible: read as 0 it would leave the grey background, read as
         // 1 it gives full green.
         g->SetBlend(D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
         g->Quad(0, 0, 64, 64, 0xFFFFFFFF, x8);
       },
       {{32, 32, D3DCOLOR_XRGB(0, 255, 0)}}, 0},
      {"A1R5G5B5 alpha bit with alpha test",
       [&](GlDeviceTest* t) {
         auto* d = static_cast<GlPixels*>(t)->Device();
         d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
         d->SetRenderState(D3DRS_ALPHAREF, 1);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
         static_cast<GlPixels*>(t)->Quad(0, 0, 64, 64, 0xFFFFFFFF, a1);
       },
       {{16, 32, D3DCOLOR_XRGB(255, 0, 0)}, {48, 32, kGrey}}, 0},
      {"half-pixel-offset sprite lands exactly on pixels (linear filter)",
       [&](GlDeviceTest* t) {
         auto* d = static_cast<GlPixels*>(t)->Device();
         // Linear filtering returns a texel unchanged only when it is sampled at its centre, so a
         // half-pixel error would mix white into the dark texels. Pixel (10, 10) must have exactly
         // blue 0x20 + 10 = 42.
         d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
         d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
         static_cast<GlPixels*>(t)->Quad(0, 0, 64, 64, 0xFFFFFFFF, fine);
       },
       {{10, 10, 0xFF202020 + 10}, {11, 10, 0xFFFFFFFF}, {33, 20, 0xFFFFFFFF}, {40, 40, 0xFF202020 + 40},
        {41, 40, 0xFFFFFFFF}, {62, 1, 0xFFFFFFFF}, {61, 1, 0xFF202020 + 61}},
       0},
  };
  RunCases(this, device, cases);
  for (auto* t : {colours, ramp, x8, a1, fine}) t->Release();
}

// Draws into a texture and then draws that texture, checking that row 0 is the top row both times
// although OpenGL counts rows from the bottom.
TEST_F(GlPixelCases, RenderTargetRoundTripIsNotFlipped) {
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                  nullptr),
            D3D_OK);
  IDirect3DSurface9* level = nullptr;
  target->GetSurfaceLevel(0, &level);
  IDirect3DSurface9* backBuffer = nullptr;
  device->GetRenderTarget(0, &backBuffer);
  device->BeginScene();
  // Setting target 0 also sets the viewport to the whole new target, so the quad below is placed
  // in its 32 x 32 pixels.
  device->SetRenderTarget(0, level);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 255, 0), 1.0f, 0);
  // The band is 8 of 32 rows, so on the 64-row back buffer it fills rows 0 to 15. Flipped, it
  // would fill rows 48 to 63 and the probe at row 50 would be red.
  DrawQuad(0, 0, 32, 8, D3DCOLOR_XRGB(255, 0, 0));  // a red band along the top
  // The texture must stop being the target before it is sampled, as reading from a bound target is
  // undefined.
  device->SetRenderTarget(0, backBuffer);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kGrey, 1.0f, 0);
  DrawQuad(0, 0, 64, 64, 0xFFFFFFFF, target);
  device->EndScene();

  auto direct = Read(level);
  ASSERT_EQ(direct.size(), 32u * 32u);
  EXPECT_TRUE(ColourNear(At(direct, 16, 2, 32).Argb(), 0xFFFF0000, 0)) << "top row read first";
  EXPECT_TRUE(ColourNear(At(direct, 16, 28, 32).Argb(), 0xFF00FF00, 0));
  auto shown = Read();
  EXPECT_TRUE(ColourNear(At(shown, 32, 6).Argb(), 0xFFFF0000, 0)) << "sampled with row 0 at v = 0";
  EXPECT_TRUE(ColourNear(At(shown, 32, 50).Argb(), 0xFF00FF00, 0));
  level->Release();
  backBuffer->Release();
  target->Release();
}

TEST_F(GlPixelCases, TwoRenderTargetsAtOnce) {
  IDirect3DTexture9* t0 = nullptr;
  IDirect3DTexture9* t1 = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t0, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t1, nullptr),
            D3D_OK);
  ShaderCode ps;
  ps.stage = ShaderCode::Pixel;
  // The second output is the inverse of the first, so swapped or repeated outputs show.
  // Subtracting 0 from alpha keeps it at 1; blue 64 becomes 255 - 64 = 191.
  ps.source = "void main() { oC0 = vec4(v0.rgb, 1.0); oC1 = vec4(1.0) - vec4(v0.rgb, 0.0); }\n";
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device->CreatePixelShaderGLSL(ps, &shader), D3D_OK);
  IDirect3DSurface9 *s0 = nullptr, *s1 = nullptr;
  t0->GetSurfaceLevel(0, &s0);
  t1->GetSurfaceLevel(0, &s1);
  device->BeginScene();
  device->SetRenderTarget(0, s0);
  device->SetRenderTarget(1, s1);
  device->SetPixelShader(shader);
  DrawQuad(0, 0, 16, 16, D3DCOLOR_XRGB(255, 0, 64));
  device->SetPixelShader(nullptr);
  // Slot 1 is emptied so that later draws write a single target. Slot 0 keeps its surface, since
  // Direct3D 9 does not accept null there.
  device->SetRenderTarget(1, nullptr);
  device->EndScene();
  auto p0 = Read(s0);
  auto p1 = Read(s1);
  EXPECT_TRUE(ColourNear(At(p0, 8, 8, 16).Argb(), D3DCOLOR_ARGB(255, 255, 0, 64), 1));
  EXPECT_TRUE(ColourNear(At(p1, 8, 8, 16).Argb(), D3DCOLOR_ARGB(255, 0, 255, 191), 1));
  s0->Release();
  s1->Release();
  shader->Release();
  t0->Release();
  t1->Release();
}

TEST_F(GlPixelCases, PixelShadersReadTheInputsTheyName) {
  // The vertex shader writes a value of its own to every output; each pixel shader names
  // some of them in one of the ways a shader can (only those named are interpolated).
  ShaderCode vs;
  vs.stage = ShaderCode::Vertex;
  vs.inputs.push_back({D3DDECLUSAGE_POSITION, 0});
  // The outputs are the same at every vertex, so interpolation leaves them constant over the quad.
  // For example oT[5] is (0.625, 0.375, 0.5), which reads back as 159, 96, 128.
  vs.source =
      "void main() {\n  oPos = vec4(in_POSITION0.xyz, 1.0);\n  oD0 = vec4(0.1, 0.2, 0.3, 1.0);\n"
      "  oD1 = vec4(0.9, 0.8, 0.7, 1.0);\n"
      "  for (int i = 0; i < 8; ++i) oT[i] = vec4(float(i) / 8.0, 1.0 - float(i) / 8.0, 0.5, 1.0);\n}\n";
  IDirect3DVertexShader9* vertexShader = nullptr;
  ASSERT_EQ(device->CreateVertexShaderGLSL(vs, &vertexShader), D3D_OK);
  struct Case {
    const char* source;
    D3DCOLOR expected;
  };
  // Inputs are named by a constant index, directly, two kinds together, by a loop variable, and as
  // a whole array passed to a function. Multiplying by 0.0 names t without changing the colour.
  const Case cases[] = {
      {"void main() { oC0 = vec4(t[5].xyz, 1.0); }", D3DCOLOR_XRGB(159, 96, 128)},
      {"void main() { oC0 = vec4(v1.rgb, 1.0); }", D3DCOLOR_XRGB(230, 204, 179)},
      {"void main() { oC0 = vec4(v0.rgb, 1.0) + vec4(t[2].xyz, 0.0) * 0.0; }", D3DCOLOR_XRGB(26, 51, 77)},
      {"void main() { for (int i = 0; i < 8; ++i) if (i == 3) oC0 = vec4(t[i].xyz, 1.0); }",
       D3DCOLOR_XRGB(96, 159, 128)},
      {"vec4 last(vec4 a[8]) { return a[7]; }\nvoid main() { oC0 = vec4(last(t).xyz, 1.0); }",
       D3DCOLOR_XRGB(223, 32, 128)},
  };
  const float corners[4][3] = {{-1, -1, 0.5f}, {1, -1, 0.5f}, {-1, 1, 0.5f}, {1, 1, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ShaderCode ps;
    ps.stage = ShaderCode::Pixel;
    ps.source = c.source;
    IDirect3DPixelShader9* pixelShader = nullptr;
    ASSERT_EQ(device->CreatePixelShaderGLSL(ps, &pixelShader), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kGrey, 1.0f, 0);
    device->BeginScene();
    // The loop clears only the colour, so depth must not decide whether a case is drawn.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // In clip space y points up, which makes this strip counter-clockwise on screen; default
    // culling would drop it.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetVertexShader(vertexShader);
    device->SetPixelShader(pixelShader);
    device->SetFVF(D3DFVF_XYZ);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, corners, sizeof(corners[0]));
    // Unbound here, so that the pixel shader released at the end of the round is no longer the
    // current one.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->EndScene();
    EXPECT_TRUE(ColourNear(At(Read(), 32, 32).Argb() | 0xFF000000u, c.expected | 0xFF000000u, 1));
    pixelShader->Release();
  }
  vertexShader->Release();
}

}  // namespace gfxtest
