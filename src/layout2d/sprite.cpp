/*
 * Builds textured quads from texture rectangles and hands them to Direct3D, either through the
 * renderer or straight to its device. In every quad bit 0 of the corner index means right and bit
 * 1 means bottom. CSprite works out its screen positions anew at each Draw from pivot, scale and
 * angle. CSpriteEx keeps untransformed base corners beside working corners that the transform
 * methods change in place, and copies the working ones into its vertices only when it draws. After
 * SetTextureRect a CSpriteEx therefore needs ResetTransform or SetTransform before its corners
 * match the new rectangle.
 */
#include "layout2d/sprite.h"

#include <cmath>

#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

constexpr D3DCOLOR kOpaqueWhite = 0xFFFFFFFFu;

// The size of a texture to compute UVs against: false also for a texture whose size is not
// known yet (a pending load records 0 × 0), which would give infinite UVs.
bool UsableTextureSize(Handle texture, float& width, float& height) {
  return GetTextureSize(texture, width, height) && width > 0 && height > 0;
}

// The device of the renderer, null until the renderer is initialised.
IDirect3DDevice9* SpriteDevice() { return CRenderer::Instance().device; }

}  // namespace

// Writes the two outputs only on success, so a caller's preset values survive a failed lookup.
bool GetTextureSize(Handle texture, float& width, float& height) {
  CTextureManager::TEXTURE_INFO info{};
  if (texture.IsNull() || !CTextureManager::Instance().GetInfo(texture, info)) return false;
  width = info.width;
  height = info.height;
  return true;
}

// ---- CSpriteBase ----

void CSpriteBase::SetColor(D3DCOLOR colour) {
  for (SpriteVertex& vertex : vertices) vertex.colour = colour;
}

void CSpriteBase::ModulateColor(D3DCOLOR colour) {
  uint32_t result = 0;
  // Works through the four bytes, alpha included. 0x80 by 0x80 gives 128 * 128 / 255 = 64, and a
  // byte of 255 leaves the other unchanged. Rounding down means that repeated calls slowly darken.
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t a = (vertices[0].colour >> shift) & 0xFF;
    const uint32_t b = (colour >> shift) & 0xFF;
    result |= (a * b / 255) << shift;
  }
  for (SpriteVertex& vertex : vertices) vertex.colour = result;
}

// ---- CSprite ----

void CSprite::Set(Handle newTexture, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t newPivotX,
                  int32_t newPivotY) {
  float texW = 256, texH = 256;
  // The fallback size is assigned again because a texture with a recorded size of 0 × 0 has
  // already overwritten both values by the time the check fails.
  if (!UsableTextureSize(newTexture, texW, texH)) texW = texH = 256;
  width = float(w);
  height = float(h);
  pivotX = float(newPivotX);
  pivotY = float(newPivotY);
  texture = newTexture;
  // The right and bottom edges are summed in 64 bits so that no rectangle overflows.
  const float uLeft = float(srcX) / texW, uRight = float(int64_t(srcX) + w) / texW;
  // With a 256-texel side, a start of 64 and an extent of 32 give coordinates from 0.25 to 0.375.
  const float vTop = float(srcY) / texH, vBottom = float(int64_t(srcY) + h) / texH;
  for (int i = 0; i < 4; ++i) {
    SpriteVertex& vertex = vertices[i];
    vertex.u = (i & 1) ? uRight : uLeft;
    vertex.v = (i & 2) ? vBottom : vTop;
    vertex.z = 0.5f;
    vertex.rhw = 1.0f;
    vertex.colour = kOpaqueWhite;
  }
  // Scale and angle go back to neutral, so a caller sets them after this call, not before.
  scaleX = scaleY = 1;
  angle = 0;
}

void CSprite::SetNoPivot(Handle newTexture, int32_t srcX, int32_t srcY, int32_t w, int32_t h) {
  Set(newTexture, srcX, srcY, w, h, 0, 0);
}

HRESULT CSprite::DrawRect(float left, float top, float right, float bottom) {
  // Direct3D 9 puts pixel centres on whole coordinates, so the half-pixel shift lines texels up
  // with pixels.
  const float l = left - 0.5f, t = top - 0.5f, r = right - 0.5f, b = bottom - 0.5f;
  vertices[0].x = l, vertices[0].y = t;
  vertices[1].x = r, vertices[1].y = t;
  vertices[2].x = l, vertices[2].y = b;
  vertices[3].x = r, vertices[3].y = b;
  CRenderer& renderer = CRenderer::Instance();
  if (!renderer.IsInitialized()) return E_FAIL;
  return renderer.DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(SpriteVertex), kSpriteFvf, texture);
}

HRESULT CSprite::DrawWith(float x, float y, uint32_t fvf, bool bindTexture) {
  // The pivot is scaled with the quad and so stays on the draw point. For x = 100, pivotX = 16,
  // scaleX = 2 and width = 32, left is 67.5 and right is 131.5.
  const float left = x - pivotX * scaleX - 0.5f;
  const float top = y - pivotY * scaleY - 0.5f;
  const float right = left + width * scaleX;
  const float bottom = top + height * scaleY;
  for (int i = 0; i < 4; ++i) {
    vertices[i].x = (i & 1) ? right : left;
    vertices[i].y = (i & 2) ? bottom : top;
  }
  // Turns the placed corners about (x, y). With y growing downwards, a positive angle looks
  // clockwise.
  if (angle != 0) {
    const float a = SpriteRadians(angle);
    const float c = std::cos(a), s = std::sin(a);
    for (SpriteVertex& vertex : vertices) {
      // Both offsets are taken before either coordinate is written, since the new y still needs
      // the old x.
      const float dx = vertex.x - x, dy = vertex.y - y;
      vertex.x = x + dx * c - dy * s;
      vertex.y = y + dx * s + dy * c;
    }
  }
  IDirect3DDevice9* device = SpriteDevice();
  if (!device) return E_FAIL;
  if (bindTexture) device->SetTexture(0, CTextureManager::Instance().GetBaseTexture(texture));
  device->SetFVF(fvf);
  return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(SpriteVertex));
}

HRESULT CSprite::Draw(float x, float y) { return DrawWith(x, y, kSpriteFvf, true); }
HRESULT CSprite::DrawXYZW(float x, float y) { return DrawWith(x, y, kSpriteFvfXYZW, true); }
HRESULT CSprite::DrawForEffect(float x, float y) { return DrawWith(x, y, kSpriteFvf, false); }

// ---- CSpriteEx ----

void CSpriteEx::SetTextureRect(Handle newTexture, int32_t srcX, int32_t srcY, int32_t w, int32_t h) {
  texture = newTexture;
  float texW = 0, texH = 0;
  if (UsableTextureSize(newTexture, texW, texH)) {
    textureWidth = texW;
    textureHeight = texH;
    const float iw = 1.0f / textureWidth, ih = 1.0f / textureHeight;
    const float uLeft = float(srcX) * iw, uRight = uLeft + float(w) * iw;
    const float vTop = float(srcY) * ih, vBottom = vTop + float(h) * ih;
    for (int i = 0; i < 4; ++i) {
      vertices[i].u = (i & 1) ? uRight : uLeft;
      vertices[i].v = (i & 2) ? vBottom : vTop;
    }
    uExtent = float(w) * iw;
    vExtent = float(h) * ih;
  } else {
    // Without a usable size the extents become zero, while the UVs in the vertices stay those of
    // the former rectangle.
    textureWidth = textureHeight = 0;
    uExtent = vExtent = 0;
  }
  // Only the base corners are written here; the working corners keep their old values until a
  // reset.
  baseCorners[0] = {0, 0, 0};
  baseCorners[1] = {float(w), 0, 0};
  baseCorners[2] = {0, float(h), 0};
  baseCorners[3] = {float(w), float(h), 0};
  SetColor(kOpaqueWhite);
}

void CSpriteEx::ScaleAbout(float sx, float sy, float sz, float cx, float cy, float cz) {
  for (D3DXVECTOR3& c : corners) {
    // A corner at 10 scaled by 2 about 4 lands on (10 - 4) * 2 + 4 = 16.
    c.x = (c.x - cx) * sx + cx;
    c.y = (c.y - cy) * sy + cy;
    c.z = (c.z - cz) * sz + cz;
  }
}

void CSpriteEx::RotateAbout(float angleZ, float angleY, float angleX, float cx, float cy, float cz) {
  // Each step turns the corners the previous step left, so the order of the three blocks is part
  // of the result.
  if (angleZ != 0) {
    const float a = SpriteRadians(angleZ), c = std::cos(a), s = std::sin(a);
    for (D3DXVECTOR3& p : corners) {
      const float dx = p.x - cx, dy = p.y - cy;
      p.x = cx + dx * c - dy * s;
      p.y = cy + dx * s + dy * c;
    }
  }
  // At 90 degrees a corner on +x goes to -z and one on +z goes to +x.
  if (angleY != 0) {
    const float a = SpriteRadians(angleY), c = std::cos(a), s = std::sin(a);
    for (D3DXVECTOR3& p : corners) {
      const float dz = p.z - cz, dx = p.x - cx;
      p.z = cz + dz * c - dx * s;
      p.x = cx + dz * s + dx * c;
    }
  }
  // At 90 degrees a corner on +y goes to -z and one on +z goes to +y.
  if (angleX != 0) {
    const float a = SpriteRadians(angleX), c = std::cos(a), s = std::sin(a);
    for (D3DXVECTOR3& p : corners) {
      const float dz = p.z - cz, dy = p.y - cy;
      p.z = cz + dz * c - dy * s;
      p.y = cy + dz * s + dy * c;
    }
  }
}

// Needs room for six vertices at out. Separate triangles, unlike a strip, let many quads share one
// draw call. Colours and UVs come from the vertices, positions from the working corners.
void CSpriteEx::WriteTriangleList(SpriteVertex* out, float x, float y) const {
  for (int i = 0; i < 4; ++i) {
    out[i] = vertices[i];
    out[i].x = corners[i].x + x - 0.5f;
    out[i].y = corners[i].y + y - 0.5f;
    out[i].z = corners[i].z + 0.5f;
    out[i].rhw = 1.0f;
  }
  out[4] = out[2];
  out[5] = out[1];
}

void CSpriteEx::ResetTransform() {
  for (int i = 0; i < 4; ++i) corners[i] = baseCorners[i];
}

// Starts from the base corners, so earlier scaling, turning and moving is discarded;
// MultiplyTransform builds on them instead.
void CSpriteEx::SetTransform(const D3DXMATRIX* matrix) {
  if (!matrix) return;
  for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&corners[i], &baseCorners[i], matrix);
}

void CSpriteEx::MultiplyTransform(const D3DXMATRIX* matrix) {
  if (!matrix) return;
  for (D3DXVECTOR3& c : corners) {
    const D3DXVECTOR3 from = c;
    D3DXVec3TransformCoord(&c, &from, matrix);
  }
}

void CSpriteEx::Scale(float x, float y, float z) {
  // Scales about the origin, offset included: moving by 10 and then scaling by 2 gives 20, while
  // the reverse order gives 10.
  for (D3DXVECTOR3& c : corners) c.x *= x, c.y *= y, c.z *= z;
}

// RotateAbout takes its angles in the order z, y, x, hence the swapped arguments.
void CSpriteEx::Rotate(float x, float y, float z) { RotateAbout(z, y, x, 0, 0, 0); }

void CSpriteEx::Translate(float x, float y, float z) {
  for (D3DXVECTOR3& c : corners) c.x += x, c.y += y, c.z += z;
}

HRESULT CSpriteEx::DrawStrip(const void* vertexData, uint32_t fvf) {
  CRenderer& renderer = CRenderer::Instance();
  if (!renderer.IsInitialized()) return E_FAIL;
  return renderer.DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, vertexData, sizeof(SpriteVertex), fvf, texture);
}

HRESULT CSpriteEx::RenderAt(float x, float y, float z) {
  for (int i = 0; i < 4; ++i) {
    vertices[i].x = corners[i].x + x - 0.5f;
    vertices[i].y = corners[i].y + y - 0.5f;
    // Depth is the caller's z as given, whereas Render adds 0.5; Render() therefore matches
    // RenderAt(0, 0, 0.5).
    vertices[i].z = corners[i].z + z;
    vertices[i].rhw = 1.0f;
  }
  return DrawStrip(vertices, kSpriteFvf);
}

HRESULT CSpriteEx::Render() {
  for (int i = 0; i < 4; ++i) {
    vertices[i].x = corners[i].x - 0.5f;
    vertices[i].y = corners[i].y - 0.5f;
    vertices[i].z = corners[i].z + 0.5f;
    vertices[i].rhw = 1.0f;
  }
  return DrawStrip(vertices, kSpriteFvf);
}

HRESULT CSpriteEx::RenderWithMatrix(const D3DXMATRIX* matrix) {
  if (!matrix) return E_FAIL;
  for (int i = 0; i < 4; ++i) {
    D3DXVECTOR4 p;
    D3DXVec3Transform(&p, &corners[i], matrix);
    // No half-pixel shift is added here, and the fourth component goes into rhw as it is, which is
    // 1 for an affine matrix.
    vertices[i].x = p.x, vertices[i].y = p.y, vertices[i].z = p.z, vertices[i].rhw = p.w;
  }
  return DrawStrip(vertices, kSpriteFvf);
}

HRESULT CSpriteEx::DrawShifted3D(const D3DXVECTOR3 (&positions)[4]) {
  for (int i = 0; i < 4; ++i) {
    // Moving the position one float along puts it directly before the colour at byte 16. Read from
    // y, at byte 4, the vertex is then 12 bytes of position, 4 of colour and 8 of UV.
    vertices[i].y = positions[i].x;
    vertices[i].z = positions[i].y;
    vertices[i].rhw = positions[i].z;
  }
  // Read from each vertex's y field, the last 24-byte vertex ends at the array's end; a
  // scratch copy with a spare vertex keeps a whole-stride read of the last one in bounds.
  SpriteVertex scratch[5] = {vertices[0], vertices[1], vertices[2], vertices[3], {}};
  return DrawStrip(&scratch[0].y, kSprite3DFvf);
}

HRESULT CSpriteEx::DrawWithMatrix3D(const D3DXMATRIX* matrix) {
  if (!matrix) return E_FAIL;
  D3DXVECTOR3 positions[4];
  for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&positions[i], &corners[i], matrix);
  return DrawShifted3D(positions);
}

HRESULT CSpriteEx::Draw3D() {
  D3DXVECTOR3 positions[4];
  for (int i = 0; i < 4; ++i) positions[i] = {corners[i].x - 0.5f, corners[i].y - 0.5f, corners[i].z + 0.5f};
  return DrawShifted3D(positions);
}
