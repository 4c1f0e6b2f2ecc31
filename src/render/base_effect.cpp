/*
 * Describes a 2D effect in memory, with generated shader sources, parameters and two techniques,
 * and wraps a live effect for its users. Passes and pixel-shader variables refer to shaders by
 * their index in one list, so the order in which MakeBaseEffectDesc adds them is part of the
 * description. The pass number also selects the vertex declaration, the FVF code and the shader
 * inputs, and these have to change together. CBaseEffect passes device loss and reset on to its
 * effect and answers queries about passes and samplers.
 */
#include "render/base_effect.h"

#include <algorithm>
#include <string>

using namespace platform;

namespace base_effect {

const char* const kPixelShaderNames[kPixelShaderCount] = {
    "PS_Base0Monochro", "PS_Base1Monochro", "PS_Color0Monochro", "PS_Color1Monochro",
    "PS_Base0Negative", "PS_Base1Negative", "PS_Color0Negative", "PS_Color1Negative"};
const char* const kPassNames[kPassCount] = {"GeneralTex0", "GeneralTex1", "ColorTex0",
                                            "ColorTex1",   "SkinTex0",    "SkinTex1"};

namespace {
constexpr uint8_t kFloat2 = D3DDECLTYPE_FLOAT2, kFloat3 = D3DDECLTYPE_FLOAT3, kFloat4 = D3DDECLTYPE_FLOAT4,
                  kUbyte4 = D3DDECLTYPE_UBYTE4;
// The fields are stream, byte offset, type, method, usage and usage index. Positions come from
// stream 0, weights and indices from 2, texture coordinates from 3 and colours from 4.
constexpr D3DVERTEXELEMENT9 kPosition{0, 0, kFloat3, 0, D3DDECLUSAGE_POSITION, 0};
constexpr D3DVERTEXELEMENT9 kTexCoord{3, 0, kFloat2, 0, D3DDECLUSAGE_TEXCOORD, 0};
constexpr D3DVERTEXELEMENT9 kColour{4, 0, kFloat4, 0, D3DDECLUSAGE_COLOR, 0};
constexpr D3DVERTEXELEMENT9 kWeights{2, 0, kFloat3, 0, D3DDECLUSAGE_BLENDWEIGHT, 0};
// The indices share stream 2 with the weights and start at byte 12, behind three 4-byte floats.
constexpr D3DVERTEXELEMENT9 kIndices{2, 12, kUbyte4, 0, D3DDECLUSAGE_BLENDINDICES, 0};
// Every attribute comes from a stream of its own.
const std::vector<D3DVERTEXELEMENT9> kDeclarations[kPassCount] = {
    {kPosition, D3DDECL_END()},
    {kPosition, kTexCoord, D3DDECL_END()},
    {kPosition, kColour, D3DDECL_END()},
    {kPosition, kColour, kTexCoord, D3DDECL_END()},
    {kPosition, kWeights, kIndices, D3DDECL_END()},
    {kPosition, kWeights, kIndices, kTexCoord, D3DDECL_END()},
};
// The codes are sums of Direct3D flags: 0x142 for pass 3 is position 0x002, diffuse colour 0x040
// and one texture set 0x100. The skinned passes have 0x00C, a position with blend values, in place
// of 0x002.
constexpr uint32_t kFvfCodes[kPassCount] = {0x002, 0x102, 0x042, 0x142, 0x00C, 0x10C};
}  // namespace

// The pass is not checked here or in FvfCode; it must lie between 0 and kPassCount - 1.
const std::vector<D3DVERTEXELEMENT9>& Declaration(int pass) { return kDeclarations[pass]; }
uint32_t FvfCode(int pass) { return kFvfCodes[pass]; }

}  // namespace base_effect

namespace {

using namespace base_effect;

EffectParameter Matrix(const char* name, const char* semantic, UINT elements = 0) {
  EffectParameter p;
  p.name = name;
  p.semantic = semantic;
  p.cls = D3DXPC_MATRIX_ROWS;
  p.rows = p.columns = 4;
  p.elements = elements;
  return p;
}

EffectParameter Vector(const char* name, const char* semantic, std::vector<float> initial) {
  EffectParameter p;
  p.name = name;
  p.semantic = semantic;
  p.cls = D3DXPC_VECTOR;
  p.columns = 4;
  p.initial = std::move(initial);
  return p;
}

// Vertex shaders: 0 positions, 1 with texture coordinates, 2 with colours, 3 both, 4 skinned,
// 5 skinned with texture coordinates.
EffectShader VertexShader(int pass) {
  // These three tests must agree with kDeclarations: pass 3, for example, is odd and so textured,
  // and also coloured, and its declaration has position, colour and texture coordinates.
  const bool textured = pass % 2 == 1;
  const bool coloured = pass == 2 || pass == 3;
  const bool skinned = pass >= 4;
  EffectShader s;
  s.code.stage = ShaderCode::Vertex;
  s.code.inputs.push_back({D3DDECLUSAGE_POSITION, 0});
  std::string body = "void main() {\n  vec4 p = vec4(in_POSITION0.xyz, 1.0);\n";
  if (skinned) {
    s.code.inputs.push_back({D3DDECLUSAGE_BLENDWEIGHT, 0});
    s.code.inputs.push_back({D3DDECLUSAGE_BLENDINDICES, 0});
    // The palette is in the model's space; the world matrix places it like any other draw.
    s.uses = {"mTransform", "mWVP"};
    // Only three weights are stored and the fourth is what is missing to 1: weights 0.5, 0.3 and
    // 0.1 leave 0.1 for bone i.w. The blended position gets w = 1 again before the projection.
    body +=
        "  vec3 w = in_BLENDWEIGHT0.xyz;\n"
        "  ivec4 i = ivec4(in_BLENDINDICES0);\n"
        "  vec4 q = (p * mTransform_at(i.x)) * w.x + (p * mTransform_at(i.y)) * w.y +\n"
        "           (p * mTransform_at(i.z)) * w.z + (p * mTransform_at(i.w)) * (1.0 - w.x - w.y - w.z);\n"
        "  oPos = vec4(q.xyz, 1.0) * mWVP;\n";
  } else {
    s.uses = {"mWVP"};
    body += "  oPos = p * mWVP;\n";
  }
  if (coloured) s.code.inputs.push_back({D3DDECLUSAGE_COLOR, 0});
  // Without a colour stream the output is white, so oD0 is written in every pass.
  body += coloured ? "  oD0 = in_COLOR0;\n" : "  oD0 = vec4(1.0);\n";
  if (textured) {
    s.code.inputs.push_back({D3DDECLUSAGE_TEXCOORD, 0});
    body += "  oT[0] = in_TEXCOORD0;\n";
  }
  body += "}\n";
  s.code.source = body;
  return s;
}

// Pixel shaders: the diffuse colour (base) or the vertex colour, times the texture when there
// is one; `effect` 0 plain, 1 monochrome, 2 negative, mixed in by the blend constant.
EffectShader PixelShader(bool vertexColour, bool textured, int effect) {
  EffectShader s;
  s.code.stage = ShaderCode::Pixel;
  // The list is the same for each variant, blend first and diffuse second, although the
  // vertex-colour variants do not read colorDiffuse0; this keeps the order of c0 and c1 given in
  // the header.
  s.uses = {"vBlend", "colorDiffuse0"};
  std::string body = "void main() {\n";
  body += vertexColour ? "  vec4 c = v0;\n" : "  vec4 c = colorDiffuse0;\n";
  if (textured) {
    s.samplers = {"SamplerDiffuse0"};
    body += "  c *= texture(SamplerDiffuse0, t[0].xy);\n";
  }
  // vBlend.x fades the effect in and alpha stays as it is. Pure red has grey 0.299, so at 0.5 it
  // becomes (0.6495, 0.1495, 0.1495); at the initial 0 the colour is unchanged.
  if (effect == 1) body += "  c.rgb = mix(c.rgb, vec3(dot(c.rgb, vec3(0.299, 0.587, 0.114))), vBlend.x);\n";
  if (effect == 2) body += "  c.rgb = mix(c.rgb, vec3(1.0) - c.rgb, vBlend.x);\n";
  body += "  oC0 = c;\n}\n";
  s.code.source = body;
  return s;
}

EffectDesc MakeBaseEffectDesc() {
  EffectDesc d;
  d.creator = "kestrowyn 2D base effect";
  d.parameters.push_back(Matrix("mWorld", "World"));
  d.parameters.push_back(Matrix("mVP", "ViewProjection"));
  d.parameters.push_back(Matrix("mWVP", "WorldViewProjection"));
  EffectParameter texture;
  texture.name = "texDiffuse0";
  texture.semantic = "DiffuseTexture0";
  texture.cls = D3DXPC_OBJECT;
  texture.type = D3DXPT_TEXTURE;
  d.parameters.push_back(texture);
  d.parameters.push_back(Vector("colorDiffuse0", "DiffuseColor0", {1, 1, 1, 1}));
  d.parameters.push_back(Matrix("mTransform", "BoneCombine", kBoneCount));
  d.parameters.push_back(Vector("vBlend", "", {0, 0, 0, 0}));
  EffectParameter sampler;
  sampler.name = "SamplerDiffuse0";
  sampler.cls = D3DXPC_OBJECT;
  sampler.type = D3DXPT_SAMPLER2D;
  sampler.texture = "texDiffuse0";
  d.parameters.push_back(sampler);

  // The vertex shaders come first, so shader index and pass number are the same from 0 to 5.
  for (int pass = 0; pass < kPassCount; ++pass) d.shaders.push_back(VertexShader(pass));
  // Pixel shaders 6..17: (base, colour) × (untextured, textured) × (plain, monochrome, negative).
  auto psIndex = [](bool colour, bool textured, int effect) {
    // Must match the nesting of the loops below, where the effect runs fastest. A textured
    // vertex-colour negative gives 6 + (2 + 1) * 3 + 2 = 17, the last shader.
    return kPassCount + ((colour ? 2 : 0) + (textured ? 1 : 0)) * 3 + effect;
  };
  for (int colour = 0; colour < 2; ++colour)
    for (int textured = 0; textured < 2; ++textured)
      for (int effect = 0; effect < 3; ++effect) d.shaders.push_back(PixelShader(colour, textured, effect));
  for (int slot = 0; slot < kPixelShaderCount; ++slot) {
    EffectParameter variable;
    variable.name = kPixelShaderNames[slot];
    variable.cls = D3DXPC_OBJECT;
    variable.type = D3DXPT_PIXELSHADER;
    // Decodes the slot in the order of kPixelShaderNames. Slot 5, "PS_Base1Negative", has 5 % 4 =
    // 1 (no vertex colour), is odd (textured) and is above 3 (negative), which gives shader 6 + 3
    // + 2 = 11.
    variable.shader = psIndex((slot % 4) >= 2, slot % 2 == 1, slot < 4 ? 1 : 2);
    d.parameters.push_back(variable);
  }
  for (int technique = 0; technique < 2; ++technique) {
    EffectTechnique t;
    t.name = technique == 0 ? "TecDefault" : "TecMonochro";
    for (int pass = 0; pass < kPassCount; ++pass) {
      EffectPass p;
      p.name = kPassNames[pass];
      p.vertexShader = pass;
      // The technique number serves as the effect: 0 plain, 1 monochrome. The negative shaders
      // belong to no pass and are reached only through the variables above.
      p.pixelShader = psIndex(pass == 2 || pass == 3, pass % 2 == 1, technique);
      t.passes.push_back(p);
    }
    d.techniques.push_back(t);
  }
  return d;
}

}  // namespace

const EffectDesc& GetBaseEffectDesc() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const EffectDesc desc = MakeBaseEffectDesc();
  return desc;
}

CBaseEffect::~CBaseEffect() { SafeRelease(effect); }

void CBaseEffect::OnLostDevice() {
  if (effect) effect->OnLostDevice();
}

void CBaseEffect::OnResetDevice() {
  if (effect) effect->OnResetDevice();
}

int32_t CBaseEffect::FindPassIndex(D3DXHANDLE technique, D3DXHANDLE pass) {
  // A null pass is refused here because GetPass returns null on failure and would otherwise
  // compare equal to it.
  if (!effect || !technique || !pass) return -1;
  D3DXTECHNIQUE_DESC desc{};
  if (FAILED(effect->GetTechniqueDesc(technique, &desc))) return -1;
  for (UINT i = 0; i < desc.Passes; ++i)
    if (effect->GetPass(technique, i) == pass) return int32_t(i);
  return -1;
}

uint32_t CBaseEffect::QuerySamplers(D3DXHANDLE pass, const D3DXPARAMETER_DESC** descriptions) {
  // Set before any early return, so the caller has a valid table even when the result is 0; its
  // contents may then come from an earlier call.
  if (descriptions) *descriptions = samplerDescs_;
  if (!effect || !pass) return 0;
  D3DXPASS_DESC passDesc{};
  if (FAILED(effect->GetPassDesc(pass, &passDesc)) || !passDesc.pPixelShaderFunction) return 0;
  UINT count = 0;
  if (FAILED(D3DXGetShaderSamplers(passDesc.pPixelShaderFunction, nullptr, &count)) || count == 0) return 0;
  std::vector<const char*> names(count, nullptr);
  if (FAILED(D3DXGetShaderSamplers(passDesc.pPixelShaderFunction, names.data(), &count))) return 0;
  // The name list has room for every sampler of the shader, but the member tables hold only
  // kMaxSamplers, so the rest are left out.
  count = std::min<UINT>(count, kMaxSamplers);
  for (UINT i = 0; i < count; ++i) {
    samplerHandles_[i] = names[i] ? effect->GetParameterByName(nullptr, names[i]) : nullptr;
    // A sampler without a parameter of its name keeps a zeroed description and still counts, so
    // that index i stays the shader's i-th sampler.
    samplerDescs_[i] = D3DXPARAMETER_DESC{};
    if (samplerHandles_[i]) effect->GetParameterDesc(samplerHandles_[i], &samplerDescs_[i]);
  }
  return count;
}

// The declaration list is emptied, while pixelShaders keeps its length, so its slot numbers remain
// valid indices.
void CBaseEffect::ReleaseAll() {
  for (auto*& shader : pixelShaders) SafeRelease(shader);
  for (auto*& declaration : declarations) SafeRelease(declaration);
  declarations.clear();
  SafeRelease(effect);
}
