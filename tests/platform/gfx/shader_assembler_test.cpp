// The pixel-shader assembler: the tokens it writes, the colours its shaders draw on the GL
// device, and its errors naming the line.
#include <gtest/gtest.h>

#include <cstring>

#include "gl_fixture.h"
#include "platform/gfx/shader_assembler.h"
#include "platform/gfx/shader_tokens.h"

namespace gfxtest {
namespace {

// Returns the tokens, or an empty vector when assembly fails. Each call also checks that success
// and a non-empty result go together, so callers can test for emptiness alone. Without an errors
// argument the messages go to a local string and are dropped.
std::vector<DWORD> Assemble(const std::string& text, std::string* errors = nullptr) {
  std::vector<DWORD> code;
  std::string ignored;
  HRESULT hr = D3DXAssembleShader(text.data(), UINT(text.size()), &code, errors ? errors : &ignored);
  EXPECT_EQ(SUCCEEDED(hr), !code.empty());
  return code;
}

// Each expected list starts with the version token and ends with 0xFFFF. In the first shader, def
// is 0x51 followed by its register and four raw floats, with 1.0 as 0x3F800000. The destination
// 0x81070000 holds shift 1 for _x2 and mask 7 for rgb, and the leading + sets the 0x40000000 bit
// on mov. In 2.0, 0x03010042 reads as length 3, the projected variant and opcode 0x42.
TEST(ShaderAssemblerTest, WritesTheTokensOfEachVersion) {
  // Instruction modifier, source modifiers, masks and swizzles of a 1.x shader; its
  // instruction tokens carry no length.
  EXPECT_EQ(Assemble("ps_1_1\ndef c0, 1.0, 0, 0, 0\ntex t0\nmul_x2 r0.rgb, t0_bx2, -v0.a\n+mov_sat r0.a, 1-c0\n"),
            (std::vector<DWORD>{0xFFFF0101, 0x51, 0xA00F0000, 0x3F800000, 0, 0, 0, 0x42, 0xB00F0000, 0x05,
                                0x81070000, 0xB4E40000, 0x91FF0000, 0x40000001, 0x80180000, 0xA6E40000, 0xFFFF}));
  // 2.0: lengths in the instruction tokens, sampler declarations, the sampler register type.
  EXPECT_EQ(Assemble("ps.2.0\ndcl_2d s0\ndcl t0.xy\ntexldp r0, t0, s0\nmov_pp oC0, r0.zyx\n"),
            (std::vector<DWORD>{0xFFFF0200, 0x0200001F, 0x90000000, 0xA00F0800, 0x0200001F, 0x80000000, 0xB0030000,
                                0x03010042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x02000001, 0x802F0800, 0x80060000, 0xFFFF}));
  // 1.4: phase, the divide source modifier and the shifts 1.4 adds.
  EXPECT_EQ(Assemble("ps_1_4\ntexcrd r1.rgb, t0_dz\nphase\ntexld r0, r1\nmul_d4 r0, r0, r0_x2\n"),
            (std::vector<DWORD>{0xFFFF0104, 0x40, 0x80070001, 0xB9E40000, 0xFFFD, 0x42, 0x800F0000, 0x80E40001, 0x05,
                                0x8E0F0000, 0x80E40000, 0x87E40000, 0xFFFF}));
}

TEST(ShaderAssemblerTest, BadTextsNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1: no shader version (ps_1_1 to ps_1_4 or ps_2_0)"},
      {"mov r0, v0", "line 1: the shader must begin with its version (ps_1_1 to ps_1_4 or ps_2_0), not 'mov r0, v0'"},
      {"// the version\nps_3_0", "line 2: unsupported shader version 'ps_3_0'"},
      {"ps_1_1\ntex t0\nfoo r0, t0", "line 3: unknown instruction 'foo'"},
      {"ps_1_1\ntex t0\n\nmov r0, t0, t0", "line 4: 'mov' takes 2 operands, not 3"},
      {"ps_1_1\nmov r2, v0", "line 2: register 'r2' is out of range for this shader version"},
      {"ps_1_1\nmov c0, v0", "line 2: 'c0' cannot be written"},
      {"ps_1_1\ntexld r0, t0", "line 2: 'texld' is not an instruction of this shader version"},
      {"ps_2_0\nmov r0, 1-r0", "line 2: '1-' is only for ps_1_x shaders"},
      {"ps_2_0\nmov_x2 r0, r0", "line 2: '_x2' is not a modifier of 'mov' in this shader version"},
      {"ps_1_1\n/* a\ncomment */\ndef c0, 1, x, 0, 0", "line 4: 'x' is not a number"},
      {"ps_2_0\ntexld r0, t0, t0", "line 2: the third operand of 'texld' is a sampler s#"},
      {"ps_1_1\nmov r0.ar, v0", "line 2: 'ar' is not a write mask"},
      {"ps_1_1\nmov r0, v0 /* open", "line 2: comment without its end"},
  };
  for (const Case& c : cases) {
    std::string errors;
    EXPECT_TRUE(Assemble(c.text, &errors).empty()) << c.text;
    EXPECT_EQ(errors, c.error) << c.text;
  }
  // The vector starts with tokens in it, so the check shows that a null text also clears old
  // output. Passing no error string is accepted.
  std::vector<DWORD> code{1, 2};
  EXPECT_EQ(D3DXAssembleShader(nullptr, 0, &code, nullptr), D3DERR_INVALIDCALL);
  EXPECT_TRUE(code.empty());
}

// Adds nothing to the base fixture; the separate suite name keeps the tests that need a GL device
// apart from those that just assemble text.
class ShaderAssemblerGlTest : public GlDeviceTest {};

// Each shader drawn over a texture of (64, 128, 192) with the diffuse colour (255, 128, 0):
// the colour its instructions compute.
TEST_F(ShaderAssemblerGlTest, ShadersDrawTheColourTheirInstructionsCompute) {
  // Expected colours follow from the inputs in 0..1, scaled to 255. For mul, green is 128 * 128 /
  // 255 = 64 and blue is 192 * 0 = 0. For _bx2, 2c - 1 gives 2 * 64 - 255 = -127, clamped to 0,
  // then 1 and 129. For lrp with factor 0.5, red is (255 + 64) / 2, about 160.
  struct Case {
    const char* text;
    D3DCOLOR expected;
  } cases[] = {
      // 1.1 to 1.3: texture registers, arithmetic, modifiers, co-issue, constants.
      {"ps_1_1\ntex t0\nmov r0, t0", D3DCOLOR_XRGB(64, 128, 192)},
      {"ps_1_1\ntex t0\nmul r0, t0, v0", D3DCOLOR_XRGB(64, 64, 0)},
      {"ps_1_1\ntex t0\nadd_sat r0, t0, v0", D3DCOLOR_XRGB(255, 255, 192)},
      {"ps_1_1\ntex t0\nmov_x2 r0, t0", D3DCOLOR_XRGB(128, 255, 255)},
      {"ps_1_1\ntex t0\nmov_d2 r0, t0", D3DCOLOR_XRGB(32, 64, 96)},
      {"ps_1_1\ntex t0\nmov r0, 1-t0", D3DCOLOR_XRGB(191, 127, 63)},
      {"ps_1_1\ntex t0\nmov r0, t0_bx2", D3DCOLOR_XRGB(0, 1, 129)},
      {"ps_1_1\ntex t0\nsub r0, v0, t0_bias", D3DCOLOR_XRGB(255, 128, 0)},
      {"ps_1_1\ndef c0, 0.5, 0.25, 1.0, 1.0\nmov r0, c0", D3DCOLOR_XRGB(128, 64, 255)},
      {"ps_1_1\ntex t0\nmov r0, t0.b", D3DCOLOR_XRGB(192, 192, 192)},
      {"ps_1_1\ntex t0\ndef c0, 0, 0, 1, 0\nmad r0, v0, c0, t0", D3DCOLOR_XRGB(64, 128, 192)},
      {"ps_1_1\ntex t0\ndef c0, 1, 0, 0, 0\ndp3 r0, t0, c0", D3DCOLOR_XRGB(64, 64, 64)},
      {"ps_1_1\ndef c0, 0.5, 0.5, 0.5, 0.5\ndef c1, 1, 0, 0, 1\ntex t0\nlrp r0, c0, c1, t0",
       D3DCOLOR_XRGB(160, 64, 96)},
      {"ps_1_1\ndef c0, 0, 0, 0, 0.75\ndef c1, 1, 0, 0, 1\ndef c2, 0, 0, 1, 1\nmov r0, c0\ncnd r0, r0.a, c1, c2",
       D3DCOLOR_XRGB(255, 0, 0)},
      {"ps_1_1\ntex t0\nmov r0.rgb, t0\n+mov r0.a, v0", D3DCOLOR_XRGB(64, 128, 192)},
      {"ps_1_2\ndef c0, 0, 1, 0, 0\ntex t0\ndp4 r0, t0, c0", D3DCOLOR_XRGB(128, 128, 128)},
      {"ps_1_3\ndef c0, -1, 1, -1, 1\ndef c1, 1, 1, 1, 1\ndef c2, 0, 0, 0, 0\ncmp r0, c0, c1, c2",
       D3DCOLOR_XRGB(0, 255, 0)},
      {"ps_1_1 ; version\n// a line\n/* a block\n   over lines */ tex t0 /* inline */\nmov r0, t0 // the end",
       D3DCOLOR_XRGB(64, 128, 192)},
      // 1.4: texld and texcrd, phases, its modifiers.
      {"ps_1_4\ntexld r0, t0\nmul r0, r0, v0", D3DCOLOR_XRGB(64, 64, 0)},
      {"ps_1_4\ntexcrd r1.rgb, t0\nphase\ntexld r0, r1\nmov_x4 r0, r0", D3DCOLOR_XRGB(255, 255, 255)},
      {"ps_1_4\ntexld r0, t0\nmov_d4 r0, r0_x2", D3DCOLOR_XRGB(32, 64, 96)},
      {"ps_1_4\ntexcrd r0.rgb, t0\nmov r0.b, c0", D3DCOLOR_XRGB(128, 64, 0)},
      // 2.0: declarations, oC0, the arithmetic set, swizzles, saturation.
      {"ps_2_0\ndcl v0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, v0\nmov oC0, r0", D3DCOLOR_XRGB(64, 64, 0)},
      {"ps_2_0\ndcl t0\ndcl_2d s0\ntexldp r1, t0, s0\nmov oC0, r1.zyxw", D3DCOLOR_XRGB(192, 128, 64)},
      {"ps_2_0\ndef c0, 4, 0.25, 0.5, 1\nrcp r0.x, c0.x\nrsq r0.y, c0.x\nmov r0.zw, c0.y\nmov oC0, r0",
       D3DCOLOR_XRGB(64, 128, 64)},
      {"ps_2_0\ndef c0, 1.25, -0.5, 2.75, 1\nfrc r0, c0\nmov oC0, r0", D3DCOLOR_XRGB(64, 128, 191)},
      {"ps_2_0\ndef c0, -0.25, 0.5, -1, 1\nabs r0, c0\nmov oC0, r0", D3DCOLOR_XRGB(64, 128, 255)},
      {"ps_2_0\ndef c0, 0.25, 0.75, 0.5, 1\ndef c1, 0.5, 0.5, 0.25, 1\nmin r0.xy, c0, c1\nmax r0.zw, c0, c1\n"
       "mov oC0, r0",
       D3DCOLOR_XRGB(64, 128, 128)},
      {"ps_2_0\ndef c0, 0.5, 0.25, 0, 0\ndef c1, 0.5, 1, 0.125, 0\ndp2add r0, c0, c1, c1.z\nmov oC0, r0",
       D3DCOLOR_XRGB(159, 159, 159)},
      {"ps_2_0\ndef c0, 0.5, 0.5, 0.5, 1\ndef c1, 0.25, 0.5, 0.75, 1\nmad r0, c0, c1, c0\nmov oC0, r0",
       D3DCOLOR_XRGB(159, 191, 223)},
      {"ps_2_0\ndef c0, 0.25, 2, 0.5, 1\npow r0, c0.x, c0.z\nexp r1, c0.w\nlog r2, c1.y\nmul r0.y, r1.x, c0.x\n"
       "mov r0.z, c0.w\nmov oC0, r0",
       D3DCOLOR_XRGB(128, 128, 255)},
      {"ps_2_0\ndef c0, 3, 0, 4, 1\nnrm r0.xyz, c0\nmov r0.w, c0.w\nmov oC0, r0", D3DCOLOR_XRGB(153, 0, 204)},
      {"ps_2_0\ndef c0, -0.5, 0.5, 0, 1\ndef c1, 1, 1, 1, 1\ndef c2, 0, 0, 0, 0\ncmp r0, -c0, c1, c2\nmov oC0, r0",
       D3DCOLOR_XRGB(255, 0, 255)},
      {"ps_2_0\ndef c0, 2, -1, 0.5, 1\nmov_sat r0, c0\nmov oC0, r0", D3DCOLOR_XRGB(255, 0, 128)},
      {"ps_2_0\ndef c0, 0, 0, 0, 1\ndef c1, 0, 0, 0, 0\nsincos r0.xy, c0.x, c1, c1\nmov r0.zw, c0\nmov oC0, r0",
       D3DCOLOR_XRGB(255, 0, 0)},
      {"ps_2_0\ndef c0, 1, 0, 0, 0\ndef c1, 0, 1, 0, 0\ncrs r0.xyz, c0, c1\nmov r0.w, c0.x\nmov oC0, r0",
       D3DCOLOR_XRGB(0, 0, 255)},
      // 1.1 to 1.3 texture addressing: stages 1 to 3 hold the map texture, whose texel (i, j)
      // is (32 + 64 i, 32 + 64 j, 0) with alpha 0x60; the t0 value is the texture's colour.
      {"ps_1_1\ntex t0\ntexm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2", D3DCOLOR_XRGB(96, 160, 0)},
      {"ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3tex t3, t0\nmov r0, t3",
       D3DCOLOR_XRGB(96, 160, 0)},
      {"ps_1_2\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3 t3, t0\nmov r0, t3",
       D3DCOLOR_XRGB(104, 159, 32)},
      {"ps_1_1\ndef c0, 0, 0, 1, 0\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c0\n"
       "mov r0, t3",
       D3DCOLOR_XRGB(32, 96, 0)},
      {"ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3vspec t3, t0\nmov r0, t3",
       D3DCOLOR_XRGB(224, 96, 0)},
      {"ps_1_2\ntex t0\ntexdp3 t1, t0\nmov r0, t1", D3DCOLOR_XRGB(104, 104, 104)},
      {"ps_1_2\ntex t0\ntexdp3tex t1, t0\nmov r0, t1", D3DCOLOR_XRGB(96, 32, 0)},
      {"ps_1_1\ntex t1\ntexreg2ar t2, t1\nmov r0, t2", D3DCOLOR_XRGB(96, 32, 0)},
      {"ps_1_1\ntex t1\ntexreg2gb t2, t1\nmov r0, t2", D3DCOLOR_XRGB(224, 32, 0)},
      {"ps_1_2\ntex t1\ntexreg2rgb t2, t1\nmov r0, t2", D3DCOLOR_XRGB(32, 224, 0)},
      // Bump matrix (1, 0, 0, -1) on every stage, luminance scale 0.5 and offset 0.1.
      {"ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1", D3DCOLOR_XRGB(96, 96, 0)},
      {"ps_1_1\ntex t0\ntexbeml t1, t0\nmov r0, t1", D3DCOLOR_XRGB(46, 46, 0)},
      {"ps_1_4\ntexld r1, t0\ntexcrd r0.rgb, t1\nbem r0.rg, r0, r1\nphase\ntexld r2, r0\nmov r0, r2",
       D3DCOLOR_XRGB(160, 96, 0)},
  };
  // Shaders that write depth (the quad's own is 0.5); a probe drawn after them at probeZ with
  // depth test less-or-equal shows white where the written depth is probeZ or more.
  struct DepthCase {
    // The quad's own depth of 0.5 would hide each of these probes, so a white result shows that
    // the shader's depth was the one stored. Probing on both sides brackets the value: texdepth
    // divides 0.4 by 0.5 to get 0.8, so a probe at 0.75 shows and one at 0.85 stays hidden.
    const char* text;
    float probeZ;
    D3DCOLOR expected;
  } depthCases[] = {
      // Depth 0.4066 / 0.6249 = 0.65.
      {"ps_1_3\ntex t0\ntexm3x2pad t1, t0\ntexm3x2depth t2, t0\nmov r0, t0", 0.6f, D3DCOLOR_XRGB(255, 255, 255)},
      {"ps_1_3\ntex t0\ntexm3x2pad t1, t0\ntexm3x2depth t2, t0\nmov r0, t0", 0.7f, D3DCOLOR_XRGB(64, 128, 192)},
      {"ps_1_4\ndef c0, 0.4, 0.5, 0, 0\nmov r5, c0\nphase\ntexdepth r5\nmov r0, c0", 0.75f,
       D3DCOLOR_XRGB(255, 255, 255)},
      {"ps_1_4\ndef c0, 0.4, 0.5, 0, 0\nmov r5, c0\nphase\ntexdepth r5\nmov r0, c0", 0.85f,
       D3DCOLOR_XRGB(102, 128, 0)},
      {"ps_2_0\ndef c0, 0.9, 0.25, 0.5, 1\nmov oDepth, c0.x\nmov oC0, c0", 0.85f, D3DCOLOR_XRGB(255, 255, 255)},
  };
  // Each texel has the same colour, 0x40, 0x80, 0xC0 being 64, 128, 192, so the sampled value does
  // not depend on the coordinates.
  IDirect3DTexture9* texture = MakeTexture(4, 4, D3DFMT_A8R8G8B8, std::vector<uint32_t>(16, 0xFF4080C0u));
  ASSERT_NE(texture, nullptr);
  std::vector<uint32_t> map;
  // Red encodes the column and green the row, so the colour drawn tells which texel an addressing
  // instruction reached. For i = 1 and j = 2 the texel is (96, 160, 0).
  for (uint32_t j = 0; j < 4; ++j)
    for (uint32_t i = 0; i < 4; ++i) map.push_back(0x60000000u | (32 + 64 * i) << 16 | (32 + 64 * j) << 8);
  IDirect3DTexture9* mapTexture = MakeTexture(4, 4, D3DFMT_A8R8G8B8, map);
  ASSERT_NE(mapTexture, nullptr);
  // Texture stage states are passed as DWORD, so float settings must go in as their bit pattern. A
  // plain cast would turn 0.5 into 0.
  auto floatBits = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  for (DWORD stage = 0; stage < 4; ++stage) {
    device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT00, floatBits(1));
    device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT01, floatBits(0));
    device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT10, floatBits(0));
    device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT11, floatBits(-1));
    device->SetTextureStageState(stage, D3DTSS_BUMPENVLSCALE, floatBits(0.5f));
    device->SetTextureStageState(stage, D3DTSS_BUMPENVLOFFSET, floatBits(0.1f));
    // Stage 0 is skipped here because the draw lambda binds the plain texture there before each
    // shader runs.
    if (stage) device->SetTexture(stage, mapTexture);
  }
  // Constant coordinates: four sets of four components, the same at every corner.
  struct Vertex {
    // The field order and sizes must match the vertex format set before drawing: a transformed
    // position, the diffuse colour, then four texture coordinate sets of four floats each.
    float x, y, z, rhw;
    D3DCOLOR colour;
    float t[4][4];
  };
  // Chosen so that the matrix rows give distinct results with the texture colour (0.251, 0.502,
  // 0.753). Set 1 gives 0.02 * 0.251 + 0.8 * 0.502 = 0.4066, set 2 gives 0.83 * 0.753 = 0.6249 and
  // set 3 gives 0.1255. On the 4 by 4 map, (0.4066, 0.6249) falls in column 1, row 2, which is the
  // (96, 160, 0) expected of texm3x2tex.
  const float sets[4][4] = {{0.5f, 0.25f, 0, 1}, {0.02f, 0.8f, 0, 0.5f}, {0, 0, 0.83f, 0}, {0.5f, 0, 0, 0}};
  // Assembles the text, draws one quad with it and returns the pixels read back. If the shader
  // cannot be created, the result is empty, and callers must check for that before indexing. A
  // probeZ of 0 means no probe quad.
  auto draw = [&](const char* text, float probeZ) -> std::vector<Pixel> {
    std::string errors;
    std::vector<DWORD> code = Assemble(text, &errors);
    EXPECT_FALSE(code.empty()) << text << "\n" << errors;
    IDirect3DPixelShader9* shader = nullptr;
    // Empty code has no tokens to pass on, so E_FAIL stands in for the call and the expectation
    // still fails with the shader's text.
    EXPECT_EQ(code.empty() ? E_FAIL : device->CreatePixelShader(code.data(), &shader), D3D_OK) << text;
    if (!shader) return {};
    // Depth is cleared to the far value 1, so the quad at 0.5 passes the depth test and what
    // remains in the buffer is what this draw wrote.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    device->SetPixelShader(shader);
    Vertex quad[4];
    // Direct3D 9 puts pixel centres on whole coordinates, so shifting the corners by half a pixel
    // makes the quad cover pixels 0 to 15 exactly. The pixel checked later, (8, 8), lies well
    // inside.
    const float corners[4][2] = {{-0.5f, -0.5f}, {15.5f, -0.5f}, {-0.5f, 15.5f}, {15.5f, 15.5f}};
    for (int i = 0; i < 4; ++i) {
      quad[i] = Vertex{corners[i][0], corners[i][1], 0.5f, 1.0f, D3DCOLOR_XRGB(255, 128, 0), {}};
      // The four corners get the same coordinates, so interpolation leaves them constant and each
      // pixel computes the same colour.
      std::memcpy(quad[i].t, sets, sizeof(sets));
    }
    // Bound again on each draw because the probe below clears stage 0.
    device->SetTexture(0, texture);
    // Each set needs its size flag: without them a set counts as two floats, and the shaders would
    // lose the third and fourth components.
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX4 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1) |
                   D3DFVF_TEXCOORDSIZE4(2) | D3DFVF_TEXCOORDSIZE4(3));
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK) << text;
    // Unbinding the shader lets the probe be drawn by the fixed pipeline in its plain white
    // diffuse colour.
    device->SetPixelShader(nullptr);
    if (probeZ > 0) {
      // The probe just compares against the stored depth. Writes are turned back on afterwards, as
      // the next shader's depth would otherwise not be stored.
      device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
      ScreenVertex probe[4];
      for (int i = 0; i < 4; ++i) probe[i] = {corners[i][0], corners[i][1], probeZ, 1.0f, 0xFFFFFFFFu, 0, 0};
      device->SetTexture(0, nullptr);
      device->SetFVF(kScreenFvf);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, probe, sizeof(ScreenVertex));
      device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    }
    device->EndScene();
    shader->Release();
    return Read();
  };
  for (const Case& c : cases) {
    std::vector<Pixel> pixels = draw(c.text, 0);
    ASSERT_FALSE(pixels.empty()) << c.text;
    // The shaders leave different alpha values, so alpha is forced to opaque on the pixel and the
    // comparison covers colour alone. The tolerance of 2 absorbs rounding in the 8-bit texture,
    // the shader and the target.
    EXPECT_TRUE(ColourNear(At(pixels, 8, 8).Argb() | 0xFF000000u, c.expected, 2)) << c.text;
  }
  for (const DepthCase& c : depthCases) {
    std::vector<Pixel> pixels = draw(c.text, c.probeZ);
    ASSERT_FALSE(pixels.empty()) << c.text;
    EXPECT_TRUE(ColourNear(At(pixels, 8, 8).Argb() | 0xFF000000u, c.expected, 2)) << c.text << " probe " << c.probeZ;
  }
  // Removes the bindings before the textures are released, so the device does not go on holding
  // them.
  for (DWORD stage = 0; stage < 4; ++stage) device->SetTexture(stage, nullptr);
  mapTexture->Release();
  texture->Release();
}

TEST(ShaderAssemblerTest, AddressingInstructionsNeedTheirPadRows) {
  // The matrix instructions read the rows their pad instructions wrote just before them.
  for (const char* text : {"ps_1_1\ntex t0\ntexm3x2tex t2, t0\nmov r0, t2",
                           "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3tex t3, t0\nmov r0, t3"}) {
    // Assembly succeeds, since each instruction is valid by itself. The missing rows are found in
    // translation to GLSL: the first shader has no pad instruction before texm3x2tex, and the
    // second has one where texm3x3tex needs two.
    std::vector<DWORD> code = Assemble(text);
    ASSERT_FALSE(code.empty()) << text;
    std::vector<DWORD> tokens;
    platform::ShaderCode glsl;
    std::string why;
    EXPECT_FALSE(platform::gfx::TranslatePixelShader(code.data(), &tokens, &glsl, &why)) << text;
    // The reason is matched by a fragment, so the rest of the message can change without breaking
    // this test.
    EXPECT_NE(why.find("pad rows"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace gfxtest
