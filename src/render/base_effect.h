#pragma once
// The wrapper of one effect with the vertex declarations and pixel shaders its users fetch:
// the 2D base effect of the renderer and the render manager's effects. Restore callbacks
// pass the device's loss and reset on to the effect.
#include <cstdint>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx9effect.h"
#include "render/restore.h"

class CBaseEffect : public IRestore {
 public:
  CBaseEffect() = default;
  virtual ~CBaseEffect();
  CBaseEffect(const CBaseEffect&) = delete;
  CBaseEffect& operator=(const CBaseEffect&) = delete;

  void OnLostDevice() override;
  void OnResetDevice() override;

  // The index of the pass within the technique, -1 when it is not one of its passes.
  int32_t FindPassIndex(platform::D3DXHANDLE technique, platform::D3DXHANDLE pass);
  // The samplers of the pass's pixel shader with the descriptions of the effect parameters of
  // the same names; the table is overwritten by the next call.
  uint32_t QuerySamplers(platform::D3DXHANDLE pass, const platform::D3DXPARAMETER_DESC** descriptions);

  // Releases the pixel shaders and declarations, then the effect.
  void ReleaseAll();

  platform::ID3DXEffect* effect = nullptr;
  std::vector<platform::IDirect3DVertexDeclaration9*> declarations;
  std::vector<uint32_t> fvfCodes;
  std::vector<platform::IDirect3DPixelShader9*> pixelShaders;

  static constexpr uint32_t kMaxSamplers = 16;

 private:
  platform::D3DXHANDLE samplerHandles_[kMaxSamplers] = {};
  platform::D3DXPARAMETER_DESC samplerDescs_[kMaxSamplers] = {};
};

// The 2D base effect's description: parameters "mWorld", "mVP", "mWVP", "texDiffuse0",
// "colorDiffuse0", "mTransform", "vBlend", sampler "SamplerDiffuse0", the eight pixel-shader
// variables, and techniques "TecDefault" and "TecMonochro" of six passes each. Its pixel
// shaders read the blend constant in c0 and the diffuse colour in c1.
const platform::EffectDesc& GetBaseEffectDesc();

namespace base_effect {
// Pixel-shader variables, in the order of the renderer's pixel-shader slots 0-7.
inline constexpr int kPixelShaderCount = 8;
extern const char* const kPixelShaderNames[kPixelShaderCount];
// Passes of both techniques; pass n draws with vertex declaration n.
inline constexpr int kPassCount = 6;
extern const char* const kPassNames[kPassCount];
// The declarations of the passes and their FVF codes.
const std::vector<platform::D3DVERTEXELEMENT9>& Declaration(int pass);
uint32_t FvfCode(int pass);
inline constexpr int kBoneCount = 32;
}  // namespace base_effect
