#pragma once
// Facts about surface formats and vertex layouts shared by both device backends.
#include <cstdint>
#include <vector>

#include "platform/gfx/d3d9types.h"

namespace platform::gfx {

struct FormatInfo {
  bool known = false;
  bool compressed = false;  // 4x4 blocks
  bool depth = false;
  bool hasAlpha = false;
  uint32_t bytesPerPixel = 0;  // per block when compressed
};
FormatInfo GetFormatInfo(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);

// Bytes in one row of pixels (of blocks when compressed) and number of such rows.
uint32_t RowPitch(D3DFORMAT format, uint32_t width);
uint32_t RowCount(D3DFORMAT format, uint32_t height);
uint32_t LevelSize(D3DFORMAT format, uint32_t width, uint32_t height);
// Number of levels of a full mip chain down to 1x1.
uint32_t FullMipCount(uint32_t width, uint32_t height);

// Decodes a DXT1..DXT5 rectangle of blocks into B8G8R8A8 pixels (memory order B, G, R, A).
// width/height are in pixels; out receives width*height*4 bytes, rows tightly packed.
void DecodeDxt(D3DFORMAT format, const uint8_t* blocks, uint32_t blockPitch, uint32_t width, uint32_t height,
               uint8_t* out);

// Converts an FVF code to vertex elements (without the end marker) and the vertex size.
// Returns false for codes without a position.
bool FvfToElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* elements, uint32_t* stride);
uint32_t DeclTypeSize(uint8_t type);
// Vertices used by primitiveCount primitives of the given type.
uint32_t VertexCountOf(D3DPRIMITIVETYPE type, uint32_t primitiveCount);

}  // namespace platform::gfx
