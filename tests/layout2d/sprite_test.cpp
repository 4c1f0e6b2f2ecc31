// Sprites: the vertex layout, the plain sprite's UVs and placement, colour modulation, the
// extended sprite's transforms, and what their draws send to the recording device.
#include <gtest/gtest.h>

#include <cstddef>

#include "layout2d/sprite.h"
#include "layout2d/trail_sprite.h"
#include "render/renderer.h"
#include "layout2d_fixture.h"
#include "render/render_fixtures.h"

using namespace platform;
using layouttest::RecordingTest;
using layouttest::Show;

namespace {

// Absolute tolerance for values that pass through a sine or cosine. The cosine of 90° is not
// exactly zero in float, and EXPECT_FLOAT_EQ allows only a few units in the last place, which is
// almost nothing near zero.
constexpr float kEps = 1e-4f;

void ExpectCorner(const D3DXVECTOR3& c, float x, float y, float z) {
  EXPECT_NEAR(c.x, x, kEps);
  EXPECT_NEAR(c.y, y, kEps);
  EXPECT_NEAR(c.z, z, kEps);
}

// A sprite of w × h whose current corners are its base corners.
CSpriteEx SpriteOf(int32_t w, int32_t h) {
  CSpriteEx sprite;
  // The rectangle sets only the base corners. ResetTransform then copies them to the current
  // corners, which the transforms change and the draws read.
  sprite.SetTextureRect({}, 0, 0, w, h);
  sprite.ResetTransform();
  return sprite;
}

// Four position floats (16 bytes), a packed colour (4) and two UV floats (8) make 28. Draws hand
// this memory straight to the device, so the offsets must agree with the FVF codes. All three
// codes carry diffuse 0x40 and one UV set 0x100, and they differ in the position type: XYZRHW
// 0x004, XYZW 0x4002, XYZ 0x002.
TEST(SpriteVertex, IsTheDevicesTwentyEightByteLayout) {
  EXPECT_EQ(sizeof(SpriteVertex), 28u);
  EXPECT_EQ(offsetof(SpriteVertex, x), 0u);
  EXPECT_EQ(offsetof(SpriteVertex, rhw), 12u);
  EXPECT_EQ(offsetof(SpriteVertex, colour), 16u);
  EXPECT_EQ(offsetof(SpriteVertex, u), 20u);
  EXPECT_EQ(offsetof(SpriteVertex, v), 24u);
  EXPECT_EQ(kSpriteFvf, 0x144u);
  EXPECT_EQ(kSpriteFvfXYZW, 0x4142u);
  EXPECT_EQ(kSprite3DFvf, 0x142u);
}

TEST(SpriteColour, ModulateScalesVertexZeroAndCopiesIt) {
  struct Case {
    D3DCOLOR vertex0, other, modulate, expected;
  } cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFF808080, 0xFF808080},  // 255 × 128 / 255 = 128
      {0x80808080, 0x12345678, 0x80808080, 0x40404040},  // 128 × 128 / 255 rounds down to 64
      {0xFF00FF00, 0x00000000, 0x7F7F7F7F, 0x7F007F00},
      {0x01020304, 0xFFFFFFFF, 0xFFFFFFFF, 0x01020304},
  };
  for (const Case& c : cases) {
    CSpriteBase sprite;
    // SetColor paints all four vertices, then vertex 0 alone is overwritten, so vertices 1 to 3
    // enter with a different colour. Modulating each vertex by itself would fail here: the second
    // case would not give 0x40404040 on all four.
    sprite.SetColor(c.other);
    sprite.vertices[0].colour = c.vertex0;
    sprite.ModulateColor(c.modulate);
    for (const SpriteVertex& v : sprite.vertices) EXPECT_EQ(v.colour, c.expected) << std::hex << c.vertex0;
  }
}

TEST(Sprite, SetComputesUVsAgainst256WithoutATexture) {
  CSprite sprite;
  // Starts from transparent black so the white checked below must come from Set itself.
  sprite.SetColor(0);
  sprite.Set({}, 32, 64, 64, 128, 16, 8);
  // With no texture the divisor is 256: u runs from 32/256 to (32+64)/256, v from 64/256 to
  // (64+128)/256. Vertices go top left, top right, bottom left, bottom right, the order a triangle
  // strip needs.
  const float u[4] = {0.125f, 0.375f, 0.125f, 0.375f}, v[4] = {0.25f, 0.25f, 0.75f, 0.75f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(sprite.vertices[i].u, u[i]);
    EXPECT_FLOAT_EQ(sprite.vertices[i].v, v[i]);
    EXPECT_FLOAT_EQ(sprite.vertices[i].z, 0.5f);
    EXPECT_FLOAT_EQ(sprite.vertices[i].rhw, 1.0f);
    EXPECT_EQ(sprite.vertices[i].colour, 0xFFFFFFFFu);
  }
  EXPECT_FLOAT_EQ(sprite.width, 64);
  EXPECT_FLOAT_EQ(sprite.pivotX, 16);
  EXPECT_FLOAT_EQ(sprite.scaleX, 1);
  EXPECT_FLOAT_EQ(sprite.angle, 0);
}

TEST(SpriteEx, TransformsOfTheCorners) {
  // Rotate (0, 0, 90): about z by the third argument.
  CSpriteEx s = SpriteOf(10, 20);
  // The corners start at (0,0), (10,0), (0,20) and (10,20). The turn takes x to y and y to −x, so
  // (10,20) lands on (−20,10).
  s.Rotate(0, 0, 90);
  ExpectCorner(s.corners[0], 0, 0, 0);
  ExpectCorner(s.corners[1], 0, 10, 0);
  ExpectCorner(s.corners[2], -20, 0, 0);
  ExpectCorner(s.corners[3], -20, 10, 0);

  // About y, then about x, each by 90 degrees about the origin.
  s = SpriteOf(10, 20);
  // The angle order differs from Rotate: here the second angle turns about y and the third about
  // x. The turn about y takes +x to −z, and the one about x takes +y to −z.
  s.RotateAbout(0, 90, 0, 0, 0, 0);
  ExpectCorner(s.corners[1], 0, 0, -10);
  s = SpriteOf(10, 20);
  s.RotateAbout(0, 0, 90, 0, 0, 0);
  ExpectCorner(s.corners[2], 0, 0, -20);

  // Scale about a centre, then translate.
  s = SpriteOf(10, 20);
  // Each coordinate becomes (c − centre) × scale + centre: corner 0 gives (0−5)·2+5 = −5 and
  // (0−10)·3+10 = −20, corner 3 gives 15 and 40.
  s.ScaleAbout(2, 3, 1, 5, 10, 0);
  ExpectCorner(s.corners[0], -5, -20, 0);
  ExpectCorner(s.corners[3], 15, 40, 0);
  s.Translate(1, 2, 3);
  ExpectCorner(s.corners[3], 16, 42, 3);
  // Transforms accumulate on the current corners, so this scales the translation too: x 16·2 = 32,
  // and z 3·0 = 0.
  s.Scale(2, 1, 0);
  ExpectCorner(s.corners[3], 32, 42, 0);

  // SetTransform starts from the base corners; MultiplyTransform from the current ones.
  D3DXMATRIX identity, move;
  D3DXMatrixIdentity(&identity);
  D3DXMatrixTranslation(&move, 7, 8, 9);
  s.SetTransform(&identity);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.corners[i], s.baseCorners[i]);
  // Applied twice to show that it accumulates: corner 1 goes from (10,0,0) to (24,16,18), while
  // its base corner stays put.
  s.MultiplyTransform(&move);
  s.MultiplyTransform(&move);
  ExpectCorner(s.corners[1], 24, 16, 18);
  ExpectCorner(s.baseCorners[1], 10, 0, 0);
}

TEST(SpriteEx, SetTextureRectWithoutATextureKeepsTheUVs) {
  CSpriteEx s;
  // Marker values: UVs that survive show they were not recomputed, and a colour that turns white
  // shows it was reset.
  for (SpriteVertex& v : s.vertices) v.u = 0.3f, v.v = 0.6f, v.colour = 0;
  s.corners[2] = {1, 2, 3};
  s.SetTextureRect({}, 5, 5, 40, 30);
  for (const SpriteVertex& v : s.vertices) {
    EXPECT_FLOAT_EQ(v.u, 0.3f);
    EXPECT_FLOAT_EQ(v.v, 0.6f);
    EXPECT_EQ(v.colour, 0xFFFFFFFFu);
  }
  // Base corners span the size only, from (0,0) to (40,30). The rectangle's origin (5,5) does not
  // shift them.
  ExpectCorner(s.baseCorners[3], 40, 30, 0);
  ExpectCorner(s.baseCorners[1], 40, 0, 0);
  ExpectCorner(s.corners[2], 1, 2, 3);  // current corners untouched
  EXPECT_FLOAT_EQ(s.textureWidth, 0);
  EXPECT_FLOAT_EQ(s.uExtent, 0);
}

TEST(SpriteEx, TriangleListAndCopies) {
  CSpriteEx s = SpriteOf(10, 20);
  s.corners[3].z = 1;
  s.SetColor(0x11223344);
  s.vertices[2].u = 0.5f;
  SpriteVertex out[6];
  // Entries 3, 4 and 5 come from corners 3, 2 and 1, so the second triangle repeats the diagonal
  // of the first. Positions take the offset less half a pixel, and depth gains 0.5: corner 3 gives
  // 10+100−0.5 = 109.5 and 1+0.5 = 1.5.
  s.WriteTriangleList(out, 100, 200);
  EXPECT_FLOAT_EQ(out[3].x, 109.5f);
  EXPECT_FLOAT_EQ(out[3].y, 219.5f);
  EXPECT_FLOAT_EQ(out[3].z, 1.5f);
  EXPECT_FLOAT_EQ(out[0].rhw, 1);
  EXPECT_EQ(out[0].colour, 0x11223344u);
  EXPECT_FLOAT_EQ(out[4].u, 0.5f);
  EXPECT_FLOAT_EQ(out[4].y, out[2].y);
  EXPECT_FLOAT_EQ(out[5].x, out[1].x);
  EXPECT_FLOAT_EQ(out[5].y, 199.5f);

  CSpriteEx copy(s);
  EXPECT_EQ(copy.corners[3], s.corners[3]);
  EXPECT_EQ(copy.baseCorners[3], s.baseCorners[3]);
  EXPECT_EQ(copy.vertices[0].colour, 0x11223344u);
}

TEST(Sprite, DrawsFailWithoutADevice) {
  // The renderer is shared by the whole process, so the failures below can be expected only while
  // no earlier test has left it initialised.
  if (CRenderer::Instance().IsInitialized()) GTEST_SKIP() << "a device is left from another test";
  CSprite plain;
  plain.Set({}, 0, 0, 4, 4, 0, 0);
  EXPECT_EQ(plain.Draw(1, 1), E_FAIL);
  EXPECT_EQ(plain.DrawRect(0, 0, 1, 1), E_FAIL);
  CSpriteEx ex = SpriteOf(4, 4);
  EXPECT_EQ(ex.Draw(1, 1), E_FAIL);
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  EXPECT_EQ(ex.DrawWithMatrix3D(&m), E_FAIL);
  EXPECT_EQ(ex.RenderWithMatrix(nullptr), E_FAIL);
}

// ---- Draws on the recording device ----

class SpriteDrawTest : public RecordingTest {};

TEST_F(SpriteDrawTest, PlainSpriteUVsPlacementAndDraws) {
  Handle texture = MakeTexture(64, 32);
  CSprite sprite;
  // Now the divisor is the texture's own size: u is 16/64 to 48/64 and v is 8/32 to 24/32.
  sprite.Set(texture, 16, 8, 32, 16, 4, 2);
  EXPECT_FLOAT_EQ(sprite.vertices[0].u, 0.25f);
  EXPECT_FLOAT_EQ(sprite.vertices[3].u, 0.75f);
  EXPECT_FLOAT_EQ(sprite.vertices[0].v, 0.25f);
  EXPECT_FLOAT_EQ(sprite.vertices[3].v, 0.75f);

  sprite.scaleX = 2, sprite.scaleY = 0.5f;
  control->ClearCalls();
  EXPECT_EQ(sprite.Draw(100, 50), D3D_OK);
  // left = 100 − 4·2 − 0.5, top = 50 − 2·0.5 − 0.5, then width × scale and height × scale.
  const float xs[4] = {91.5f, 155.5f, 91.5f, 155.5f}, ys[4] = {48.5f, 48.5f, 56.5f, 56.5f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(sprite.vertices[i].x, xs[i]);
    EXPECT_FLOAT_EQ(sprite.vertices[i].y, ys[i]);
  }
  const uint32_t id = TextureId(texture);
  EXPECT_EQ(DrawCalls(), (std::vector<GfxCall>{{"SetTexture", {0, double(id)}},
                                               {"SetFVF", {0x144}},
                                               {"DrawPrimitiveUP", {D3DPT_TRIANGLESTRIP, 2, 28}}}))
      << Show(DrawCalls());

  control->ClearCalls();
  sprite.DrawXYZW(0, 0);
  EXPECT_EQ(DrawCalls(), (std::vector<GfxCall>{{"SetTexture", {0, double(id)}},
                                               {"SetFVF", {0x4142}},
                                               {"DrawPrimitiveUP", {D3DPT_TRIANGLESTRIP, 2, 28}}}));
  control->ClearCalls();
  sprite.DrawForEffect(0, 0);  // the effect has bound the texture
  EXPECT_EQ(DrawCalls(),
            (std::vector<GfxCall>{{"SetFVF", {0x144}}, {"DrawPrimitiveUP", {D3DPT_TRIANGLESTRIP, 2, 28}}}));

  // A quarter turn about the draw point, clockwise on screen.
  sprite.angle = 90;
  // With y pointing down, a clockwise quarter turn takes (x, y) to (−y, x). The half pixel belongs
  // to the offset being turned, so (−8.5, −1.5) becomes (1.5, −8.5).
  sprite.Draw(100, 50);
  EXPECT_NEAR(sprite.vertices[0].x, 100 + 1.5f, kEps);  // (−8.5, −1.5) from the point
  EXPECT_NEAR(sprite.vertices[0].y, 50 - 8.5f, kEps);
  EXPECT_NEAR(sprite.vertices[3].x, 100 - 6.5f, kEps);  // (55.5, 6.5)
  EXPECT_NEAR(sprite.vertices[3].y, 50 + 55.5f, kEps);

  control->ClearCalls();
  // The last two arguments are the right and bottom edges, not a size: the bottom is 40 − 0.5. The
  // scale and angle still set on the sprite play no part.
  sprite.DrawRect(10, 20, 30, 40);
  EXPECT_FLOAT_EQ(sprite.vertices[0].x, 9.5f);
  EXPECT_FLOAT_EQ(sprite.vertices[3].y, 39.5f);
  EXPECT_EQ(control->CallsNamed("DrawPrimitiveUP").size(), 1u);
}

TEST_F(SpriteDrawTest, ExtendedSpriteDrawsKeepTheCorners) {
  Handle texture = MakeTexture(64, 32);
  CSpriteEx s;
  s.SetTextureRect(texture, 16, 8, 32, 16);
  EXPECT_FLOAT_EQ(s.textureWidth, 64);
  EXPECT_FLOAT_EQ(s.vertices[1].u, 0.75f);
  EXPECT_FLOAT_EQ(s.vertices[2].v, 0.75f);
  EXPECT_FLOAT_EQ(s.uExtent, 0.5f);
  EXPECT_FLOAT_EQ(s.vExtent, 0.5f);
  s.ResetTransform();
  // A depth on one corner only, so the checks below can tell what each draw adds to z.
  s.corners[3].z = 0.25f;
  const uint32_t id = TextureId(texture);
  const std::vector<GfxCall> strip = {{"SetTexture", {0, double(id)}},
                                      {"SetFVF", {0x144}},
                                      {"DrawPrimitiveUP", {D3DPT_TRIANGLESTRIP, 2, 28}}};

  control->ClearCalls();
  // Corner 3 is (32,16,0.25): x = 32+10−0.5, y = 16+20−0.5, z = 0.25+0.1. The given depth takes
  // the place of the 0.5 that Draw and Render add.
  EXPECT_EQ(s.RenderAt(10, 20, 0.1f), D3D_OK);
  EXPECT_EQ(DrawCalls(), strip) << Show(DrawCalls());
  EXPECT_FLOAT_EQ(s.vertices[3].x, 41.5f);
  EXPECT_FLOAT_EQ(s.vertices[3].y, 35.5f);
  EXPECT_FLOAT_EQ(s.vertices[3].z, 0.35f);
  EXPECT_FLOAT_EQ(s.vertices[3].rhw, 1);

  s.Draw(10, 20);
  EXPECT_FLOAT_EQ(s.vertices[0].z, 0.5f);
  s.Render();
  EXPECT_FLOAT_EQ(s.vertices[3].x, 31.5f);
  EXPECT_FLOAT_EQ(s.vertices[3].z, 0.75f);

  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  // Makes the transformed w equal 2. With w at 1, a divide by w would go unnoticed; here x stays
  // 33 and rhw holds the raw 2.
  m._44 = 2;
  control->ClearCalls();
  s.RenderWithMatrix(&m);
  EXPECT_EQ(DrawCalls(), strip);
  EXPECT_FLOAT_EQ(s.vertices[3].x, 33);  // no half-pixel offset, no divide
  EXPECT_FLOAT_EQ(s.vertices[3].rhw, 2);
  EXPECT_FLOAT_EQ(s.corners[3].x, 32);

  // The 3D draw: the transformed positions sit in the y, z and rhw fields and the 24-byte
  // format is read from each vertex's y, so colour and UVs stay where they are.
  D3DXMatrixTranslation(&m, 1, 2, 3);
  control->ClearCalls();
  // Corner 3 moves to (33,18,3.25), stored from byte 4 on. Position then fills bytes 4 to 15 and
  // colour still starts at 16, as the XYZ format expects, while the stride stays 28 to step over
  // whole vertices.
  s.DrawWithMatrix3D(&m);
  EXPECT_EQ(DrawCalls(), (std::vector<GfxCall>{{"SetTexture", {0, double(id)}},
                                               {"SetFVF", {0x142}},
                                               {"DrawPrimitiveUP", {D3DPT_TRIANGLESTRIP, 2, 28}}}));
  EXPECT_FLOAT_EQ(s.vertices[3].y, 33);
  EXPECT_FLOAT_EQ(s.vertices[3].z, 18);
  EXPECT_FLOAT_EQ(s.vertices[3].rhw, 3.25f);
  EXPECT_EQ(s.vertices[3].colour, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(s.vertices[3].u, 0.75f);

  // The same shifted fields without a matrix: half a pixel comes off x and y, and 0.5 is added to
  // z.
  s.Draw3D();
  EXPECT_FLOAT_EQ(s.vertices[3].y, 31.5f);
  EXPECT_FLOAT_EQ(s.vertices[3].z, 15.5f);
  EXPECT_FLOAT_EQ(s.vertices[3].rhw, 0.75f);
  EXPECT_EQ(control->CallsNamed("SetFVF").back().args[0], 0x142);
}

// A trail's points are world positions: the matrix it is drawn with (an actor's camera) places
// them on the screen, so a trail follows its actor when the camera scrolls.
TEST_F(SpriteDrawTest, TrailIsDrawnThroughTheMatrixItIsGiven) {
  CRenderer& renderer = CRenderer::Instance();
  // The matrices are read back from this effect below, so the test cannot go on without it.
  ASSERT_NE(renderer.baseEffect.effect, nullptr);
  CTrailSprite trail;
  trail.SetMaxPoints(4);
  trail.halfWidth = 2;
  trail.AddPoint(D3DXVECTOR3(10, 10, 0));
  trail.AddPoint(D3DXVECTOR3(20, 10, 0));
  trail.AddPoint(D3DXVECTOR3(30, 12, 0));
  D3DXMATRIX camera, world, wvp, expected;
  D3DXMatrixTranslation(&camera, -360, 8, 0);
  control->ClearCalls();
  ASSERT_EQ(trail.RenderWithMatrix(&camera), D3D_OK);
  EXPECT_EQ(control->CallsNamed("DrawPrimitiveUP").size(), 1u);
  renderer.baseEffect.effect->GetMatrix("mWorld", &world);
  renderer.baseEffect.effect->GetMatrix("mWVP", &wvp);
  // Row-vector order: the world matrix comes first, then view and projection. Swapping the factors
  // gives a different matrix.
  D3DXMatrixMultiply(&expected, &camera, &renderer.viewProjection);
  for (int i = 0; i < 16; ++i) {
    // A D3DXMATRIX is sixteen floats in a row, so it can be indexed from _11.
    EXPECT_FLOAT_EQ((&world._11)[i], (&camera._11)[i]) << i;
    EXPECT_FLOAT_EQ((&wvp._11)[i], (&expected._11)[i]) << i;
  }
  // Without a matrix the points are drawn where they are.
  ASSERT_EQ(trail.RenderWithMatrix(nullptr), D3D_OK);
  renderer.baseEffect.effect->GetMatrix("mWorld", &world);
  // The camera left −360 here, so zero shows that a null matrix resets the world instead of
  // keeping the last one.
  EXPECT_FLOAT_EQ(world._41, 0);
}

TEST_F(SpriteDrawTest, ATextureStillLoadingHasNoSizeToComputeUVsAgainst) {
  rendertest::TempFolder folder;
  const std::string path = folder.Write("late.bmp", rendertest::MakeBmp(2, 2, 24, std::vector<uint32_t>(4, 0)));
  Handle pending = CTextureManager::Instance().LoadTextureAsync(path.c_str());
  ASSERT_FALSE(pending.IsNull());
  // Starts at −1 so that a zero must have been written by the call, which succeeds even though the
  // size is not known yet.
  float w = -1, h = -1;
  ASSERT_TRUE(GetTextureSize(pending, w, h));
  EXPECT_EQ(w, 0);  // recorded once the loader has run

  CSprite sprite;
  // A zero size must not become the divisor: u of the right edge is (64+64)/256 = 0.5. The handle
  // is stored all the same.
  sprite.Set(pending, 64, 0, 64, 64, 0, 0);
  EXPECT_FLOAT_EQ(sprite.vertices[1].u, 0.5f);  // as for no texture: against 256
  EXPECT_EQ(sprite.texture, pending);
  CSpriteEx ex;
  for (SpriteVertex& v : ex.vertices) v.u = 0.25f;
  // The extended sprite has no 256 fallback: it keeps its old UVs and a zero extent until a
  // rectangle is set with a known size.
  ex.SetTextureRect(pending, 0, 0, 8, 8);
  EXPECT_FLOAT_EQ(ex.vertices[3].u, 0.25f);
  EXPECT_FLOAT_EQ(ex.uExtent, 0);
  EXPECT_EQ(ex.texture, pending);
  CTextureManager::Instance().ReleaseTexture(pending);
}

}  // namespace
