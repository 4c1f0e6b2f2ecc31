// DDS textures in memory, 2D and cube, on the recording device.
#include "fuzz_support.h"
#include "platform/gfx/d3dx9tex.h"
#include "render/graphics_device.h"
#include "support/program_device.h"

// The low bit of the first byte picks the cube or the 2D loader, and the remaining bytes are the
// image. The device is started once and reused, so a texture that gets made is released before
// returning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::HWND window = testsupport::StartProgramDevice(false);
  if (!window || size == 0) return 0;
  platform::IDirect3DDevice9* device = CGraphicsDevice::Instance().device;
  if (data[0] & 1) {
    platform::IDirect3DCubeTexture9* cube = nullptr;
    // A one-byte input reaches the loader with length 0.
    if (platform::D3DXCreateCubeTextureFromFileInMemory(device, data + 1, static_cast<platform::UINT>(size - 1), &cube) >= 0 && cube)
      cube->Release();
  } else {
    platform::IDirect3DTexture9* texture = nullptr;
    if (platform::D3DXCreateTextureFromFileInMemory(device, data + 1, static_cast<platform::UINT>(size - 1), &texture) >= 0 && texture)
      texture->Release();
  }
  return 0;
}
