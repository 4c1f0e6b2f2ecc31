/*
 * Keeps a bounded queue of recent positions and draws it as a textured triangle strip with two
 * vertices per position, one on each side of the path. AddPoint feeds the queue; RenderWithMatrix
 * rebuilds the strip's positions from it and then draws. Texture coordinates live in the same
 * strip and are carried through the rebuild, with v spread again when the vertex count changes.
 * SetMaxPoints zeroes the strip, so it has to run before SetTexCoords.
 */
#include "layout2d/trail_sprite.h"

#include <algorithm>

#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

// Drops the oldest points until fewer than maxPoints remain, the bound AddPoint also keeps; a
// negative count becomes 0 and empties the history.
void CTrailSprite::SetMaxPoints(int32_t count) {
  maxPoints = std::max(count, 0);
  normals.assign(size_t(maxPoints), D3DXVECTOR3());
  spare.assign(size_t(maxPoints), D3DXVECTOR3());
  strip.assign(size_t(maxPoints) * 2, TrailVertex{});
  while (!history.empty() && int32_t(history.size()) >= maxPoints) history.pop_front();
}

void CTrailSprite::ModulateColor(D3DCOLOR m) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t a = (colour >> shift) & 0xFF, b = (m >> shift) & 0xFF;
    // The quotient is at most 255, so no byte carries into its neighbour; 128 by 128 gives 16384 /
    // 255 = 64.
    out |= (a * b / 255) << shift;
  }
  colour = out;
}

void CTrailSprite::AddPoint(const D3DXVECTOR3& p) {
  if (!history.empty()) {
    const D3DXVECTOR3& newest = history.back();
    if (newest.x == p.x && newest.y == p.y && newest.z == p.z) return;
  }
  history.push_back(p);
  // Popping at equality keeps one point fewer than maxPoints: with 4, the fourth point pushes out
  // the first.
  if (int32_t(history.size()) >= maxPoints) history.pop_front();
}

void CTrailSprite::SpreadV() {
  const size_t n = history.size();
  // With one point the spread divides by zero; nothing is drawn then, so v is left alone.
  if (n < 2) return;
  for (size_t k = 0; k < n && 2 * k + 1 < strip.size(); ++k) {
    // Three points with vStart 0 and vRange 1 get v = 0, 0.5 and 1, oldest first.
    const float v = vStart + vRange * float(k) / float(n - 1);
    strip[2 * k].v = strip[2 * k + 1].v = v;
  }
}

void CTrailSprite::SetTexCoords(float start, float uA, float uB, float range) {
  vStart = start;
  vRange = range;
  for (size_t k = 0; k < size_t(std::max(maxPoints, 0)) && 2 * k + 1 < strip.size(); ++k) {
    strip[2 * k].u = uA;
    strip[2 * k + 1].u = uB;
  }
  SpreadV();
}

void CTrailSprite::BuildStrip() {
  const size_t n = history.size();
  if (n <= 1 || normals.size() < n || strip.size() < 2 * n) return;
  const auto& p = history;
  // Each normal is the local direction turned a quarter turn in the xy plane: (0,0) to (10,0)
  // gives (0,10), normalised to (0,1). Inner points use both neighbours, which smooths corners;
  // the ends have only one.
  normals[0] = D3DXVECTOR3(p[0].y - p[1].y, p[1].x - p[0].x, 0);
  for (size_t k = 1; k + 1 < n; ++k) normals[k] = D3DXVECTOR3(p[k - 1].y - p[k + 1].y, p[k + 1].x - p[k - 1].x, 0);
  normals[n - 1] = D3DXVECTOR3(p[n - 2].y - p[n - 1].y, p[n - 1].x - p[n - 2].x, 0);
  for (size_t k = 0; k < n; ++k) {
    D3DXVec3Normalize(&normals[k], &normals[k]);
    const D3DXVECTOR3 offset = normals[k] * halfWidth;
    strip[2 * k] = {p[k].x + offset.x, p[k].y + offset.y, p[k].z, strip[2 * k].u, strip[2 * k].v};
    strip[2 * k + 1] = {p[k].x - offset.x, p[k].y - offset.y, p[k].z, strip[2 * k + 1].u, strip[2 * k + 1].v};
  }
  // v depends on the number of points, not their positions, so a full trail that merely moves
  // keeps its values.
  if (int32_t(2 * n) != vertexCount) {
    vertexCount = int32_t(2 * n);
    SpreadV();
  }
}

// The points are world positions; the matrix (the owner's camera) places them on the screen,
// so that the ribbon stays behind its actor when the 2D camera scrolls.
HRESULT CTrailSprite::RenderWithMatrix(const D3DXMATRIX* matrix) {
  BuildStrip();
  if (vertexCount < 4) return S_OK;
  CRenderer& renderer = CRenderer::Instance();
  ID3DXEffect* effect = renderer.baseEffect.effect;
  IDirect3DDevice9* device = renderer.device;
  if (!effect || !device) return E_FAIL;
  D3DXMATRIX world;
  if (matrix) world = *matrix;
  else D3DXMatrixIdentity(&world);
  D3DXMATRIX wvp;
  D3DXMatrixMultiply(&wvp, &world, &renderer.viewProjection);
  effect->SetMatrix("mWorld", &world);
  effect->SetMatrix("mWVP", &wvp);
  effect->SetTexture("texDiffuse0", CTextureManager::Instance().GetTexture(texture));
  // The packed colour holds alpha in its top byte, while the effect's vector takes red, green,
  // blue, alpha.
  const D3DXVECTOR4 diffuse(float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                            float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
  effect->SetVector("colorDiffuse0", &diffuse);
  effect->CommitChanges();
  // Drawn textured: the base effect's format and pass 1 carry the strip's texture coordinates
  // at the same 20-byte stride (format and pass 0 would drop them).
  const uint32_t fvf = renderer.baseEffect.fvfCodes.size() > 1 ? renderer.baseEffect.fvfCodes[1]
                                                                 : (D3DFVF_XYZ | D3DFVF_TEX1);
  device->SetFVF(fvf);
  UINT passes = 0;
  effect->Begin(&passes, 0);
  effect->BeginPass(1);
  // A strip of 6 vertices, from three points, makes 4 triangles.
  const HRESULT hr = device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, UINT(vertexCount - 2), strip.data(),
                                             sizeof(TrailVertex));
  effect->EndPass();
  effect->End();
  return hr;
}
