/*
 * Creates Direct3D 9 textures, either empty ones whose size, level count and format are first
 * fitted to the device's caps, or ones filled from a DDS image in memory. D3DXCreateTexture passes
 * its copy of the request through D3DXCheckTextureRequirements and then asks the device. The two
 * loaders share ParseDds, which checks the header and the amount of pixel data before a texture
 * exists, and CopyLevel, which moves one mip level and steps the read pointer on. The copy loops
 * must therefore follow the file's order: largest level first, and for cubes one whole face before
 * the next.
 */
#include "platform/gfx/d3dx9tex.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/formats.h"

namespace platform {

namespace {
// Rounds up to a power of two: 0 and 1 give 1, 256 stays 256, 300 gives 512. The bound at 2^30
// matters for huge v, where p would otherwise shift out to 0 and the loop would not end.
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
  // Rounding comes before squaring, so the larger side is already a power of two when it is used
  // twice: with both caps set, 300x200 becomes 512x256 here and 512x512 on the next line.
  if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) w = NextPow2(w), h = NextPow2(h);
  if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) w = h = std::max(w, h);
  w = std::min<UINT>(w, caps.MaxTextureWidth);
  h = std::min<UINT>(h, caps.MaxTextureHeight);
  if (width) *width = w;
  if (height) *height = h;
  if (levels) {
    // The chain is measured on the adjusted size, not the requested one, so a size that was
    // rounded up can have a level more than the caller would count.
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
  // The parameters are this function's own copies, so the adjusted values go to CreateTexture
  // without the caller seeing them.
  HRESULT hr = D3DXCheckTextureRequirements(device, &width, &height, &levels, usage, &format, pool);
  if (FAILED(hr)) return hr;
  return device->CreateTexture(width, height, levels, usage, format, pool, texture, nullptr);
}

namespace {

struct DdsInfo {
  uint32_t width = 0, height = 0, levels = 1;
  bool cube = false;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  const uint8_t* pixels = nullptr;
  size_t bytes = 0;
};

// Reads a little-endian value byte by byte, so p needs no alignment.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

D3DFORMAT FormatOfPixelFormat(const uint8_t* pf) {
  uint32_t flags = U32(pf + 4), fourCC = U32(pf + 8), bits = U32(pf + 12);
  uint32_t r = U32(pf + 16), g = U32(pf + 20), b = U32(pf + 24), a = U32(pf + 28);
  bool alpha = (flags & 0x1) != 0;
  if (flags & 0x4) {
    switch (fourCC) {
      case D3DFMT_DXT1: case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5:
      case D3DFMT_R32F: case D3DFMT_A16B16G16R16F: case D3DFMT_A32B32G32R32F:
        // These D3DFORMAT values are the fourCC codes themselves, so the number from the file can
        // be cast directly.
        return D3DFORMAT(fourCC);
      default: return D3DFMT_UNKNOWN;
    }
  }
  if (flags & 0x40) {  // RGB
    // A format with alpha needs both the flag and a non-zero alpha mask; otherwise the fourth byte
    // is treated as unused.
    if (bits == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return alpha && a ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    if (bits == 32 && r == 0xFF && g == 0xFF00 && b == 0xFF0000) return alpha && a ? D3DFMT_A8B8G8R8 : D3DFMT_X8B8G8R8;
    if (bits == 24 && r == 0xFF0000) return D3DFMT_R8G8B8;
    if (bits == 16 && r == 0xF800) return D3DFMT_R5G6B5;
    if (bits == 16 && r == 0x7C00) return alpha && a ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5;
    if (bits == 16 && r == 0x0F00) return D3DFMT_A4R4G4B4;
    return D3DFMT_UNKNOWN;
  }
  if (flags & 0x20000) return bits == 16 ? D3DFMT_A8L8 : bits == 8 ? D3DFMT_L8 : D3DFMT_UNKNOWN;
  if ((flags & 0x2) && bits == 8) return D3DFMT_A8;
  return D3DFMT_UNKNOWN;
}

// May leave *out partly filled when it returns false, so callers use it only after true. The
// pixels pointer refers into data, which has to stay alive until the copying is done.
bool ParseDds(const void* data, UINT size, DdsInfo* out) {
  const auto* p = static_cast<const uint8_t*>(data);
  // The magic word and the 124-byte header make 128 bytes; checking this first keeps the
  // fixed-offset reads below inside the buffer.
  if (!p || size < 128 || std::memcmp(p, "DDS ", 4) != 0 || U32(p + 4) != 124) return false;
  const uint8_t* h = p + 4;
  out->height = U32(h + 8);
  out->width = U32(h + 12);
  uint32_t mips = (U32(h + 4) & 0x20000) ? U32(h + 24) : 1;
  out->cube = (U32(h + 108) & 0x200) != 0;
  out->format = FormatOfPixelFormat(h + 72);
  if (out->width == 0 || out->height == 0 || out->width > 8192 || out->height > 8192) return false;
  if (out->format == D3DFMT_UNKNOWN) return false;
  // A stored count of 0 becomes 1, and one longer than the full chain is cut to it.
  out->levels = std::clamp<uint32_t>(mips, 1, gfx::FullMipCount(out->width, out->height));
  out->pixels = p + 128;
  out->bytes = size - 128;
  // Every level of every face must be in the file.
  size_t needed = 0;
  // Each side halves on its own and stops at 1: 8x2 is followed by 4x1, 2x1 and 1x1.
  for (uint32_t l = 0; l < out->levels; ++l)
    needed += gfx::LevelSize(out->format, std::max(1u, out->width >> l), std::max(1u, out->height >> l));
  return needed * (out->cube ? 6 : 1) <= out->bytes;
}

// Copies one level from the file (rows of the file's pitch) into a locked level.
void CopyLevel(const uint8_t*& src, D3DFORMAT format, uint32_t w, uint32_t h, const D3DLOCKED_RECT& lr) {
  uint32_t rowBytes = gfx::RowPitch(format, w), rows = gfx::RowCount(format, h);
  // Rows are copied one at a time because the locked pitch can be wider than the file's row.
  for (uint32_t y = 0; y < rows; ++y)
    std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch), src + size_t(y) * rowBytes, rowBytes);
  src += size_t(rowBytes) * rows;
}

}  // namespace

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                          IDirect3DTexture9** texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  DdsInfo dds;
  if (!ParseDds(data, size, &dds) || dds.cube) return D3DXERR_INVALIDDATA;
  IDirect3DTexture9* t = nullptr;
  HRESULT hr = device->CreateTexture(dds.width, dds.height, dds.levels, 0, dds.format, D3DPOOL_MANAGED, &t, nullptr);
  if (FAILED(hr)) return hr;
  const uint8_t* src = dds.pixels;
  for (uint32_t l = 0; l < dds.levels; ++l) {
    D3DLOCKED_RECT lr;
    if (FAILED(t->LockRect(l, &lr, nullptr, 0))) {
      t->Release();
      return D3DERR_INVALIDCALL;
    }
    CopyLevel(src, dds.format, std::max(1u, dds.width >> l), std::max(1u, dds.height >> l), lr);
    t->UnlockRect(l);
  }
  *texture = t;
  return D3D_OK;
}

HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  DdsInfo dds;
  // A cube texture is created from a single edge length, so a file with unequal sides is refused.
  if (!ParseDds(data, size, &dds) || !dds.cube || dds.width != dds.height) return D3DXERR_INVALIDDATA;
  IDirect3DCubeTexture9* t = nullptr;
  HRESULT hr = device->CreateCubeTexture(dds.width, dds.levels, 0, dds.format, D3DPOOL_MANAGED, &t, nullptr);
  if (FAILED(hr)) return hr;
  const uint8_t* src = dds.pixels;
  for (uint32_t face = 0; face < 6; ++face)
    for (uint32_t l = 0; l < dds.levels; ++l) {
      D3DLOCKED_RECT lr;
      if (FAILED(t->LockRect(D3DCUBEMAP_FACES(face), l, &lr, nullptr, 0))) {
        t->Release();
        return D3DERR_INVALIDCALL;
      }
      CopyLevel(src, dds.format, std::max(1u, dds.width >> l), std::max(1u, dds.width >> l), lr);
      t->UnlockRect(D3DCUBEMAP_FACES(face), l);
    }
  *texture = t;
  return D3D_OK;
}

}  // namespace platform
