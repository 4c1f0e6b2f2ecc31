// The key sprite's corner operations without a texture: rotations per axis, transforms,
// the reset of SetTextureRect and colour modulation.
#include <gtest/gtest.h>

#include "layout2d/sprite.h"

namespace {

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

// The tolerance of 1e-4 is for turned corners: the sine and cosine of 90 degrees in floats leave
// tiny remainders where the expected value is 0.
void ExpectCorners(const D3DXVECTOR3 (&actual)[4], const D3DXVECTOR3 (&expected)[4], const char* what) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(actual[i].x, expected[i].x, 1e-4) << what << " corner " << i;
    EXPECT_NEAR(actual[i].y, expected[i].y, 1e-4) << what << " corner " << i;
    EXPECT_NEAR(actual[i].z, expected[i].z, 1e-4) << what << " corner " << i;
  }
}

TEST(CSpriteExTest, RotationsTurnOnePlaneEach) {
  // Width and height differ, so a rotation that mixed up the two sides would not match. Corners
  // run (0, 0), (w, 0), (0, h), (w, h): a quarter turn about z takes (w, 0) to (0, w) and (0, h)
  // to (-h, 0).
  const float w = 4, h = 2;
  struct Case {
    const char* what;
    float x, y, z;  // Rotate's arguments: about x, y, z
    D3DXVECTOR3 expected[4];
  } cases[] = {
      {"about z", 0, 0, 90, {{0, 0, 0}, {0, w, 0}, {-h, 0, 0}, {-h, w, 0}}},
      {"about y", 0, 90, 0, {{0, 0, 0}, {0, 0, -w}, {0, h, 0}, {0, h, -w}}},
      {"about x", 90, 0, 0, {{0, 0, 0}, {w, 0, 0}, {0, 0, -h}, {w, 0, -h}}},
  };
  for (const Case& c : cases) {
    // A fresh sprite for each case, so that no turn adds to the one before.
    CSpriteEx sprite;
    sprite.SetTextureRect(Handle{}, 0, 0, int32_t(w), int32_t(h));
    sprite.ResetTransform();
    sprite.Rotate(c.x, c.y, c.z);
    ExpectCorners(sprite.corners, c.expected, c.what);
  }
}

TEST(CSpriteExTest, TransformsAndTheTextureRectReset) {
  CSpriteEx sprite;
  sprite.SetTextureRect(Handle{}, 0, 0, 4, 2);
  // Marker values, to tell kept UVs and reset colours apart after the second SetTextureRect.
  for (SpriteVertex& v : sprite.vertices) v.u = 0.75f, v.v = 0.25f;
  sprite.SetColor(0x80808080u);

  // The null texture keeps the UVs but resets the corners and the colours.
  sprite.SetTextureRect(Handle{}, 1, 1, 6, 3);
  EXPECT_EQ(sprite.vertices[3].u, 0.75f);
  EXPECT_EQ(sprite.vertices[3].colour, 0xFFFFFFFFu);
  EXPECT_EQ(sprite.textureWidth, 0);
  const D3DXVECTOR3 base[4] = {{0, 0, 0}, {6, 0, 0}, {0, 3, 0}, {6, 3, 0}};
  ExpectCorners(sprite.baseCorners, base, "base corners");

  D3DXMATRIX m;
  platform::D3DXMatrixIdentity(&m);
  sprite.SetTransform(&m);
  ExpectCorners(sprite.corners, base, "identity");
  platform::D3DXMatrixTranslation(&m, 10, 20, 0);
  sprite.MultiplyTransform(&m);
  // The pivot is where the translation put corner 0, so that corner stays. Corner 1 went from 6 to
  // 16 and now lands at 10 + (16 - 10) × 2 = 22; scaling about 0 would have moved corner 0 to 20.
  sprite.ScaleAbout(2, 1, 1, 10, 20, 0);
  const D3DXVECTOR3 moved[4] = {{10, 20, 0}, {22, 20, 0}, {10, 23, 0}, {22, 23, 0}};
  ExpectCorners(sprite.corners, moved, "moved, then widened about its new origin");
  // Transforms write only to corners; baseCorners still holds the 6 by 3 rectangle.
  ExpectCorners(sprite.baseCorners, base, "base corners untouched");
}

TEST(CSpriteExTest, ModulateColorScalesVertexZeroIntoAllCorners) {
  struct Case {
    uint32_t start, by, expected;
  } cases[] = {
      {0xFFFFFFFFu, 0xFF808080u, 0xFF808080u},
      {0x80808080u, 0x80808080u, 0x40404040u},  // 128 × 128 / 255 rounds down to 64
  };
  for (const Case& c : cases) {
    CSpriteEx sprite;
    // Each channel is scaled by itself, alpha included: 255 × 128 / 255 gives 128 in the first
    // case.
    sprite.SetColor(c.start);
    sprite.vertices[2].colour = 0x12345678u;  // lost: the corners take vertex 0's result
    sprite.ModulateColor(c.by);
    for (const SpriteVertex& v : sprite.vertices) EXPECT_EQ(v.colour, c.expected);
  }
}

}  // namespace
