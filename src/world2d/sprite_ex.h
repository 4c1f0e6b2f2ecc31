#pragma once
// The sprite whose four corners are free 3D points transformed in place: the picture of a
// key of the 2D animation data. Corner order: 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right. Drawing is added with the layouts that draw these sprites.
#include <cstdint>

#include "core/handle.h"
#include "platform/gfx/d3dx9math.h"

// The 28-byte pre-transformed vertex (XYZRHW|DIFFUSE|TEX1).
struct SpriteVertex {
  float x, y, z, rhw;
  uint32_t colour;  // A8R8G8B8
  float u, v;
};
static_assert(sizeof(SpriteVertex) == 28);

class CSpriteEx {
 public:
  CSpriteEx() = default;
  CSpriteEx(const CSpriteEx&) = default;
  CSpriteEx& operator=(const CSpriteEx&) = default;
  virtual ~CSpriteEx() = default;

  // All four vertex colours := c.
  void SetColor(uint32_t c);
  // Vertex 0's colour bytes scaled by m's (rounding down); the other corners take vertex 0's.
  void ModulateColor(uint32_t m);

  // Texture and source rectangle: UVs against the texture's size (kept as they were for the
  // null handle), base corners (0,0) (w,0) (0,h) (w,h), opaque white.
  void SetTextureRect(Handle texture, int32_t srcX, int32_t srcY, int32_t w, int32_t h);
  void ScaleAbout(float sx, float sy, float sz, float cx, float cy, float cz);
  // About z by angleZ, then y by angleY, then x by angleX (degrees); a zero angle is skipped.
  void RotateAbout(float angleZ, float angleY, float angleX, float cx, float cy, float cz);

  void ResetTransform();
  void SetTransform(const platform::D3DXMATRIX* m);
  void MultiplyTransform(const platform::D3DXMATRIX* m);
  void Scale(float x, float y, float z);
  void Rotate(float x, float y, float z);
  void Translate(float x, float y, float z);

  Handle texture{};
  SpriteVertex vertices[4]{};
  float textureWidth = 0;
  float textureHeight = 0;
  platform::D3DXVECTOR3 baseCorners[4];
  platform::D3DXVECTOR3 corners[4];
  float uExtent = 0;
  float vExtent = 0;
};

// The size recorded for a texture (false for the null or a stale handle).
bool GetTextureSize(Handle texture, float& width, float& height);
