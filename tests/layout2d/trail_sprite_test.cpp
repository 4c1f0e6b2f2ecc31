// The trail sprite's history, strip and texture coordinates.
#include <gtest/gtest.h>

#include <cmath>

#include "layout2d/trail_sprite.h"

using platform::D3DXVECTOR3;

namespace {

CTrailSprite Trail(int32_t maxPoints, float halfWidth = 2.0f) {
  CTrailSprite trail;
  trail.SetMaxPoints(maxPoints);
  trail.halfWidth = halfWidth;
  return trail;
}

TEST(TrailSpriteTest, HistoryDropsRepeatsAndKeepsOneLessThanItsBound) {
  CTrailSprite trail = Trail(4);
  trail.AddPoint(D3DXVECTOR3(1, 1, 0));
  trail.AddPoint(D3DXVECTOR3(1, 1, 0));
  EXPECT_EQ(trail.history.size(), 1u);
  for (int i = 2; i <= 6; ++i) trail.AddPoint(D3DXVECTOR3(float(i), 1, 0));
  ASSERT_EQ(trail.history.size(), 3u);
  EXPECT_FLOAT_EQ(trail.history.front().x, 4);
  EXPECT_FLOAT_EQ(trail.history.back().x, 6);

  // A bound of 2 never holds two points, so nothing is ever drawn.
  CTrailSprite lone = Trail(2);
  lone.AddPoint(D3DXVECTOR3(0, 0, 0));
  lone.AddPoint(D3DXVECTOR3(5, 0, 0));
  EXPECT_EQ(lone.history.size(), 1u);
  lone.BuildStrip();
  EXPECT_EQ(lone.vertexCount, 0);
  EXPECT_EQ(lone.RenderWithMatrix(nullptr), platform::S_OK);
}

TEST(TrailSpriteTest, StripFollowsThePerpendicularsAndSpreadsTheImageAlongTheTrail) {
  CTrailSprite trail = Trail(8, 3.0f);
  trail.AddPoint(D3DXVECTOR3(10, 20, 0.5f));
  trail.AddPoint(D3DXVECTOR3(30, 20, 0.5f));
  trail.SetTexCoords(0.25f, 0.0f, 0.5f, 0.5f);
  trail.BuildStrip();
  // Two points: a quad; going right, the first vertex of a pair lies below the line.
  ASSERT_EQ(trail.vertexCount, 4);
  EXPECT_FLOAT_EQ(trail.strip[0].x, 10);
  EXPECT_FLOAT_EQ(trail.strip[0].y, 23);
  EXPECT_FLOAT_EQ(trail.strip[1].y, 17);
  EXPECT_FLOAT_EQ(trail.strip[2].y, 23);
  EXPECT_FLOAT_EQ(trail.strip[3].y, 17);
  EXPECT_FLOAT_EQ(trail.strip[3].z, 0.5f);
  EXPECT_FLOAT_EQ(trail.strip[0].u, 0.0f);
  EXPECT_FLOAT_EQ(trail.strip[1].u, 0.5f);
  EXPECT_FLOAT_EQ(trail.strip[0].v, 0.25f);
  EXPECT_FLOAT_EQ(trail.strip[3].v, 0.75f);

  // A third point turning down: the middle pair takes the central difference, and the new
  // vertex count spreads v again over three points.
  trail.AddPoint(D3DXVECTOR3(30, 40, 0.5f));
  trail.BuildStrip();
  ASSERT_EQ(trail.vertexCount, 6);
  const float d = 3.0f / std::sqrt(2.0f);
  EXPECT_NEAR(trail.strip[2].x, 30 - d, 1e-4);
  EXPECT_NEAR(trail.strip[2].y, 20 + d, 1e-4);
  EXPECT_NEAR(trail.strip[4].x, 27, 1e-4);  // going down: the first vertex lies to the left
  EXPECT_FLOAT_EQ(trail.strip[2].v, 0.5f);
  EXPECT_FLOAT_EQ(trail.strip[5].v, 0.75f);
}

TEST(TrailSpriteTest, ColourIsSetAndModulatedByteByByte) {
  CTrailSprite trail = Trail(4);
  trail.SetColor(0x80FF4020u);
  trail.ModulateColor(0x80808080u);
  EXPECT_EQ(trail.colour, 0x40802010u);
}

}  // namespace
