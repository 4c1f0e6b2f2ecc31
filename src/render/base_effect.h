#pragma once
// The 2D base effect: eight pixel shaders (base colour or vertex colour, without or with one
// texture, monochrome or negative, each weighted by the blend constant in c0), six vertex
// declarations with their FVF codes, and the restore hooks of the effect it wraps.
#include <cstdint>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "render/restore.h"

class CBaseEffect : public IRestore {
 public:
  CBaseEffect() = default;
  virtual ~CBaseEffect();
  CBaseEffect(const CBaseEffect&) = delete;
  CBaseEffect& operator=(const CBaseEffect&) = delete;

  void OnLostDevice() override {}
  void OnResetDevice() override {}

  // Makes the shaders and declarations on the device; false when any of them fails.
  bool Create(platform::IDirect3DDevice9* device);
  void Release();
  bool IsCreated() const { return created_; }

  // Pixel-shader slots, in the order the drawing code numbers them.
  enum PixelShaderSlot {
    kBase0Monochro,
    kBase1Monochro,
    kColor0Monochro,
    kColor1Monochro,
    kBase0Negative,
    kBase1Negative,
    kColor0Negative,
    kColor1Negative,
    kPixelShaderCount
  };
  // Passes "GeneralTex0", "GeneralTex1", "ColorTex0", "ColorTex1", "SkinTex0", "SkinTex1".
  static constexpr int kPassCount = 6;
  static const char* const kPassNames[kPassCount];
  static const char* const kPixelShaderNames[kPixelShaderCount];
  // The pass of that name, -1 when none.
  static int FindPassIndex(const char* pass);
  // Pixel-shader constant registers of the shaders: c0 the blend, c1 the diffuse colour.
  static constexpr uint32_t kBlendRegister = 0;
  static constexpr uint32_t kDiffuseColourRegister = 1;

  std::vector<platform::IDirect3DVertexDeclaration9*> declarations;
  std::vector<uint32_t> fvfCodes;
  std::vector<platform::IDirect3DPixelShader9*> pixelShaders;

 private:
  bool created_ = false;
};
