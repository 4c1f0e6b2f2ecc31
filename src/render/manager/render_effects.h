#pragma once
// The render manager's four effects, carried in the program as our own descriptions: 0 static
// meshes, billboards, fog volumes and shadow maps; 1 skinned and toon meshes; 2 sky and the
// scattering of sunlight; 3 post-processing and lights. Each has one technique, "Tec0".
#include "platform/gfx/d3dx9effect.h"

namespace render_effects {
inline constexpr int kEffectCount = 4;
const platform::EffectDesc& Desc(int effect);
}  // namespace render_effects
