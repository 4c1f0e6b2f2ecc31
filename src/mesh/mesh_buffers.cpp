/*
 * Copies vertex and index data from a byte reader into managed Direct3D 9 buffers. Both readers
 * first check the size against the bytes left, then create the buffer under the device lock and
 * hand it to FillBuffer. Without a device the bytes are still passed over, so a true result does
 * not promise a buffer.
 */
#include "mesh/mesh_buffers.h"

#include <mutex>

#include "render/graphics_device.h"

namespace mesh_io {

using namespace platform;

IDirect3DDevice9* MeshDevice() { return CGraphicsDevice::Instance().device; }

namespace {
// Fills a created buffer from the file; a buffer that cannot be locked is released and the
// bytes passed over.
template <class Buffer>
bool FillBuffer(NamespaceProperty::IByteReader& reader, uint32_t bytes, Buffer*& buffer) {
  void* data = nullptr;
  if (buffer && SUCCEEDED(buffer->Lock(0, bytes, &data, 0)) && data) {
    const bool ok = reader.Read(data, bytes);
    buffer->Unlock();
    if (!ok) ReleaseBuffer(buffer);
    return ok;
  }
  ReleaseBuffer(buffer);
  return NamespaceProperty::Skip(reader, bytes);
}
}  // namespace

bool ReadVertexBuffer(NamespaceProperty::IByteReader& reader, uint32_t count, uint32_t stride,
                      IDirect3DVertexBuffer9** buffer) {
  *buffer = nullptr;
  // Dividing keeps the test free of overflow: with 100 bytes left and a stride of 32, 100 / 32 is
  // 3, so a count of 4 is refused.
  if (stride == 0 || count > reader.Remaining() / stride) return false;
  if (count == 0) return true;
  const uint32_t bytes = count * stride;
  IDirect3DDevice9* device = MeshDevice();
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  if (device) {
    std::lock_guard<QZ::CCriticalSection> lock(graphics.deviceLock);
    if (FAILED(device->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, buffer, nullptr))) *buffer = nullptr;
  }
  return FillBuffer(reader, bytes, *buffer);
}

bool ReadIndexBuffer(NamespaceProperty::IByteReader& reader, uint32_t count, IDirect3DIndexBuffer9** buffer) {
  *buffer = nullptr;
  // 65535 indices take 2 bytes each and 65536 take 4; the same width picks the format below, so
  // file and buffer layouts match.
  const uint32_t width = IndexWidth(count);
  if (count > reader.Remaining() / width) return false;
  if (count == 0) return true;
  const uint32_t bytes = count * width;
  IDirect3DDevice9* device = MeshDevice();
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  if (device) {
    std::lock_guard<QZ::CCriticalSection> lock(graphics.deviceLock);
    if (FAILED(device->CreateIndexBuffer(bytes, 0, width == 2 ? D3DFMT_INDEX16 : D3DFMT_INDEX32, D3DPOOL_MANAGED,
                                         buffer, nullptr)))
      *buffer = nullptr;
  }
  return FillBuffer(reader, bytes, *buffer);
}

}  // namespace mesh_io
