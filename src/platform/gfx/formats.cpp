/*
 * Answers questions about pixel formats and vertex layouts by calculation alone, with no device or
 * shared state behind it. The size functions all rest on one format table: row pitch and row count
 * come from it, and their product is the size of a mip level. Compressed formats are measured in
 * blocks of 4x4 pixels throughout, and the decoder turns such blocks into plain BGRA pixels. The
 * vertex functions turn an FVF code into a list of elements with running offsets, and a primitive
 * count into a vertex count.
 */
#include "platform/gfx/formats.h"

#include <algorithm>
#include <cstring>

namespace platform::gfx {

// A format missing from the switch comes back with known false and bytesPerPixel 0, so pitches and
// sizes computed from it are 0. Callers that divide by bytesPerPixel need a guard.
FormatInfo GetFormatInfo(D3DFORMAT format) {
  FormatInfo f;
  f.known = true;
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8:
      f.bytesPerPixel = 4, f.hasAlpha = true;
      break;
    case D3DFMT_X8R8G8B8:
    case D3DFMT_X8B8G8R8:
      f.bytesPerPixel = 4;
      break;
    case D3DFMT_R8G8B8:
      f.bytesPerPixel = 3;
      break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
      f.bytesPerPixel = 2;
      break;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
      f.bytesPerPixel = 2, f.hasAlpha = true;
      break;
    case D3DFMT_A8:
      f.bytesPerPixel = 1, f.hasAlpha = true;
      break;
    case D3DFMT_L8:
      f.bytesPerPixel = 1;
      break;
    case D3DFMT_R32F:
      f.bytesPerPixel = 4;
      break;
    case D3DFMT_A16B16G16R16F:
      f.bytesPerPixel = 8, f.hasAlpha = true;
      break;
    case D3DFMT_A32B32G32R32F:
      f.bytesPerPixel = 16, f.hasAlpha = true;
      break;
    case D3DFMT_DXT1:
      // For the compressed formats this is the size of one block, 8 bytes for DXT1 and 16 for the
      // others.
      f.bytesPerPixel = 8, f.compressed = true, f.hasAlpha = true;
      break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      f.bytesPerPixel = 16, f.compressed = true, f.hasAlpha = true;
      break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D32:
      f.bytesPerPixel = 4, f.depth = true;
      break;
    case D3DFMT_D16:
      f.bytesPerPixel = 2, f.depth = true;
      break;
    default:
      f.known = false;
  }
  return f;
}

bool IsDepthFormat(D3DFORMAT format) { return GetFormatInfo(format).depth; }

uint32_t RowPitch(D3DFORMAT format, uint32_t width) {
  FormatInfo f = GetFormatInfo(format);
  // Partial blocks count as whole ones. A DXT1 row 10 pixels wide has (10 + 3) / 4 = 3 blocks and
  // so 24 bytes; at 10 rows high, LevelSize gives 3 * 24 = 72.
  if (f.compressed) return std::max(1u, (width + 3) / 4) * f.bytesPerPixel;
  return width * f.bytesPerPixel;
}

uint32_t RowCount(D3DFORMAT format, uint32_t height) {
  return GetFormatInfo(format).compressed ? std::max(1u, (height + 3) / 4) : height;
}

uint32_t LevelSize(D3DFORMAT format, uint32_t width, uint32_t height) {
  return RowPitch(format, width) * RowCount(format, height);
}

uint32_t FullMipCount(uint32_t width, uint32_t height) {
  uint32_t n = 1;
  // Each side halves, rounding down, and stays at 1 once there. 256x64 gives 9 levels, and 5x3
  // gives 3: 5x3, 2x1 and 1x1.
  while (width > 1 || height > 1) {
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
    ++n;
  }
  return n;
}

namespace {
void Rgb565(uint16_t c, uint8_t out[3]) {  // out in B, G, R order
  uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  // The top bits are repeated in the low ones so that the full range is reached: 31 becomes 255
  // and 16 becomes 132. A plain shift would end at 248.
  out[2] = uint8_t((r << 3) | (r >> 2));
  out[1] = uint8_t((g << 2) | (g >> 4));
  out[0] = uint8_t((b << 3) | (b >> 2));
}

// Colour part of a block: 4 palette entries (BGRA) and 2-bit indices.
void DecodeColourBlock(const uint8_t* b, bool dxt1, uint8_t palette[4][4]) {
  uint16_t c0 = uint16_t(b[0] | (b[1] << 8)), c1 = uint16_t(b[2] | (b[3] << 8));
  Rgb565(c0, palette[0]);
  Rgb565(c1, palette[1]);
  palette[0][3] = palette[1][3] = 255;
  for (int k = 0; k < 3; ++k) {
    // In DXT1 the order of the two colours selects the mode. With c0 > c1 there are two blends at
    // thirds, so 255 and 0 give 170 and 85. Otherwise there is one midpoint, 127, and a black
    // entry. The other formats have the thirds in either order.
    if (!dxt1 || c0 > c1) {
      palette[2][k] = uint8_t((2 * palette[0][k] + palette[1][k]) / 3);
      palette[3][k] = uint8_t((palette[0][k] + 2 * palette[1][k]) / 3);
    } else {
      palette[2][k] = uint8_t((palette[0][k] + palette[1][k]) / 2);
      palette[3][k] = 0;
    }
  }
  palette[2][3] = 255;
  // The fourth entry of DXT1's three-colour mode is the transparent one.
  palette[3][3] = (!dxt1 || c0 > c1) ? 255 : 0;
}
}  // namespace

void DecodeDxt(D3DFORMAT format, const uint8_t* blocks, uint32_t blockPitch, uint32_t width, uint32_t height,
               uint8_t* out) {
  const bool dxt1 = format == D3DFMT_DXT1;
  const bool explicitAlpha = format == D3DFMT_DXT2 || format == D3DFMT_DXT3;
  const uint32_t blockBytes = dxt1 ? 8 : 16;
  const uint32_t bw = std::max(1u, (width + 3) / 4), bh = std::max(1u, (height + 3) / 4);
  for (uint32_t by = 0; by < bh; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      const uint8_t* b = blocks + by * blockPitch + bx * blockBytes;
      uint8_t alpha[16];
      std::fill(alpha, alpha + 16, uint8_t(255));
      const uint8_t* colour = b;
      if (!dxt1) {
        // In the 16-byte formats the alpha data fills the first 8 bytes and the colour block
        // follows.
        colour = b + 8;
        if (explicitAlpha) {
          for (int i = 0; i < 16; ++i) {
            // Two pixels share a byte, the even one in the low half. Multiplying by 17 spreads
            // 0..15 over 0..255, so 8 becomes 136.
            uint32_t nib = (b[i / 2] >> ((i & 1) * 4)) & 15;
            alpha[i] = uint8_t(nib * 17);
          }
        } else {
          uint32_t a0 = b[0], a1 = b[1];
          uint8_t table[8] = {uint8_t(a0), uint8_t(a1)};
          // The order of the end points again selects the mode. 255 and 0 give six steps between
          // them, starting at 218 and ending at 36. 0 and 255 give four steps starting at 51, plus
          // fixed entries for 0 and 255.
          if (a0 > a1) {
            for (int i = 1; i <= 6; ++i) table[i + 1] = uint8_t(((7 - i) * a0 + i * a1) / 7);
          } else {
            for (int i = 1; i <= 4; ++i) table[i + 1] = uint8_t(((5 - i) * a0 + i * a1) / 5);
            table[6] = 0;
            table[7] = 255;
          }
          // Sixteen 3-bit indices fill 48 bits and cross byte borders, so they are gathered in one
          // integer with pixel 0 lowest.
          uint64_t bits = 0;
          for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
          for (int i = 0; i < 16; ++i) alpha[i] = table[(bits >> (3 * i)) & 7];
        }
      }
      uint8_t palette[4][4];
      DecodeColourBlock(colour, dxt1, palette);
      uint32_t indices = uint32_t(colour[4]) | (uint32_t(colour[5]) << 8) | (uint32_t(colour[6]) << 16) |
                         (uint32_t(colour[7]) << 24);
      for (int i = 0; i < 16; ++i) {
        uint32_t x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        // Blocks at the right and bottom edges may reach past the rectangle, and those pixels are
        // dropped because out has no room for them.
        if (x >= width || y >= height) continue;
        uint8_t* p = out + (y * width + x) * 4;
        const uint8_t* c = palette[(indices >> (2 * i)) & 3];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
        p[3] = dxt1 ? c[3] : alpha[i];
      }
    }
  }
}

uint32_t DeclTypeSize(uint8_t type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N: return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N: return 8;
    default: return 0;
  }
}

bool FvfToElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* elements, uint32_t* stride) {
  elements->clear();
  uint16_t offset = 0;
  auto add = [&](uint8_t type, uint8_t usage, uint8_t index) {
    elements->push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = uint16_t(offset + DeclTypeSize(type));
  };
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  // On this path the element list is left empty and *stride isn't written.
  if (pos == 0) return false;
  if (pos == D3DFVF_XYZRHW) {
    add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
  } else if (pos == D3DFVF_XYZW) {
    add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
  } else {
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    if (pos >= D3DFVF_XYZB1 && pos <= D3DFVF_XYZB5) {
      // Example: XYZB4 with LASTBETA_UBYTE4 has 4 betas, of which 3 are weights and the last holds
      // the indices. That gives a FLOAT3 and a UBYTE4 after the position, 12 + 12 + 4 = 28 bytes
      // so far.
      int betas = int((pos - D3DFVF_XYZB1) / 2) + 1;
      bool lastIsIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
      int weights = lastIsIndices ? betas - 1 : betas;
      // Relies on the FLOAT1 to FLOAT4 type codes being consecutive: 3 weights give FLOAT1 + 2,
      // which is FLOAT3.
      if (weights > 0) add(uint8_t(D3DDECLTYPE_FLOAT1 + (weights - 1)), D3DDECLUSAGE_BLENDWEIGHT, 0);
      if (lastIsIndices)
        add((fvf & D3DFVF_LASTBETA_D3DCOLOR) ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4,
            D3DDECLUSAGE_BLENDINDICES, 0);
    }
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  uint32_t texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  for (uint32_t i = 0; i < texCount && i < 8; ++i) {
    // Each coordinate set has a 2-bit size code from bit 16 upwards. Code 0 means two floats and
    // code 3 means one, hence the order of the table. Position, diffuse colour and one plain set
    // come to 12 + 4 + 8 = 24 bytes.
    uint32_t code = (fvf >> (16 + 2 * i)) & 3;
    static const uint8_t types[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                     D3DDECLTYPE_FLOAT1};
    add(types[code], D3DDECLUSAGE_TEXCOORD, uint8_t(i));
  }
  *stride = offset;
  return true;
}

uint32_t VertexCountOf(D3DPRIMITIVETYPE type, uint32_t n) {
  switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n * 2;
    // Strips and fans need their first vertices only if something is drawn, so 0 primitives give 0
    // vertices and not 1 or 2.
    case D3DPT_LINESTRIP: return n ? n + 1 : 0;
    case D3DPT_TRIANGLELIST: return n * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n ? n + 2 : 0;
  }
  return 0;
}

}  // namespace platform::gfx
