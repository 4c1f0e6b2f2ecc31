/*
 * Keeps a sprite as untransformed base corners, transformed corners, and vertices that carry its
 * colour and texture coordinates. SetTextureRect lays out the base corners but leaves the
 * transformed ones alone, so ResetTransform or SetTransform must follow before a new size shows.
 * The other transforms change the corners in place, and so build on each other in the order of the
 * calls.
 */
#include "world2d/sprite_ex.h"

#include <cmath>

#include "render/texture_manager.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {
// Degrees to radians as the 2D sprites compute it, in single precision.
float Radians(float degrees) { return degrees * 3.14159265f * (1.0f / 180.0f); }
}  // namespace

bool GetTextureSize(Handle texture, float& width, float& height) {
  CTextureManager::TEXTURE_INFO info{};
  if (texture.IsNull() || !CTextureManager::Instance().GetInfo(texture, info)) return false;
  width = info.width;
  height = info.height;
  return true;
}

void CSpriteEx::SetColor(uint32_t c) {
  for (SpriteVertex& v : vertices) v.colour = c;
}

void CSpriteEx::ModulateColor(uint32_t m) {
  uint32_t c = vertices[0].colour, out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Each byte becomes a * b / 255: 0x80 by 0x80 gives 16384 / 255 = 64, and 0xFF leaves the
    // other byte unchanged.
    uint32_t a = (c >> shift) & 0xFF, b = (m >> shift) & 0xFF;
    out |= (a * b / 255) << shift;
  }
  SetColor(out);
}

void CSpriteEx::SetTextureRect(Handle handle, int32_t srcX, int32_t srcY, int32_t w, int32_t h) {
  texture = handle;
  float texW = 0, texH = 0;
  if (!handle.IsNull() && GetTextureSize(handle, texW, texH) && texW > 0 && texH > 0) {
    textureWidth = texW;
    textureHeight = texH;
    float iw = 1.0f / texW, ih = 1.0f / texH;
    // A rectangle 64 wide at x = 32 in a texture 256 wide gives uLeft 0.125 and uRight 0.375.
    float uLeft = srcX * iw, uRight = uLeft + w * iw, vTop = srcY * ih, vBottom = vTop + h * ih;
    vertices[0].u = vertices[2].u = uLeft;
    vertices[1].u = vertices[3].u = uRight;
    vertices[0].v = vertices[1].v = vTop;
    vertices[2].v = vertices[3].v = vBottom;
    uExtent = w * iw;
    vExtent = h * ih;
  } else {
    // Also reached for a stale handle; u and v keep their old values while the corners and colour
    // below are still set.
    textureWidth = textureHeight = 0;
    uExtent = vExtent = 0;
  }
  baseCorners[0] = D3DXVECTOR3(0, 0, 0);
  baseCorners[1] = D3DXVECTOR3(float(w), 0, 0);
  baseCorners[2] = D3DXVECTOR3(0, float(h), 0);
  baseCorners[3] = D3DXVECTOR3(float(w), float(h), 0);
  SetColor(0xFFFFFFFFu);
}

void CSpriteEx::ScaleAbout(float sx, float sy, float sz, float cx, float cy, float cz) {
  for (D3DXVECTOR3& c : corners) {
    c.x = (c.x - cx) * sx + cx;
    c.y = (c.y - cy) * sy + cy;
    c.z = (c.z - cz) * sz + cz;
  }
}

void CSpriteEx::RotateAbout(float angleZ, float angleY, float angleX, float cx, float cy, float cz) {
  // Each step turns one plane: a' = ca + da·cos − db·sin, b' = cb + da·sin + db·cos.
  auto turn = [this](float degrees, float D3DXVECTOR3::*a, float D3DXVECTOR3::*b, float ca, float cb) {
    // Skipping a zero angle leaves the corners bit for bit as they were, where ca + (a - ca) could
    // round.
    if (degrees == 0) return;
    float r = Radians(degrees), s = std::sin(r), c = std::cos(r);
    for (D3DXVECTOR3& p : corners) {
      float da = p.*a - ca, db = p.*b - cb;
      p.*a = ca + da * c - db * s;
      p.*b = cb + da * s + db * c;
    }
  };
  turn(angleZ, &D3DXVECTOR3::x, &D3DXVECTOR3::y, cx, cy);
  // The order of the two members sets the sense of the turn: z before x carries +z towards +x for
  // a positive angle, and z before y below carries +z towards +y.
  turn(angleY, &D3DXVECTOR3::z, &D3DXVECTOR3::x, cz, cx);
  turn(angleX, &D3DXVECTOR3::z, &D3DXVECTOR3::y, cz, cy);
}

void CSpriteEx::ResetTransform() {
  for (int i = 0; i < 4; ++i) corners[i] = baseCorners[i];
}

void CSpriteEx::SetTransform(const D3DXMATRIX* m) {
  for (int i = 0; i < 4; ++i) platform::D3DXVec3TransformCoord(&corners[i], &baseCorners[i], m);
}

void CSpriteEx::MultiplyTransform(const D3DXMATRIX* m) {
  for (D3DXVECTOR3& c : corners) {
    // Copied so that the input stays whole while the result is written to the same corner.
    D3DXVECTOR3 in = c;
    platform::D3DXVec3TransformCoord(&c, &in, m);
  }
}

void CSpriteEx::Scale(float x, float y, float z) {
  for (D3DXVECTOR3& c : corners) c.x *= x, c.y *= y, c.z *= z;
}

void CSpriteEx::Rotate(float x, float y, float z) { RotateAbout(z, y, x, 0, 0, 0); }

void CSpriteEx::Translate(float x, float y, float z) {
  for (D3DXVECTOR3& c : corners) c.x += x, c.y += y, c.z += z;
}
