#pragma once
// A ribbon behind an act-drawn object of the 3D world: the object's recent positions joined
// into a triangle strip of constant width that always faces the camera, textured with the
// object's current 2D layout stretched along its length and tinted with the object's colour.
// The object feeds one point per frame and queues the trail into a billboard pass.
#include <cstdint>
#include <deque>
#include <vector>

#include "layout2d/sprite.h"
#include "render/manager/render_node.h"

class C2DLayout;

class Trail : public CSpriteEx, public IRenderBillboard {
 public:
  // One strip vertex in the XYZ|DIFFUSE|TEX1 layout. It lives in the class: the 2D trail
  // sprite's vertex of the same name is another layout, and one program holds both.
  struct TrailVertex {
    float x, y, z;
    uint32_t colour;  // A8R8G8B8
    float u, v;
  };
  static_assert(sizeof(TrailVertex) == 24, "a trail vertex is the 24-byte XYZ|DIFFUSE|TEX1 layout");

  // The most segments a trail has: over a minute of positions at 60 frames a second.
  static constexpr int32_t kMaxSegments = 4096;
  // Room for segmentCount points (at least one, at most kMaxSegments).
  explicit Trail(int32_t segmentCount);

  // The object's position of this frame; the history keeps at most segmentCount - 1 points.
  void AddPoint(const platform::D3DXVECTOR3& position);
  // Rebuilds the strip from the history for the frame's camera: the layout's texture and
  // width when it is another layout than the last one, the colour on every vertex.
  void Update(C2DLayout* layout, uint32_t colour, const platform::D3DXMATRIX& viewProjection,
              const platform::D3DXMATRIX& inverseViewProjection);

  // Draws the strip in world space; the matrix is not used.
  platform::HRESULT RenderWithMatrix(const platform::D3DXMATRIX* matrix) override;

  // The billboard pass's face: the trail's texture, and the strip drawn as it stands (the
  // queued matrix and colour are not used).
  Handle BillboardTexture() const override { return texture; }
  void DrawBillboard(const platform::D3DXMATRIX& world, uint32_t colour) override;

  int32_t segmentCount = 0;
  int32_t vertexCount = 0;
  float halfWidth = 0;
  C2DLayout* layout = nullptr;  // not owned
  std::deque<platform::D3DXVECTOR3> history;
  std::vector<platform::D3DXVECTOR3> sides;
  std::vector<platform::D3DXVECTOR3> screenPoints;
  std::vector<TrailVertex> strip;

 private:
  // halfWidth, u of every pair and the texture from the layout's sprite.
  void Refresh(C2DLayout* from);
};

// A trail colour from four 0..1 factors: each × 255, truncated.
uint32_t TrailColour(float alpha, float red, float green, float blue);
