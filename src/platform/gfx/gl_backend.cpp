#include "platform/gfx/gl_backend.h"

namespace platform::gfx {
std::unique_ptr<IExecutor> CreateGlExecutor(CDevice*, const D3DPRESENT_PARAMETERS&, std::string* error) {
  if (error) *error = "no GL backend";
  return nullptr;
}
}  // namespace platform::gfx
