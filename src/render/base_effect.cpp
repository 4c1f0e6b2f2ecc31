#include "render/base_effect.h"

#include <cstring>
#include <string>

using namespace platform;

const char* const CBaseEffect::kPassNames[kPassCount] = {"GeneralTex0", "GeneralTex1", "ColorTex0",
                                                        "ColorTex1",   "SkinTex0",    "SkinTex1"};
const char* const CBaseEffect::kPixelShaderNames[kPixelShaderCount] = {
    "PS_Base0Monochro",  "PS_Base1Monochro",  "PS_Color0Monochro",  "PS_Color1Monochro",
    "PS_Base0Negative",  "PS_Base1Negative",  "PS_Color0Negative",  "PS_Color1Negative"};

namespace {

constexpr uint8_t kFloat2 = D3DDECLTYPE_FLOAT2, kFloat3 = D3DDECLTYPE_FLOAT3, kFloat4 = D3DDECLTYPE_FLOAT4,
                  kUbyte4 = D3DDECLTYPE_UBYTE4;

// The declarations of the six passes: every attribute comes from a stream of its own.
const std::vector<D3DVERTEXELEMENT9> kDeclarations[CBaseEffect::kPassCount] = {
    {{0, 0, kFloat3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()},
    {{0, 0, kFloat3, 0, D3DDECLUSAGE_POSITION, 0}, {3, 0, kFloat2, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()},
    {{0, 0, kFloat3, 0, D3DDECLUSAGE_POSITION, 0}, {4, 0, kFloat4, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()},
    {{0, 0, kFloat3, 0, D3DDECLUSAGE_POSITION, 0},
     {4, 0, kFloat4, 0, D3DDECLUSAGE_COLOR, 0},
     {3, 0, kFloat2, 0, D3DDECLUSAGE_TEXCOORD, 0},
     D3DDECL_END()},
    {{0, 0, kFloat3, 0, D3DDECLUSAGE_POSITION, 0},
     {2, 0, kFloat3, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
     {2, 12, kUbyte4, 0, D3DDECLUSAGE_BLENDINDICES, 0},
     D3DDECL_END()},
    {{0, 0, kFloat3, 0, D3DDECLUSAGE_POSITION, 0},
     {2, 0, kFloat3, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
     {2, 12, kUbyte4, 0, D3DDECLUSAGE_BLENDINDICES, 0},
     {3, 0, kFloat2, 0, D3DDECLUSAGE_TEXCOORD, 0},
     D3DDECL_END()},
};
constexpr uint32_t kFvfCodes[CBaseEffect::kPassCount] = {0x002, 0x102, 0x042, 0x142, 0x00C, 0x10C};

// Source colour of a shader: the diffuse constant or the vertex colour, times the texture.
// The effect: monochrome mixes towards the luminance, negative towards the inverse, by c0.
ShaderCode PixelShaderCode(int slot) {
  const bool vertexColour = (slot % 4) >= 2;
  const bool textured = (slot % 2) == 1;
  const bool negative = slot >= 4;
  std::string body = "void main() {\n";
  body += vertexColour ? "  vec4 c = v0;\n" : "  vec4 c = pc[1];\n";
  if (textured) body += "  c *= texture(s0, t[0].xy);\n";
  if (negative) {
    body += "  c.rgb = mix(c.rgb, vec3(1.0) - c.rgb, pc[0].x);\n";
  } else {
    body += "  float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));\n  c.rgb = mix(c.rgb, vec3(y), pc[0].x);\n";
  }
  body += "  oC0 = c;\n}\n";
  ShaderCode code;
  code.stage = ShaderCode::Pixel;
  code.source = body;
  if (textured) code.samplers.push_back(ShaderSampler{"SamplerDiffuse0", 0, SamplerKind::Tex2D});
  return code;
}

}  // namespace

CBaseEffect::~CBaseEffect() { Release(); }

int CBaseEffect::FindPassIndex(const char* pass) {
  if (!pass) return -1;
  for (int i = 0; i < kPassCount; ++i)
    if (std::strcmp(kPassNames[i], pass) == 0) return i;
  return -1;
}

bool CBaseEffect::Create(IDirect3DDevice9* device) {
  if (!device) return false;
  bool ok = true;
  pixelShaders.resize(kPixelShaderCount, nullptr);
  declarations.resize(kPassCount, nullptr);
  fvfCodes.resize(kPassCount, 0);
  for (int i = 0; i < kPixelShaderCount; ++i) {
    if (!pixelShaders[i] && FAILED(device->CreatePixelShaderGLSL(PixelShaderCode(i), &pixelShaders[i]))) {
      pixelShaders[i] = nullptr;
      ok = false;
    }
  }
  for (int i = 0; i < kPassCount; ++i) {
    if (!declarations[i] && FAILED(device->CreateVertexDeclaration(kDeclarations[i].data(), &declarations[i]))) {
      declarations[i] = nullptr;
      ok = false;
    }
    fvfCodes[i] = kFvfCodes[i];
  }
  created_ = true;
  return ok;
}

void CBaseEffect::Release() {
  for (auto*& shader : pixelShaders) SafeRelease(shader);
  for (auto*& declaration : declarations) SafeRelease(declaration);
  declarations.clear();
  created_ = false;
}
