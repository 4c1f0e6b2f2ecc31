#pragma once
// The GLSL around the device's shaders: the generated fixed-function stages for a vertex
// declaration and a texture-stage state key, and the prologues and epilogues that map
// Direct3D's shader conventions (outputs, registers, pixel centres, alpha test) onto GL.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace platform::gfx {

extern const char* kVertexEpilogue;

std::string SamplerDecls(const std::vector<ShaderSampler>& samplers);

// The generated fixed-function fragment stage for a state key.
struct FragmentKey {
  uint32_t stage[kMaxTextureStages][9];
  bool operator<(const FragmentKey& o) const;
};

std::string FixedFragmentSource(const FragmentKey& key, std::vector<ShaderSampler>* samplers);
// The generated fixed-function vertex stage for a declaration.
std::string FixedVertexSource(const CVertexDeclaration* decl);
std::string WrittenVertexSource(const ShaderCode& code);
// A whole pixel stage around a body whose main() reads v0, v1 and t[] and writes oC0 and
// oC1; with alphaTest the alpha test may discard the pixel.
std::string PixelSource(const std::string& body, const std::vector<ShaderSampler>& samplers, bool alphaTest);
std::string WrittenPixelSource(const ShaderCode& code, bool alphaTest = true);

}  // namespace platform::gfx
