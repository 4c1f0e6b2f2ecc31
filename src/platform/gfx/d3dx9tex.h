#pragma once
// D3DX-shaped texture creation: sizes and level counts adjusted to the device's caps first.
#include "platform/gfx/d3d9.h"

namespace platform {

constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;

// Adjusts the request to what the device can make: zero or D3DX_DEFAULT sizes become 256,
// square-only devices get the larger side twice, power-of-two devices round up, the level
// count is limited to the full chain (0 or D3DX_DEFAULT means the full chain).
HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9* device, UINT* width, UINT* height, UINT* levels, DWORD usage,
                                     D3DFORMAT* format, D3DPOOL pool);
HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture);

}  // namespace platform
