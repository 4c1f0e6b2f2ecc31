// D3DX conventions of the math helpers: row vectors, multiply orders and handedness.
#include <gtest/gtest.h>

#include "platform/gfx/d3dx9math.h"

using namespace platform;

namespace {

// The tolerance is absolute and applied per component, so a failure reports which component
// differs.
void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

void ExpectNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tol = 1e-5f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a(i, j), b(i, j), tol) << "element " << i << "," << j;
}

// v is taken by value and transformed in place, so the caller's vector is untouched.
// TransformCoord treats it as (x, y, z, 1) and divides by the resulting w, which lets the
// projection checks below read normalised depth and position directly.
D3DXVECTOR3 Apply(const D3DXMATRIX& m, D3DXVECTOR3 v) {
  D3DXVec3TransformCoord(&v, &v, &m);
  return v;
}

TEST(D3DXMath, RotationsActOnRowVectors) {
  const float quarter = D3DX_PI / 2;
  D3DXMATRIX m;
  // Each D3DX helper returns its output pointer, so a row can build its heap matrix inline; the
  // loop below owns these matrices and deletes each one after use.
  struct Case {
    const char* name;
    D3DXMATRIX* matrix;
    D3DXVECTOR3 in, out;
  } cases[] = {
      {"x", D3DXMatrixRotationX(new D3DXMATRIX, quarter), {0, 1, 0}, {0, 0, 1}},
      {"y", D3DXMatrixRotationY(new D3DXMATRIX, quarter), {1, 0, 0}, {0, 0, -1}},
      {"z", D3DXMatrixRotationZ(new D3DXMATRIX, quarter), {1, 0, 0}, {0, 1, 0}},
      {"translation", D3DXMatrixTranslation(new D3DXMATRIX, 1, 2, 3), {1, 1, 1}, {2, 3, 4}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNear(Apply(*c.matrix, c.in), c.out);
    delete c.matrix;
  }
  // Translation lives in the fourth row; normals ignore it.
  D3DXMatrixTranslation(&m, 5, 6, 7);
  EXPECT_FLOAT_EQ(m._41, 5);
  // A normal is transformed with w = 0, so the fourth row (5, 6, 7) adds nothing and the vector
  // comes back unchanged.
  D3DXVECTOR3 n(0, 1, 0);
  D3DXVec3TransformNormal(&n, &n, &m);
  ExpectNear(n, {0, 1, 0});
}

TEST(D3DXMath, MultiplyOrdersMatchBetweenMatricesAndQuaternions) {
  // The two axes differ on purpose: turns about one shared axis commute, and then a swapped
  // multiply order would still pass.
  D3DXQUATERNION q1, q2, q12;
  D3DXVECTOR3 ax(1, 0, 0), az(0, 0, 1);
  D3DXQuaternionRotationAxis(&q1, &ax, 0.7f);
  D3DXQuaternionRotationAxis(&q2, &az, -1.1f);
  D3DXQuaternionMultiply(&q12, &q1, &q2);
  D3DXMATRIX m1, m2, m12;
  D3DXMatrixRotationQuaternion(&m1, &q1);
  D3DXMatrixRotationQuaternion(&m2, &q2);
  D3DXMatrixRotationQuaternion(&m12, &q12);
  ExpectNear(m12, m1 * m2);  // q1 first, then q2

  // Yaw about y, pitch about x, roll about z, roll applied first.
  D3DXMATRIX ypr, rz, rx, ry;
  D3DXMatrixRotationYawPitchRoll(&ypr, 0.3f, -0.4f, 0.9f);
  D3DXMatrixRotationZ(&rz, 0.9f);
  D3DXMatrixRotationX(&rx, -0.4f);
  D3DXMatrixRotationY(&ry, 0.3f);
  ExpectNear(ypr, rz * rx * ry);
  D3DXQUATERNION qypr;
  D3DXQuaternionRotationYawPitchRoll(&qypr, 0.3f, -0.4f, 0.9f);
  D3DXMATRIX fromQ;
  D3DXMatrixRotationQuaternion(&fromQ, &qypr);
  ExpectNear(fromQ, ypr);
  D3DXQUATERNION back;
  D3DXQuaternionRotationMatrix(&back, &ypr);
  // q and -q describe the same rotation, and extraction from a matrix may give either, so the dot
  // product is compared by magnitude.
  EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&back, &qypr)), 1.0f, 1e-5f);
}

TEST(D3DXMath, RightHandedCameraAndProjection) {
  D3DXMATRIX view, proj;
  // A right-handed view looks down -z: from an eye at z = 5 the origin lands 5 units ahead, at z =
  // -5, while a point level with the eye keeps its x and gets z = 0.
  D3DXVECTOR3 eye(0, 0, 5), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtRH(&view, &eye, &at, &up);
  ExpectNear(Apply(view, {0, 0, 0}), {0, 0, -5});
  ExpectNear(Apply(view, {1, 0, 5}), {1, 0, 0});
  // With a 90 degree field and aspect 1 both scales are 1. Depth runs from 0 at the near plane (z
  // = -1) to 1 at the far plane (z = -100), and (1, 1, -1) hits the corner of the view.
  D3DXMatrixPerspectiveFovRH(&proj, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  EXPECT_NEAR(Apply(proj, {0, 0, -1}).z, 0.0f, 1e-5f);
  EXPECT_NEAR(Apply(proj, {0, 0, -100}).z, 1.0f, 1e-5f);
  ExpectNear(Apply(proj, {1, 1, -1}), {1, 1, 0});
  // Left-handed depth grows along +z. Aspect 2 halves the x scale, so x = 2 at distance 1 projects
  // to 2 * 0.5 / 1 = 1.
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 2.0f, 1.0f, 100.0f);
  EXPECT_NEAR(Apply(proj, {0, 0, 1}).z, 0.0f, 1e-5f);
  EXPECT_NEAR(Apply(proj, {2, 0, 1}).x, 1.0f, 1e-5f);
}

TEST(D3DXMath, TransformationScalesRotatesThenTranslates) {
  D3DXVECTOR3 scaling(2, 2, 2), centre(1, 0, 0), translation(0, 0, 10);
  D3DXQUATERNION rotation;
  D3DXVECTOR3 az(0, 0, 1);
  D3DXQuaternionRotationAxis(&rotation, &az, D3DX_PI / 2);
  D3DXMATRIX m;
  D3DXMatrixTransformation(&m, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
  // (1,0,0) scales to (2,0,0), turns a quarter about (1,0,0) to (1,1,0), moves to (1,1,10).
  ExpectNear(Apply(m, {1, 0, 0}), {1, 1, 10});
  D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&m));

  D3DXVECTOR3 s, t;
  D3DXQUATERNION r;
  // No rotation centre here: the centre (1, 0, 0) would add its own offset to the fourth row,
  // giving (1, -1, 10), and the decomposed translation would no longer equal the input.
  D3DXMatrixTransformation(&m, nullptr, nullptr, &scaling, nullptr, &rotation, &translation);
  ASSERT_EQ(D3DXMatrixDecompose(&s, &r, &t, &m), D3D_OK);
  ExpectNear(s, scaling);
  ExpectNear(t, translation);
  EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&r, &rotation)), 1.0f, 1e-5f);
}

TEST(D3DXMath, InverseAndSingularMatrices) {
  D3DXMATRIX m, inv, id;
  D3DXMatrixRotationYawPitchRoll(&m, 0.2f, 0.5f, -0.3f);
  m._41 = 4, m._42 = -2, m._43 = 9;
  float det = 0;
  ASSERT_NE(D3DXMatrixInverse(&inv, &det, &m), nullptr);
  EXPECT_NEAR(det, 1.0f, 1e-5f);
  D3DXMatrixIdentity(&id);
  ExpectNear(m * inv, id);
  D3DXMATRIX singular;
  D3DXMatrixScaling(&singular, 1, 0, 1);
  // The output starts as the identity, so the check after the failed call shows that a singular
  // input leaves it unwritten.
  D3DXMATRIX untouched = id;
  EXPECT_EQ(D3DXMatrixInverse(&untouched, nullptr, &singular), nullptr);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&untouched));
}

TEST(D3DXMath, SlerpTakesTheShortWay) {
  D3DXQUATERNION a, b, mid;
  D3DXVECTOR3 az(0, 0, 1);
  D3DXQuaternionIdentity(&a);
  D3DXQuaternionRotationAxis(&b, &az, D3DX_PI / 2);
  D3DXQuaternionSlerp(&mid, &a, &b, 0.5f);
  D3DXQUATERNION expected;
  D3DXQuaternionRotationAxis(&expected, &az, D3DX_PI / 4);
  EXPECT_NEAR(D3DXQuaternionDot(&mid, &expected), 1.0f, 1e-5f);
  // The dot product with the start is now negative, so the interpolation has to flip one end.
  // Going the long way would end at a rotation of -135 degrees, whose dot product with the
  // expected 45 degrees is 0.
  D3DXQUATERNION negated = -b;  // the same rotation
  D3DXQuaternionSlerp(&mid, &a, &negated, 0.5f);
  EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&mid, &expected)), 1.0f, 1e-5f);
  D3DXQuaternionSlerp(&mid, &a, &a, 0.3f);  // identical ends do not divide by zero
  EXPECT_NEAR(mid.w, 1.0f, 1e-6f);
}

TEST(D3DXMath, Planes) {
  D3DXPLANE p;
  // The normal is (p2 - p1) x (p3 - p1) = (0,0,1) x (1,0,0) = (0,1,0); swapping p2 and p3 would
  // flip its sign and that of d.
  D3DXVECTOR3 p1(0, 2, 0), p2(0, 2, 1), p3(1, 2, 0);
  D3DXPlaneFromPoints(&p, &p1, &p2, &p3);
  EXPECT_NEAR(p.b, 1.0f, 1e-6f);
  EXPECT_NEAR(p.d, -2.0f, 1e-6f);
  D3DXVECTOR3 above(5, 7, 5);
  EXPECT_NEAR(D3DXPlaneDotCoord(&p, &above), 5.0f, 1e-5f);
  D3DXVECTOR3 hit, from(1, 0, 1), to(1, 4, 1);
  ASSERT_NE(D3DXPlaneIntersectLine(&hit, &p, &from, &to), nullptr);
  ExpectNear(hit, {1, 2, 1});
  D3DXVECTOR3 along(3, 0, 1);
  EXPECT_EQ(D3DXPlaneIntersectLine(&hit, &p, &from, &along), nullptr);
  // Normalising divides d along with the normal: length 4 turns -8 into -2.
  D3DXPLANE scaled(0, 4, 0, -8), n;
  D3DXPlaneNormalize(&n, &scaled);
  EXPECT_EQ(n, D3DXPLANE(0, 1, 0, -2));
}

TEST(D3DXMath, ColoursConvertWithD3DColorByteOrder) {
  D3DXCOLOR c(D3DCOLOR_ARGB(255, 255, 0, 51));
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  EXPECT_FLOAT_EQ(c.b, 0.2f);
  EXPECT_EQ(D3DCOLOR(c), D3DCOLOR_ARGB(255, 255, 0, 51));
  // Components are clamped to 0..1 before conversion, and 0.5 * 255 = 127.5 rounds up to 128.
  EXPECT_EQ(D3DCOLOR(D3DXCOLOR(2.0f, -1.0f, 0.5f, 1.0f)), D3DCOLOR_ARGB(255, 255, 0, 128));
}

}  // namespace
