// The ribbon behind a moving object: its history follows the fed points, each vertex pair
// straddles its point at half the layout's width across the view, and colour and texture
// coordinates come from the object and its layout.
#include <gtest/gtest.h>

#include <cmath>

#include "layout2d/2d_layout.h"
#include "world3d/trail.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {

struct Camera3D {
  D3DXMATRIX viewProjection, inverse;
  Camera3D() {
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, -1000, 400), at(0, 0, 0), up(0, 0, 1);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&projection, 0.7f, 4.0f / 3.0f, 20.0f, 30000.0f);
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
  }
};

// A layout whose sprite spans u 0.25..0.75 and v 0.1..0.9 of a 40-unit-wide texture.
void SetUpLayout(C2DLayout& layout, uint32_t textureIndex) {
  layout.textureWidth = 40;
  layout.vertices[0].u = 0.25f, layout.vertices[0].v = 0.1f;
  layout.vertices[3].u = 0.75f, layout.vertices[3].v = 0.9f;
  layout.layoutTexture = Handle{int32_t(textureIndex), 1};
}

float Distance(const Trail::TrailVertex& v, const D3DXVECTOR3& p) {
  return std::sqrt((v.x - p.x) * (v.x - p.x) + (v.y - p.y) * (v.y - p.y) + (v.z - p.z) * (v.z - p.z));
}

TEST(TrailTest, VerticesFollowAMovingPoint) {
  const Camera3D camera;
  C2DLayout layout;
  SetUpLayout(layout, 3);
  Trail trail(5);
  const uint32_t colour = TrailColour(1, 1, 0.5f, 0);
  // A point moving along a curve, one position per frame.
  for (int frame = 0; frame < 9; ++frame) {
    const D3DXVECTOR3 p(20.0f * frame, 5.0f * frame * frame, 30.0f);
    trail.AddPoint(p);
    trail.Update(&layout, colour, camera.viewProjection, camera.inverse);
    const size_t n = trail.history.size();
    ASSERT_EQ(n, size_t(std::min(frame + 1, 4))) << "frame " << frame;  // at most segments - 1
    EXPECT_EQ(trail.history.back().x, p.x);
    EXPECT_EQ(trail.history.front().x, 20.0f * float(frame + 1 - int(n)));
    if (n < 2) {
      EXPECT_EQ(trail.vertexCount, 0);
      continue;
    }
    EXPECT_EQ(trail.vertexCount, int32_t(2 * n));
    for (size_t i = 0; i < n; ++i) {
      const D3DXVECTOR3& point = trail.history[i];
      const Trail::TrailVertex& even = trail.strip[2 * i];
      const Trail::TrailVertex& odd = trail.strip[2 * i + 1];
      EXPECT_NEAR(Distance(even, point), 20.0f, 1e-3f);
      EXPECT_NEAR(Distance(odd, point), 20.0f, 1e-3f);
      // The two vertices lie on opposite sides of the point.
      EXPECT_NEAR((even.x + odd.x) * 0.5f, point.x, 1e-3f);
      EXPECT_NEAR((even.y + odd.y) * 0.5f, point.y, 1e-3f);
      EXPECT_EQ(even.u, 0.25f);
      EXPECT_EQ(odd.u, 0.75f);
      const float t = float(i) / float(n - 1);
      EXPECT_FLOAT_EQ(even.v, (1 - t) * 0.1f + t * 0.9f);
      EXPECT_EQ(odd.v, even.v);
      EXPECT_EQ(even.colour, 0xFFFF7F00u);
    }
    // Across the view: the ribbon's width direction, projected, is perpendicular to the
    // ribbon's direction on the screen at the newest point.
    D3DXVECTOR3 s0, s1, a, b;
    D3DXVec3TransformCoord(&s0, &trail.history[n - 2], &camera.viewProjection);
    D3DXVec3TransformCoord(&s1, &trail.history[n - 1], &camera.viewProjection);
    const Trail::TrailVertex& e = trail.strip[2 * (n - 1)];
    const Trail::TrailVertex& o = trail.strip[2 * (n - 1) + 1];
    const D3DXVECTOR3 ep(e.x, e.y, e.z), op(o.x, o.y, o.z);
    D3DXVec3TransformCoord(&a, &ep, &camera.viewProjection);
    D3DXVec3TransformCoord(&b, &op, &camera.viewProjection);
    const float dot = (s1.x - s0.x) * (a.x - b.x) + (s1.y - s0.y) * (a.y - b.y);
    const float lengths = std::hypot(s1.x - s0.x, s1.y - s0.y) * std::hypot(a.x - b.x, a.y - b.y);
    EXPECT_LT(std::fabs(dot), 0.02f * lengths) << "frame " << frame;
  }
  EXPECT_EQ(trail.texture, layout.layoutTexture);
}

TEST(TrailTest, BoundsColourAndLayoutChanges) {
  const Camera3D camera;
  // Two segments never hold more than one point: nothing to draw.
  Trail two(2);
  for (int i = 0; i < 4; ++i) two.AddPoint(D3DXVECTOR3(float(i), 0, 0));
  EXPECT_EQ(two.history.size(), 1u);
  C2DLayout layout, other;
  SetUpLayout(layout, 3);
  SetUpLayout(other, 4);
  other.textureWidth = 10;
  two.Update(&layout, 0xFFFFFFFFu, camera.viewProjection, camera.inverse);
  EXPECT_EQ(two.vertexCount, 0);

  // Three points: six vertices (four triangles); half alpha reaches every vertex at once.
  Trail trail(8);
  for (int i = 0; i < 3; ++i) trail.AddPoint(D3DXVECTOR3(100.0f * i, 0, 0));
  trail.Update(&layout, TrailColour(1, 1, 1, 1), camera.viewProjection, camera.inverse);
  EXPECT_EQ(trail.vertexCount, 6);
  trail.Update(&layout, TrailColour(0.5f, 1, 1, 1), camera.viewProjection, camera.inverse);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(trail.strip[size_t(i)].colour >> 24, 127u);

  // A new texture on the same layout stays unseen; another layout brings its texture and width.
  layout.layoutTexture = Handle{9, 1};
  trail.Update(&layout, 0, camera.viewProjection, camera.inverse);
  EXPECT_EQ(trail.texture, (Handle{3, 1}));
  trail.Update(&other, 0, camera.viewProjection, camera.inverse);
  EXPECT_EQ(trail.texture, (Handle{4, 1}));
  EXPECT_NEAR(Distance(trail.strip[0], trail.history[0]), 5.0f, 1e-3f);
}

}  // namespace
