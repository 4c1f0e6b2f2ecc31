#pragma once
// The blend modes that act layers, layouts and blits carry (BLEND_NORMAL ... BLEND_INVERT) as
// the device's frame-buffer blend states.
#include <cstdint>

#include "platform/gfx/d3d9.h"

enum BlendMode : int32_t {
  BLEND_NORMAL = 0,  // the source replaces the target
  BLEND_ALPHA = 1,   // ordinary alpha blending
  BLEND_ADD = 2,     // additive, weighted by source alpha
  BLEND_SUB = 3,     // target minus source × source alpha
  BLEND_MULTI = 4,   // target × source colour
  BLEND_INVERT = 5,  // target + source × target (it does not invert)
};

// Sets BLENDOP, SRCBLEND and DESTBLEND, in that order, for the mode (any other value is
// BLEND_NORMAL); alpha-blend enable and every other state stay as they are.
void ApplyBlendMode(platform::IDirect3DDevice9* device, int32_t mode);
// The same on the program's graphics device (nothing without one).
void ApplyBlendMode(int32_t mode);
