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

constexpr HRESULT D3DXERR_INVALIDDATA = MakeHr(0x88760B59u);

// Textures from DDS files in memory (the only file form these are used for): 2D and cube
// maps, DXT1 to DXT5 and the uncompressed formats of the device, with the file's mip levels,
// in the managed pool. D3DXERR_INVALIDDATA for anything else or a file cut short.
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                          IDirect3DTexture9** texture);
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture);

}  // namespace platform
