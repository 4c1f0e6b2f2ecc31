#include "platform/gfx/shader_tokens.h"

namespace platform::gfx {
bool TranslatePixelShader(const DWORD* function, std::vector<DWORD>* tokens, ShaderCode* code, std::string* error) {
  tokens->clear();
  for (size_t i = 0; i < 65536; ++i) {
    tokens->push_back(function[i]);
    if (function[i] == 0x0000FFFFu) {
      code->stage = ShaderCode::Pixel;
      code->source = "void main() { oC0 = v0; }\n";
      return true;
    }
  }
  if (error) *error = "no end token";
  return false;
}
}  // namespace platform::gfx
