/*
 * Translates a blend mode into three device render states through a table, for a given device or
 * the program's own.
 */
#include "act/blend_mode.h"

#include "render/graphics_device.h"
#include "render/renderer.h"

using namespace platform;

namespace {
struct BlendStates {
  D3DBLENDOP op;
  D3DBLEND source;
  D3DBLEND destination;
};
// Indexed by BlendMode, so the rows must keep the enum's order. In row 3, REVSUBTRACT takes the
// weighted source away from the target.
constexpr BlendStates kBlendTable[] = {
    {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
    {D3DBLENDOP_ADD, D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
};
}  // namespace

void ApplyBlendMode(IDirect3DDevice9* device, int32_t mode) {
  if (!device) return;
  // Keeps the table index in range: -1 and 6 both select row 0.
  if (mode < BLEND_NORMAL || mode > BLEND_INVERT) mode = BLEND_NORMAL;
  const BlendStates& states = kBlendTable[mode];
  device->SetRenderState(D3DRS_BLENDOP, states.op);
  device->SetRenderState(D3DRS_SRCBLEND, states.source);
  device->SetRenderState(D3DRS_DESTBLEND, states.destination);
  // Written behind the renderer's cache: it must not skip its next blend change.
  CRenderer& renderer = CRenderer::Instance();
  if (device == renderer.device) renderer.ForgetBlendMode();
}

void ApplyBlendMode(int32_t mode) { ApplyBlendMode(CGraphicsDevice::Instance().device, mode); }
