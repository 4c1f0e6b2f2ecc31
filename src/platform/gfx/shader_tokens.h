#pragma once
// Pixel shaders in Direct3D's function-token form (ps_1_1 to ps_3_0), translated to the
// GLSL conventions of ShaderCode so that both kinds of pixel shader run the same way.
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace platform::gfx {

// Reads the tokens up to and including the end token, checks them and writes the GLSL.
// False (with a reason) for a malformed stream or an instruction this device does not run.
bool TranslatePixelShader(const DWORD* function, std::vector<DWORD>* tokens, ShaderCode* code, std::string* error);

}  // namespace platform::gfx
