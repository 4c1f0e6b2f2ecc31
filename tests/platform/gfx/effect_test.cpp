// Effects built from descriptions: lookup by name and semantic, annotations, pools, the
// state a technique saves and restores, and drawing through an effect pass on GL.
#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "platform/gfx/d3dx9effect.h"
#include "platform/gfx/recording.h"

using namespace platform;

namespace {

// A small 2D effect: a position-and-colour pass transformed by "mVP", a pixel pass that
// modulates a texture by "colorDiffuse0".
EffectParameter Param(const char* name, const char* semantic, D3DXPARAMETER_CLASS cls, D3DXPARAMETER_TYPE type,
                      UINT rows = 1, UINT columns = 1) {
  EffectParameter p;
  p.name = name, p.semantic = semantic, p.cls = cls, p.type = type, p.rows = rows, p.columns = columns;
  return p;
}

EffectAnnotation Note(const char* name, const char* value) {
  EffectAnnotation a;
  a.name = name, a.stringValue = value;
  return a;
}

EffectDesc TestEffect() {
  EffectDesc d;
  EffectParameter mvp = Param("mVP", "ViewProjection", D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4);
  // The only parameter marked shared; the pool test relies on this one crossing between effects
  // while colorDiffuse0 does not.
  mvp.shared = true;
  EffectParameter colour = Param("colorDiffuse0", "DiffuseColor0", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4);
  // The pool test reads this 1.0 back from the second effect to show that its colour was left
  // alone.
  colour.initial = {1, 1, 1, 1};
  EffectParameter tex = Param("texDiffuse0", "DiffuseTexture0", D3DXPC_OBJECT, D3DXPT_TEXTURE2D);
  EffectParameter sampler = Param("SamplerDiffuse0", "texDiffuse0", D3DXPC_OBJECT, D3DXPT_SAMPLER2D);
  // This field ties the sampler to its texture parameter by name, so setting texDiffuse0 is enough
  // to feed SamplerDiffuse0. A name that matches no parameter makes creation fail.
  sampler.texture = "texDiffuse0";
  sampler.samplerStates = {{D3DSAMP_MINFILTER, D3DTEXF_POINT}, {D3DSAMP_MAGFILTER, D3DTEXF_POINT}};
  EffectParameter note = Param("fNote", "", D3DXPC_SCALAR, D3DXPT_FLOAT);
  note.annotations = {Note("UIName", "note")};
  EffectParameter psVar = Param("PS_Tex", "", D3DXPC_OBJECT, D3DXPT_PIXELSHADER);
  // An index into d.shaders, so PS_Tex stands for the same pixel shader the pass uses.
  psVar.shader = 1;
  // The order matters to the tests: the case for an unknown texture edits parameters[3], the
  // sampler.
  d.parameters = {mvp, colour, tex, sampler, note, psVar};

  EffectShader vs;
  vs.code.stage = ShaderCode::Vertex;
  vs.code.inputs = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}};
  // The vector stands on the left of the matrix, matching the Direct3D row-vector convention in
  // which the test matrices are built.
  vs.code.source = "void main() { oPos = vec4(in_POSITION0.xyz, 1.0) * mVP; oT[0] = in_TEXCOORD0; }\n";
  // Names the parameters the source reads; each must exist in d.parameters or the effect is
  // refused.
  vs.uses = {"mVP"};
  EffectShader ps;
  ps.code.stage = ShaderCode::Pixel;
  ps.code.source = "void main() { oC0 = texture(SamplerDiffuse0, t[0].xy) * colorDiffuse0; }\n";
  ps.uses = {"colorDiffuse0"};
  ps.samplers = {"SamplerDiffuse0"};
  // The pass and PS_Tex refer to shaders by position here: 0 is the vertex shader, 1 the pixel
  // shader.
  d.shaders = {vs, ps};

  EffectPass pass;
  pass.name = "GeneralTex1";
  pass.annotations = {Note("semantic", "TextureTargetColor")};
  pass.vertexShader = 0;
  pass.pixelShader = 1;
  // The cull mode comes first because the recording test expects it to be the very first call
  // BeginPass makes.
  pass.renderStates = {{D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_ZENABLE, 0}};
  EffectTechnique technique;
  technique.name = "TecDefault";
  technique.passes = {pass};
  d.techniques = {technique};
  return d;
}

// Builds the test effect on a device that records its calls, so tests can check which device calls
// an effect makes, and in what order, without drawing.
class EffectOnRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    device = CreateRecordingDevice(MakeWindowedPresentParameters(nullptr, 800, 600));
    std::string errors;
    ASSERT_EQ(D3DXCreateEffect(device, TestEffect(), 0, nullptr, &effect, &errors), D3D_OK) << errors;
  }
  void TearDown() override {
    // The effect goes before the device it was created on.
    SafeRelease(effect);
    SafeRelease(device);
  }
  IDirect3DDevice9* device = nullptr;
  ID3DXEffect* effect = nullptr;
};

TEST_F(EffectOnRecording, FindsByNameSemanticAndAnnotation) {
  D3DXHANDLE bySemantic = effect->GetParameterBySemantic(nullptr, "DiffuseTexture0");
  ASSERT_NE(bySemantic, nullptr);
  EXPECT_EQ(bySemantic, effect->GetParameterByName(nullptr, "texDiffuse0"));
  D3DXPARAMETER_DESC desc;
  ASSERT_EQ(effect->GetParameterDesc(effect->GetParameterByName(nullptr, "SamplerDiffuse0"), &desc), D3D_OK);
  EXPECT_STREQ(desc.Semantic, "texDiffuse0");
  EXPECT_EQ(effect->GetParameterByName(nullptr, "missing"), nullptr);

  D3DXHANDLE tech = effect->GetTechniqueByName("TecDefault");
  D3DXHANDLE pass = effect->GetPassByName(tech, "GeneralTex1");
  ASSERT_NE(pass, nullptr);
  // Looking a pass up by name or by index must give the same handle, since callers compare and
  // reuse them.
  EXPECT_EQ(pass, effect->GetPass(tech, 0));
  EXPECT_EQ(effect->GetPassByName(tech, "Nope"), nullptr);
  D3DXPASS_DESC pd;
  ASSERT_EQ(effect->GetPassDesc(pass, &pd), D3D_OK);
  ASSERT_EQ(pd.Annotations, 1u);
  const char* value = nullptr;
  ASSERT_EQ(effect->GetString(effect->GetAnnotation(pass, 0), &value), D3D_OK);
  EXPECT_STREQ(value, "TextureTargetColor");

  D3DXSEMANTIC inputs[8];
  UINT count = 0;
  // The shader functions in the pass description can be queried for their inputs and samplers,
  // which come back in the order the description lists them.
  ASSERT_EQ(D3DXGetShaderInputSemantics(pd.pVertexShaderFunction, inputs, &count), D3D_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(inputs[1].Usage, UINT(D3DDECLUSAGE_TEXCOORD));
  const char* samplers[16];
  ASSERT_EQ(D3DXGetShaderSamplers(pd.pPixelShaderFunction, samplers, &count), D3D_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(samplers[0], "SamplerDiffuse0");

  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(effect->GetPixelShader("PS_Tex", &ps), D3D_OK) << "names work as handles";
  ps->Release();
  EXPECT_EQ(effect->SetFloat("texDiffuse0", 1.0f), D3DERR_INVALIDCALL) << "type mismatch";
}

TEST_F(EffectOnRecording, BeginSavesAndEndRestoresTheStatesOfItsPasses) {
  // Set to something other than the pass's D3DCULL_NONE, or the restore at the end could not be
  // told from no change.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  IGfxTestControl* control = GetGfxTestControl(device);
  D3DXMATRIX vp;
  D3DXMatrixScaling(&vp, 2, 3, 4);
  effect->SetMatrix("mVP", &vp);
  UINT passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
  EXPECT_EQ(passes, 1u);
  // Begin may make calls of its own while saving state; clearing here makes calls[0] the first one
  // from BeginPass.
  control->ClearCalls();
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  auto calls = control->Calls();
  // Two render states and one constant upload per shader make at least four calls.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], (GfxCall{"SetRenderState", {double(D3DRS_CULLMODE), double(D3DCULL_NONE)}}));
  EXPECT_EQ(control->CallsNamed("SetVertexShaderConstantF").size(), 1u);
  EXPECT_EQ(control->CallsNamed("SetPixelShaderConstantF").size(), 1u);
  float regs[16];
  device->GetVertexShaderConstantF(0, regs, 4);
  // Four registers of four floats hold the matrix, so the scale factors 2, 3 and 4 on its diagonal
  // land at indices 0, 5 and 10.
  EXPECT_FLOAT_EQ(regs[0], 2.0f);   // first register: the matrix's first column
  EXPECT_FLOAT_EQ(regs[5], 3.0f);
  EXPECT_FLOAT_EQ(regs[10], 4.0f);

  control->ClearCalls();
  EXPECT_EQ(effect->CommitChanges(), D3D_OK);
  EXPECT_TRUE(control->CallsNamed("SetVertexShaderConstantF").empty()) << "nothing changed";
  D3DXVECTOR4 red(1, 0, 0, 1);
  effect->SetVector("colorDiffuse0", &red);
  effect->CommitChanges();
  // Only the colour changed since the calls were cleared, so exactly one pixel constant upload is
  // expected.
  EXPECT_EQ(control->CallsNamed("SetPixelShaderConstantF").size(), 1u);
  effect->EndPass();
  effect->End();
  DWORD cull;
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, DWORD(D3DCULL_CW));
  // Starts as a non-null dummy, so a null afterwards proves that GetPixelShader wrote it: no pixel
  // shader was bound before Begin, and End put that back.
  IDirect3DPixelShader9* ps = reinterpret_cast<IDirect3DPixelShader9*>(1);
  device->GetPixelShader(&ps);
  EXPECT_EQ(ps, nullptr);

  // Without saving, the pass's states stay.
  effect->Begin(nullptr, D3DXFX_DONOTSAVESTATE);
  effect->BeginPass(0);
  effect->EndPass();
  effect->End();
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, DWORD(D3DCULL_NONE));
  // With no state saved, End has no earlier shaders to put back, so the test unbinds them itself
  // before TearDown releases the effect.
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
}

TEST(Effects, PoolSharesMarkedParametersAndBadDescriptionsFail) {
  IDirect3DDevice9* device = CreateRecordingDevice(MakeWindowedPresentParameters(nullptr, 800, 600));
  ID3DXEffectPool* pool = nullptr;
  ASSERT_EQ(D3DXCreateEffectPool(&pool), D3D_OK);
  ID3DXEffect *a = nullptr, *b = nullptr;
  // Both effects come from equal descriptions and the same pool, so whether a value crosses over
  // depends only on the shared mark.
  ASSERT_EQ(D3DXCreateEffect(device, TestEffect(), 0, pool, &a), D3D_OK);
  ASSERT_EQ(D3DXCreateEffect(device, TestEffect(), 0, pool, &b), D3D_OK);
  D3DXMATRIX m, got;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  a->SetMatrix("mVP", &m);
  b->GetMatrix("mVP", &got);
  EXPECT_EQ(got, m) << "shared through the pool";
  D3DXVECTOR4 v(0.5f, 0, 0, 0), w;
  a->SetVector("colorDiffuse0", &v);
  b->GetVector("colorDiffuse0", &w);
  EXPECT_EQ(w.x, 1.0f) << "not shared";

  struct Case {
    const char* name;
    // Spoils one thing in an otherwise valid description. Index 7 is out of range, while index 0
    // exists but is a vertex shader, so both the range and the stage have to be checked.
    std::function<void(EffectDesc&)> breakIt;
  } cases[] = {
      {"unknown parameter", [](EffectDesc& d) { d.shaders[0].uses.push_back("nothing"); }},
      {"unknown sampler", [](EffectDesc& d) { d.shaders[1].samplers = {"nothing"}; }},
      {"pass with a missing shader", [](EffectDesc& d) { d.techniques[0].passes[0].pixelShader = 7; }},
      {"vertex shader in the pixel slot", [](EffectDesc& d) { d.techniques[0].passes[0].pixelShader = 0; }},
      {"sampler of an unknown texture", [](EffectDesc& d) { d.parameters[3].texture = "nothing"; }},
  };
  for (auto& c : cases) {
    // A fresh description for each case keeps one case's damage out of the next.
    EffectDesc d = TestEffect();
    c.breakIt(d);
    ID3DXEffect* e = nullptr;
    std::string errors;
    EXPECT_EQ(D3DXCreateEffect(device, d, 0, pool, &e, &errors), D3DERR_INVALIDCALL) << c.name;
    EXPECT_EQ(e, nullptr);
    EXPECT_FALSE(errors.empty()) << c.name;
  }
  // Effects are released before their pool, and the device last.
  a->Release();
  b->Release();
  pool->Release();
  device->Release();
}

// Runs effects on a real GL device, where shader source has to compile and pixels can be read
// back. Skipped where no such device can be made.
class EffectOnGl : public gfxtest::GlDeviceTest {};

TEST_F(EffectOnGl, CodeThatDoesNotCompileIsRefusedWithTheReason) {
  EffectDesc d = TestEffect();
  // The lists of used parameters and samplers stay valid, so only compiling the source can reveal
  // the error.
  d.shaders[1].code.source = "void main() { oC0 = undefinedThing; }\n";
  ID3DXEffect* effect = nullptr;
  std::string errors;
  EXPECT_EQ(D3DXCreateEffect(device, d, 0, nullptr, &effect, &errors), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect, nullptr);
  EXPECT_NE(errors.find("pixel shader does not compile"), std::string::npos) << errors;
  // The undeclared name must appear in the message, which shows that the compiler's own text is
  // passed on.
  EXPECT_NE(errors.find("undefinedThing"), std::string::npos) << errors;
}

TEST_F(EffectOnGl, DrawsThroughAPassWithAMatrixAndATexture) {
  ID3DXEffect* effect = nullptr;
  std::string errors;
  ASSERT_EQ(D3DXCreateEffect(device, TestEffect(), 0, nullptr, &effect, &errors), D3D_OK) << errors;
  IDirect3DTexture9* tex = MakeTexture(2, 1, D3DFMT_A8R8G8B8, {0xFFFF0000, 0xFF0000FF});
  // Pixel positions to clip space, as the 2D base effect's "mVP" does.
  D3DXMATRIX s, t, vp;
  // Maps x from 0..64 to -1..1 and y from 0..64 to 1..-1, once the translation is added; y is
  // negated because screen rows run downwards.
  D3DXMatrixScaling(&s, 2.0f / kSize, -2.0f / kSize, 1.0f / 4096);
  D3DXMatrixTranslation(&t, -1, 1, 0.5f);
  // With row vectors the left matrix applies first: scale, then translate.
  vp = s * t;
  effect->SetMatrix("mVP", &vp);
  effect->SetTexture("texDiffuse0", tex);
  // Halves red only: the red texel becomes about 128, while blue stays at 255.
  D3DXVECTOR4 half(0.5f, 1, 1, 1);
  effect->SetVector("colorDiffuse0", &half);
  D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                  {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                  D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  struct V {
    // Covers pixel columns 0 to 31 over the full height, leaving column 32 onwards in the green
    // clear colour.
    float x, y, z, u, v;
  } quad[4] = {{-0.5f, -0.5f, 0, 0, 0}, {31.5f, -0.5f, 0, 1, 0}, {-0.5f, 63.5f, 0, 0, 1}, {31.5f, 63.5f, 0, 1, 1}};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  device->BeginScene();
  device->SetVertexDeclaration(decl);
  effect->Begin(nullptr, 0);
  effect->BeginPass(0);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
  effect->EndPass();
  effect->End();
  device->EndScene();
  auto px = Read();
  // Through the vertex shader too, pixel edges fall exactly on the half-pixel corners.
  struct Probe {
    int x;
    // Column 15 samples u = 15.5/32, just under 0.5, and so the red texel; column 16 samples
    // 16.5/32 and gets the blue one. Point filtering keeps that edge sharp.
    D3DCOLOR expected;
  } probes[] = {{0, D3DCOLOR_ARGB(255, 128, 0, 0)},
                {15, D3DCOLOR_ARGB(255, 128, 0, 0)},
                {16, D3DCOLOR_ARGB(255, 0, 0, 255)},
                {31, D3DCOLOR_ARGB(255, 0, 0, 255)},
                {32, 0xFF00FF00}};
  for (auto& p : probes) EXPECT_TRUE(gfxtest::ColourNear(At(px, p.x, 32).Argb(), p.expected, 1)) << "x " << p.x;
  effect->SetTexture("texDiffuse0", nullptr);
  decl->Release();
  tex->Release();
  effect->Release();
}

}  // namespace
