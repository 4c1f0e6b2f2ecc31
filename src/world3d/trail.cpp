/*
 * Projects the recorded points to the screen, finds the direction across the path there, carries
 * it back into the world and places two vertices per point, half a width to either side. AddPoint
 * feeds the history, Update turns it into the strip, and drawing sends the strip as the last
 * Update left it. Texture coordinates and width persist between updates and are rewritten only
 * when the layout or, for v, the point count changes.
 */
#include "world3d/trail.h"

#include <algorithm>

#include "layout2d/2d_layout.h"
#include "render/renderer.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;
using platform::HRESULT;

namespace {

uint32_t ColourByte(float factor) {
  const float scaled = factor * 255.0f;
  // Written as a negation so that NaN also gives 0. A factor of 0.5 scales to 127.5 and gives 127.
  if (!(scaled > 0)) return 0;
  return scaled >= 255.0f ? 255u : uint32_t(scaled);
}

}  // namespace

uint32_t TrailColour(float alpha, float red, float green, float blue) {
  return ColourByte(alpha) << 24 | ColourByte(red) << 16 | ColourByte(green) << 8 | ColourByte(blue);
}

// All buffers get their full size here; Update indexes them by history position and never grows
// them.
Trail::Trail(int32_t count) : segmentCount(std::clamp(count, 1, kMaxSegments)) {
  const size_t n = size_t(segmentCount);
  sides.resize(n);
  screenPoints.resize(n);
  strip.resize(2 * n, TrailVertex{0, 0, 0, 0, 0, 0});
}

void Trail::AddPoint(const D3DXVECTOR3& position) {
  history.push_back(position);
  // Drops the oldest point: a segmentCount of 10 keeps 9, so the history always fits the buffers.
  if (history.size() >= size_t(segmentCount)) history.pop_front();
}

void Trail::Refresh(C2DLayout* from) {
  layout = from;
  halfWidth = from->textureWidth * 0.5f;
  // Corners 0 and 3 are diagonal opposites: u is taken from them here, and v in Update.
  const float uLeft = from->vertices[0].u, uRight = from->vertices[3].u;
  // Covers the whole capacity, not just the pairs in use, so a growing history needs no further
  // refresh.
  for (size_t k = 0; k < size_t(segmentCount); ++k) {
    strip[2 * k].u = uLeft;
    strip[2 * k + 1].u = uRight;
  }
  texture = from->layoutTexture;
}

void Trail::Update(C2DLayout* from, uint32_t colour, const D3DXMATRIX& viewProjection,
                   const D3DXMATRIX& inverseViewProjection) {
  const size_t n = history.size();
  // A single point has no direction; the strip and its vertex count stay as they were.
  if (n < 2) return;
  const bool layoutChanged = from && from != layout;
  if (layoutChanged) Refresh(from);

  for (size_t i = 0; i < n; ++i) D3DXVec3TransformCoord(&screenPoints[i], &history[i], &viewProjection);
  const std::vector<D3DXVECTOR3>& s = screenPoints;
  // Across the ribbon on the screen: the perpendicular of the direction through each point.
  sides[0] = D3DXVECTOR3(s[0].y - s[1].y, s[1].x - s[0].x, 0);
  // Inner points use both neighbours, which smooths bends: neighbours at (0, 0) and (2, 0) give
  // (0, 2).
  for (size_t i = 1; i + 1 < n; ++i) sides[i] = D3DXVECTOR3(s[i - 1].y - s[i + 1].y, s[i + 1].x - s[i - 1].x, 0);
  sides[n - 1] = D3DXVECTOR3(s[n - 2].y - s[n - 1].y, s[n - 1].x - s[n - 2].x, 0);
  if (n == 2) {
    D3DXVec3Normalize(&sides[0], &sides[0]);
    sides[1] = sides[0];
  }
  // Transformed as directions, without translation. Normalising afterwards makes halfWidth a world
  // length, whatever the point spacing on screen.
  for (size_t i = 0; i < n; ++i) {
    D3DXVec3TransformNormal(&sides[i], &sides[i], &inverseViewProjection);
    D3DXVec3Normalize(&sides[i], &sides[i]);
  }

  for (size_t i = 0; i < n; ++i) {
    const D3DXVECTOR3 offset = sides[i] * halfWidth;
    const D3DXVECTOR3 a = history[i] + offset, b = history[i] - offset;
    TrailVertex& even = strip[2 * i];
    TrailVertex& odd = strip[2 * i + 1];
    even.x = a.x, even.y = a.y, even.z = a.z;
    odd.x = b.x, odd.y = b.y, odd.z = b.z;
  }
  const int32_t count = int32_t(2 * n);
  const bool countChanged = count != vertexCount;
  vertexCount = count;
  for (int32_t i = 0; i < vertexCount; ++i) strip[size_t(i)].colour = colour;

  // v depends only on a point's place and the point count, so it holds once the history is full.
  // Five points get t = 0, 0.25, 0.5, 0.75 and 1.
  if ((layoutChanged || countChanged) && layout) {
    // The layout's image runs from the oldest point (its top) to the newest (its bottom).
    const float vTop = layout->vertices[0].v, vBottom = layout->vertices[3].v;
    for (size_t i = 0; i < n; ++i) {
      const float t = float(i) / float(n - 1);
      strip[2 * i].v = strip[2 * i + 1].v = (1 - t) * vTop + t * vBottom;
    }
  }
}

HRESULT Trail::RenderWithMatrix(const D3DXMATRIX*) {
  // Nothing to draw counts as success. Five points make 10 vertices and so 8 triangles.
  if (vertexCount <= 2) return platform::S_OK;
  CRenderer& renderer = CRenderer::Instance();
  if (!renderer.IsInitialized()) return platform::E_FAIL;
  return renderer.DrawPrimitive(platform::D3DPT_TRIANGLESTRIP, uint32_t(vertexCount - 2), strip.data(),
                                sizeof(TrailVertex), kSprite3DFvf, texture);
}

void Trail::DrawBillboard(const D3DXMATRIX& world, uint32_t) { RenderWithMatrix(&world); }
