// Pixel shaders in function-token form: translated and drawn on GL, and refused when malformed.
#include <cstring>

#include "gl_fixture.h"
#include "platform/gfx/recording.h"

namespace gfxtest {
namespace {

// Token writers for the few instructions the tests use.
DWORD Ins(uint32_t op, uint32_t length) { return op | (length << 24); }
// Bit 31 marks a parameter token. The register type is split: its low three bits go to bits 28-30
// and the next two to bits 11-12. So type 10 (sampler) number 0 becomes 0xA0000800: 10 & 7 = 2
// goes up high, and the 8 lands in bit 11.
DWORD Reg(uint32_t type, uint32_t n) { return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | n; }
DWORD Dst(uint32_t type, uint32_t n, uint32_t mask = 0xF) { return Reg(type, n) | (mask << 16); }
// The swizzle holds two bits per component, lowest first: 0xE4 is x, y, z, w unchanged, while 0xAA
// picks the third component (blue) for all four.
DWORD Src(uint32_t type, uint32_t n, uint32_t swizzle = 0xE4, uint32_t modifier = 0) {
  return Reg(type, n) | (swizzle << 16) | (modifier << 24);
}
// Copies the bit pattern, since a def carries raw floats; a plain conversion would turn 0.25f into
// 0.
DWORD F(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}
constexpr uint32_t kTemp = 0, kInput = 1, kConst = 2, kTexture = 3, kColorOut = 8, kSampler = 10;

class PixelShaderTokens : public GlDeviceTest {
 protected:
  // Expects to own the shader only for this one draw: it is unbound before the release. A failed
  // create returns from this helper alone, so the calling test still goes on to its pixel checks.
  void DrawWith(const std::vector<DWORD>& tokens, IDirect3DBaseTexture9* texture, D3DCOLOR diffuse) {
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device->CreatePixelShader(tokens.data(), &ps), D3D_OK);
    device->BeginScene();
    device->SetPixelShader(ps);
    DrawQuad(0, 0, 64, 64, diffuse, texture);
    device->SetPixelShader(nullptr);
    device->EndScene();
    ps->Release();
  }
};

TEST_F(PixelShaderTokens, Version2TextureConstantsAndDef) {
  // ps_2_0: r0 = tex(s0, t0) * c0 + c1 (c1 defined in the shader); oC0 = r0
  std::vector<DWORD> tokens = {
      0xFFFF0200,
      Ins(31, 2), 0x80000000, Dst(kTexture, 0, 0x3),
      Ins(31, 2), 0x90000000, Dst(kSampler, 0),
      Ins(81, 5), Dst(kConst, 1), F(0.0f), F(0.25f), F(0.0f), F(0.0f),
      Ins(66, 3), Dst(kTemp, 0), Src(kTexture, 0), Src(kSampler, 0),
      Ins(4, 4), Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, 0), Src(kConst, 1),
      Ins(1, 2), Dst(kColorOut, 0), Src(kTemp, 0),
      0x0000FFFF,
  };
  // Two texels stretched over 64 pixels: x = 16 samples the red half and x = 48 the blue one.
  IDirect3DTexture9* tex = MakeTexture(2, 1, D3DFMT_A8R8G8B8, {0xFFFF0000, 0xFF0000FF});
  float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  device->SetPixelShaderConstantF(0, half, 1);
  DrawWith(tokens, tex, 0xFFFFFFFF);
  auto px = Read();
  // Red 1 * 0.5 + 0 gives 128, green 0 * 0.5 + 0.25 gives 64 from c1 alone, and alpha 1 * 1 + 0
  // stays 255.
  EXPECT_TRUE(ColourNear(At(px, 16, 32).Argb(), D3DCOLOR_ARGB(255, 128, 64, 0), 1));
  EXPECT_TRUE(ColourNear(At(px, 48, 32).Argb(), D3DCOLOR_ARGB(255, 0, 64, 128), 1));
  tex->Release();
}

// Version 1 instruction tokens carry no length, so the opcodes stand bare instead of going through
// Ins; the translator must know each operand count itself.
TEST_F(PixelShaderTokens, Version1TexModulatedByDiffuseWithSwizzleAndModifier) {
  // ps_1_1: tex t0; mul r0, t0, v0; r0.a = 1 - t0.b (complement, replicated blue)
  std::vector<DWORD> tokens = {
      0xFFFF0101,
      66, Dst(kTexture, 0),
      5, Dst(kTemp, 0), Src(kTexture, 0), Src(kInput, 0),
      1, Dst(kTemp, 0, 0x8), Src(kTexture, 0, 0xAA, 6),
      0x0000FFFF,
  };
  IDirect3DTexture9* tex = MakeTexture(1, 1, D3DFMT_A8R8G8B8, {0xFF00FF40});
  DrawWith(tokens, tex, D3DCOLOR_ARGB(255, 255, 128, 255));
  auto px = Read();
  // Green 255 * 128 / 255 = 128 and blue 64 * 255 / 255 = 64. The OR forces alpha to 255, so just
  // the colour channels are compared.
  EXPECT_TRUE(ColourNear(At(px, 32, 32).Argb() | 0xFF000000u, D3DCOLOR_ARGB(255, 0, 128, 64), 1));
  tex->Release();
}

// CreatePixelShader receives a pointer and no size, so the extent of a stream is known only from
// its own tokens. That is why lengths that run over the end token have cases here.
TEST(PixelShaderTokensRejected, MalformedStreams) {
  IDirect3DDevice9* device = CreateRecordingDevice(MakeWindowedPresentParameters(nullptr, 64, 64));
  struct Case {
    const char* name;
    std::vector<DWORD> tokens;
  } cases[] = {
      {"vertex shader version", {0xFFFE0200, 0x0000FFFF}},
      {"version too new", {0xFFFF0400, 0x0000FFFF}},
      {"operands past the end", {0xFFFF0200, Ins(1, 5), Dst(kColorOut, 0), 0x0000FFFF}},
      {"loop", {0xFFFF0300, Ins(27, 2), Src(15, 0), Src(7, 0), 0x0000FFFF}},
      {"sampler out of range", {0xFFFF0200, Ins(66, 3), Dst(kTemp, 0), Src(kTexture, 0), Src(kSampler, 40),
                                0x0000FFFF}},
      {"comment past the end", {0xFFFF0200, 0x7FFEFFFE, 0x0000FFFF}},
  };
  for (auto& c : cases) {
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(device->CreatePixelShader(c.tokens.data(), &ps), D3DERR_INVALIDCALL) << c.name;
    EXPECT_EQ(ps, nullptr);
  }
  // A minimal valid stream on the same device shows that the refusals above come from the tokens
  // and not from the device.
  std::vector<DWORD> ok = {0xFFFF0200, Ins(1, 2), Dst(kColorOut, 0), Src(kInput, 0), 0x0000FFFF};
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreatePixelShader(ok.data(), &ps), D3D_OK);
  UINT size = 0;
  // A null buffer asks for the size alone, in bytes: five tokens, version and end included, make
  // 20.
  ps->GetFunction(nullptr, &size);
  EXPECT_EQ(size, ok.size() * 4);
  ps->Release();
  device->Release();
}

}  // namespace
}  // namespace gfxtest
