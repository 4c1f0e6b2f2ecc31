#include "platform/gfx/d3dx9tex.h"

#include <algorithm>

#include "platform/gfx/formats.h"

namespace platform {

namespace {
UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < (1u << 30)) p <<= 1;
  return p;
}
}  // namespace

HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9* device, UINT* width, UINT* height, UINT* levels, DWORD usage,
                                     D3DFORMAT* format, D3DPOOL) {
  if (!device) return D3DERR_INVALIDCALL;
  D3DCAPS9 caps;
  device->GetDeviceCaps(&caps);
  UINT w = width ? *width : 256, h = height ? *height : 256;
  if (w == 0 || w == D3DX_DEFAULT) w = 256;
  if (h == 0 || h == D3DX_DEFAULT) h = 256;
  if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) w = NextPow2(w), h = NextPow2(h);
  if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) w = h = std::max(w, h);
  w = std::min<UINT>(w, caps.MaxTextureWidth);
  h = std::min<UINT>(h, caps.MaxTextureHeight);
  if (width) *width = w;
  if (height) *height = h;
  if (levels) {
    UINT full = gfx::FullMipCount(w, h);
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) full = 1;
    if (*levels == 0 || *levels == D3DX_DEFAULT || *levels > full) *levels = full;
  }
  if (format && *format == D3DFMT_UNKNOWN) *format = D3DFMT_A8R8G8B8;
  return D3D_OK;
}

HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  HRESULT hr = D3DXCheckTextureRequirements(device, &width, &height, &levels, usage, &format, pool);
  if (FAILED(hr)) return hr;
  return device->CreateTexture(width, height, levels, usage, format, pool, texture, nullptr);
}

}  // namespace platform
