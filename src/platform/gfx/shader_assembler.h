#pragma once
// D3DX-shaped assembler of pixel shaders: the assembly text of ps_1_1 to ps_1_4 and ps_2_0
// (instructions with their modifiers, registers with swizzles, masks and source modifiers,
// def constants, dcl declarations, comments) to the function tokens that the device's
// CreatePixelShader takes.
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace platform {

// Assembles `length` bytes of source (up to a NUL byte). On success the tokens, from the
// version token to the end token, replace *code. On failure D3DERR_INVALIDCALL, *code is left
// empty and *errors (when given) holds one line "line N: what is wrong", N counting from 1.
HRESULT D3DXAssembleShader(const char* source, UINT length, std::vector<DWORD>* code, std::string* errors);

}  // namespace platform
