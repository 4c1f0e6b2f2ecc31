#pragma once
// Device buffers of the engine-side mesh records: index, position, layer and skin streams
// read from a file straight into managed buffers of the program's graphics device.
#include <cstdint>

#include "platform/gfx/d3d9.h"
#include "property/byte_stream.h"

namespace mesh_io {

// The program's device, or null when none has been created (tools and tests without one):
// the engine-side records then keep their streams in the plain arrays.
platform::IDirect3DDevice9* MeshDevice();

// Reads count × stride bytes into a new vertex buffer (usage 0, no FVF, managed pool).
// False when the file holds fewer bytes; a count of 0 or a failed creation leaves *buffer
// null (the bytes are then passed over).
bool ReadVertexBuffer(NamespaceProperty::IByteReader& reader, uint32_t count, uint32_t stride,
                      platform::IDirect3DVertexBuffer9** buffer);
// The same for indices: 16-bit when count ≤ 0xFFFF, else 32-bit.
bool ReadIndexBuffer(NamespaceProperty::IByteReader& reader, uint32_t count, platform::IDirect3DIndexBuffer9** buffer);

// Writes u32 count and the first count × stride bytes of the buffer, read back through a
// read-only lock; a buffer that cannot be read is written as no elements.
template <class Buffer>
bool WriteBufferElements(NamespaceProperty::IByteWriter& writer, Buffer* buffer, uint32_t count, uint32_t stride) {
  void* data = nullptr;
  const uint32_t bytes = count * stride;
  if (!buffer || count == 0 || platform::FAILED(buffer->Lock(0, bytes, &data, platform::D3DLOCK_READONLY)) || !data)
    return NamespaceProperty::WriteU32(writer, 0);
  const bool ok = NamespaceProperty::WriteU32(writer, count) && writer.Write(data, bytes);
  buffer->Unlock();
  return ok;
}

template <class T>
void ReleaseBuffer(T*& buffer) {
  if (buffer) buffer->Release();
  buffer = nullptr;
}

// Width of one stored index for a mesh of count indices.
inline uint32_t IndexWidth(uint32_t count) { return count <= 0xFFFF ? 2 : 4; }

}  // namespace mesh_io
