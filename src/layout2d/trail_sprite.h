#pragma once
// A ribbon that follows a moving point on the 2D plane: the recent positions as a triangle
// strip of constant width, drawn through the renderer's 2D base effect with one colour and one
// texture whose image is stretched along the trail.
#include <cstdint>
#include <deque>
#include <vector>

#include "core/handle.h"
#include "layout2d/sprite.h"

// One strip vertex: position and texture coordinates (the base effect's XYZ|TEX1 layout).
struct TrailVertex {
  float x, y, z;
  float u, v;
};
static_assert(sizeof(TrailVertex) == 20, "a trail vertex is 20 bytes");

class CTrailSprite : public IColor, public IRender {
 public:
  CTrailSprite() = default;
  // The longest history a trail is made for; scripts asking for more are refused.
  static constexpr int32_t kMaxPoints = 4096;
  // Sizes the history bound and the vectors for maxPoints points (the owner's set-up).
  void SetMaxPoints(int32_t maxPoints);

  void SetColor(platform::D3DCOLOR c) override { colour = c; }
  // Each byte of the colour scaled by m's byte / 255, rounding down.
  void ModulateColor(platform::D3DCOLOR m) override;

  platform::HRESULT Render() override { return platform::S_OK; }
  // Draws the trail (the matrix is not used: the points are in screen coordinates).
  platform::HRESULT RenderWithMatrix(const platform::D3DXMATRIX* matrix) override;
  platform::HRESULT RenderAt(float, float, float) override { return platform::S_OK; }

  // Appends p unless it equals the newest point; the history keeps at most maxPoints - 1.
  void AddPoint(const platform::D3DXVECTOR3& p);
  // u of every pair's two vertices, and v along the trail from vStart over vRange.
  void SetTexCoords(float vStart, float uA, float uB, float vRange);
  // The strip's positions from the history (nothing for one point or none).
  void BuildStrip();

  Handle texture;
  int32_t maxPoints = 0;
  float vStart = 0, vRange = 0;
  float halfWidth = 0;
  int32_t vertexCount = 0;
  uint32_t colour = 0xFFFFFFFFu;
  std::deque<platform::D3DXVECTOR3> history;
  std::vector<platform::D3DXVECTOR3> normals;
  std::vector<platform::D3DXVECTOR3> spare;  // sized with the others, not used by the drawing
  std::vector<TrailVertex> strip;

 private:
  // v of both vertices of every history pair: vStart + vRange × k / (n - 1).
  void SpreadV();
};
