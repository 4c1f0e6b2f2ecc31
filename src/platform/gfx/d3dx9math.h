/*
 * Supplies the vector, matrix, quaternion, plane and colour values for Direct3D 9 style rendering,
 * together with the operations on them. The types are plain groups of floats that own nothing,
 * with small operators inline, while larger operations are free functions that read inputs through
 * const pointers and write through an out pointer. Typically a caller builds world, view and
 * projection matrices, multiplies them in that order, then sends points through the product.
 * Rotations can be kept as quaternions, for blending or chaining, and turned into matrices when
 * points must be moved.
 */
#pragma once
// D3DX-shaped math: vectors, matrices, quaternions, planes and colours with D3DX's
// conventions. Vectors are rows (v' = v * M), matrices are stored row by row with the
// translation in _41.._43, QuaternionMultiply(q1, q2) rotates by q1 and then q2 (like
// M(q1) * M(q2)), yaw turns about y, pitch about x and roll about z, applied roll first.
#include <cmath>
#include <cstdint>

#include "platform/gfx/d3d9types.h"

namespace platform {

constexpr float D3DX_PI = 3.141592654f;
// The parenthesised factor is worked out first, so each call is one multiplication: 90 degrees
// gives about 1.5708.
constexpr float D3DXToRadian(float degree) { return degree * (D3DX_PI / 180.0f); }
constexpr float D3DXToDegree(float radian) { return radian * (180.0f / D3DX_PI); }

// Components start at zero. Unlike the larger vectors, this one has no conversion to a float
// pointer.
struct D3DXVECTOR2 {
  float x = 0, y = 0;
  D3DXVECTOR2() = default;
  D3DXVECTOR2(float x_, float y_) : x(x_), y(y_) {}
  D3DXVECTOR2 operator+(const D3DXVECTOR2& o) const { return {x + o.x, y + o.y}; }
  D3DXVECTOR2 operator-(const D3DXVECTOR2& o) const { return {x - o.x, y - o.y}; }
  D3DXVECTOR2 operator*(float s) const { return {x * s, y * s}; }
  // The divisor is not checked, so s must be nonzero; a zero turns components into infinities or
  // NaN.
  D3DXVECTOR2 operator/(float s) const { return {x / s, y / s}; }
  D3DXVECTOR2 operator-() const { return {-x, -y}; }
  // The sum is complete before the assignment, so adding a vector to itself works: (1, 2) becomes
  // (2, 4).
  D3DXVECTOR2& operator+=(const D3DXVECTOR2& o) { return *this = *this + o; }
  D3DXVECTOR2& operator-=(const D3DXVECTOR2& o) { return *this = *this - o; }
  D3DXVECTOR2& operator*=(float s) { return *this = *this * s; }
  // Exact comparison without tolerance: results that differ by one rounding step are unequal, and
  // a NaN component makes a vector unequal even to itself.
  bool operator==(const D3DXVECTOR2& o) const { return x == o.x && y == o.y; }
  bool operator!=(const D3DXVECTOR2& o) const { return !(*this == o); }
};

// The conversions to float pointer below depend on x, y and z staying first, adjacent and in this
// order.
struct D3DXVECTOR3 {
  float x = 0, y = 0, z = 0;
  D3DXVECTOR3() = default;
  D3DXVECTOR3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  // Reads three floats, so f must point to at least that many. It is explicit so that a bare
  // pointer does not silently become a vector.
  explicit D3DXVECTOR3(const float* f) : x(f[0]), y(f[1]), z(f[2]) {}
  // Points into the vector itself, so it is valid only while the vector lives. It also makes
  // indexing work: v[1] is y.
  operator float*() { return &x; }
  operator const float*() const { return &x; }
  D3DXVECTOR3 operator+(const D3DXVECTOR3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  D3DXVECTOR3 operator-(const D3DXVECTOR3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  D3DXVECTOR3 operator*(float s) const { return {x * s, y * s, z * s}; }
  D3DXVECTOR3 operator/(float s) const { return {x / s, y / s, z / s}; }
  D3DXVECTOR3 operator-() const { return {-x, -y, -z}; }
  D3DXVECTOR3 operator+() const { return *this; }
  D3DXVECTOR3& operator+=(const D3DXVECTOR3& o) { return *this = *this + o; }
  D3DXVECTOR3& operator-=(const D3DXVECTOR3& o) { return *this = *this - o; }
  D3DXVECTOR3& operator*=(float s) { return *this = *this * s; }
  D3DXVECTOR3& operator/=(float s) { return *this = *this / s; }
  bool operator==(const D3DXVECTOR3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const D3DXVECTOR3& o) const { return !(*this == o); }
};
// The member operator covers only v * s; this one lets the scalar stand on the left.
inline D3DXVECTOR3 operator*(float s, const D3DXVECTOR3& v) { return v * s; }

// w takes part in every operator, equality included. Subtracting two points with w = 1 therefore
// leaves a direction with w = 0.
struct D3DXVECTOR4 {
  float x = 0, y = 0, z = 0, w = 0;
  D3DXVECTOR4() = default;
  D3DXVECTOR4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  // With row vectors, w = 1 lets the matrix's translation row move the result, and w = 0 leaves it
  // out, as a direction needs.
  D3DXVECTOR4(const D3DXVECTOR3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
  operator float*() { return &x; }
  operator const float*() const { return &x; }
  D3DXVECTOR4 operator+(const D3DXVECTOR4& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
  D3DXVECTOR4 operator-(const D3DXVECTOR4& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
  D3DXVECTOR4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
  // w is divided too, so dividing by the vector's own w performs the perspective divide: (2, 4, 6,
  // 2) / 2 gives (1, 2, 3, 1).
  D3DXVECTOR4 operator/(float s) const { return {x / s, y / s, z / s, w / s}; }
  D3DXVECTOR4 operator-() const { return {-x, -y, -z, -w}; }
  bool operator==(const D3DXVECTOR4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const D3DXVECTOR4& o) const { return !(*this == o); }
};

// The union gives two views of the same sixteen floats. Names count from 1 and indices from 0, so
// _23 is m[1][2]; reordering the named fields would break that match.
struct D3DXMATRIX {
  union {
    struct {
      float _11, _12, _13, _14;
      float _21, _22, _23, _24;
      float _31, _32, _33, _34;
      float _41, _42, _43, _44;
    };
    float m[4][4];
  };
  // Starts as all zeros, not as identity. Multiplying by an untouched matrix wipes out the other
  // operand, so call D3DXMatrixIdentity where a neutral start is needed.
  D3DXMATRIX() : m{} {}
  D3DXMATRIX(float a11, float a12, float a13, float a14, float a21, float a22, float a23, float a24, float a31,
             float a32, float a33, float a34, float a41, float a42, float a43, float a44)
      : _11(a11), _12(a12), _13(a13), _14(a14), _21(a21), _22(a22), _23(a23), _24(a24), _31(a31), _32(a32),
        _33(a33), _34(a34), _41(a41), _42(a42), _43(a43), _44(a44) {}
  explicit D3DXMATRIX(const float* f);
  // Row and column are zero-based and unchecked, so both must be 0 to 3; (3, 0) is _41.
  float& operator()(int row, int col) { return m[row][col]; }
  float operator()(int row, int col) const { return m[row][col]; }
  // Exposes the matrix as a flat run in row order, with element (row, col) at row * 4 + col, which
  // puts the translation at 12 to 14.
  operator float*() { return &_11; }
  operator const float*() const { return &_11; }
  D3DXMATRIX operator*(const D3DXMATRIX& o) const;
  // Appends o after the transform already held, since the left factor acts first on a row vector.
  D3DXMATRIX& operator*=(const D3DXMATRIX& o) { return *this = *this * o; }
  D3DXMATRIX operator*(float s) const;
  D3DXMATRIX operator+(const D3DXMATRIX& o) const;
  D3DXMATRIX operator-(const D3DXMATRIX& o) const;
  bool operator==(const D3DXMATRIX& o) const;
  bool operator!=(const D3DXMATRIX& o) const { return !(*this == o); }
};
// The translation row of a matrix (where it puts the origin).
inline D3DXVECTOR3 TranslationOf(const D3DXMATRIX& m) { return D3DXVECTOR3(m._41, m._42, m._43); }

// The default is all zeros, which is no rotation at all; the identity rotation is (0, 0, 0, 1), so
// use D3DXQuaternionIdentity for a neutral start.
struct D3DXQUATERNION {
  float x = 0, y = 0, z = 0, w = 0;
  D3DXQUATERNION() = default;
  D3DXQUATERNION(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  // A componentwise sum for blending, not a way to chain rotations. The result is generally not of
  // unit length and needs normalizing before use as a rotation.
  D3DXQUATERNION operator+(const D3DXQUATERNION& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
  D3DXQUATERNION operator-(const D3DXQUATERNION& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
  D3DXQUATERNION operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
  // Same order as D3DXQuaternionMultiply(this, o).
  D3DXQUATERNION operator*(const D3DXQUATERNION& o) const;
  // The negated quaternion describes the same rotation, yet operator== reports the two as
  // different. It is not the inverse rotation.
  D3DXQUATERNION operator-() const { return {-x, -y, -z, -w}; }
  bool operator==(const D3DXQUATERNION& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const D3DXQUATERNION& o) const { return !(*this == o); }
};

// Holds the points where ax + by + cz + d = 0, so the plane y = 2 is (0, 1, 0, -2). The all-zero
// default has no normal and describes no plane.
struct D3DXPLANE {
  float a = 0, b = 0, c = 0, d = 0;
  D3DXPLANE() = default;
  D3DXPLANE(float a_, float b_, float c_, float d_) : a(a_), b(b_), c(c_), d(d_) {}
  bool operator==(const D3DXPLANE& o) const { return a == o.a && b == o.b && c == o.c && d == o.d; }
};

// Channels are floats that the operators do not clamp, so sums may pass 1 and stay there until
// conversion to D3DCOLOR. The default is transparent black.
struct D3DXCOLOR {
  float r = 0, g = 0, b = 0, a = 0;
  D3DXCOLOR() = default;
  D3DXCOLOR(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
  D3DXCOLOR(D3DCOLOR argb);  // implicit, so a D3DCOLOR can stand where a colour is wanted
  // Loses precision and range: a channel of 1.5 is stored as full intensity. As conversions exist
  // both ways, a mixed comparison needs one side converted explicitly to avoid ambiguity.
  operator D3DCOLOR() const;  // channels clamped to [0, 1] and rounded
  D3DXCOLOR operator+(const D3DXCOLOR& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  D3DXCOLOR operator-(const D3DXCOLOR& o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
  // Alpha is scaled with the rest, so halving an opaque colour also halves its opacity; restore a
  // afterwards if only the brightness should change.
  D3DXCOLOR operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
  bool operator==(const D3DXCOLOR& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};


// Vectors
float D3DXVec2Length(const D3DXVECTOR2* v);
float D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b);
D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v);
D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m);
D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b, float s);

float D3DXVec3Length(const D3DXVECTOR3* v);
// Avoids the square root when only comparing distances, provided the limit is squared as well: (3,
// 4, 0) gives 25, to be held against 5 * 5.
float D3DXVec3LengthSq(const D3DXVECTOR3* v);
float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b);
// Operand order matters: x cross y is z, while y cross x is -z.
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* out, const D3DXVECTOR3* v, float s);
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);  // zero stays zero
D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, float s);
D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* D3DXVec3Hermite(D3DXVECTOR3* out, const D3DXVECTOR3* p1, const D3DXVECTOR3* t1, const D3DXVECTOR3* p2,
                             const D3DXVECTOR3* t2, float s);
// The curve runs from p1 at s = 0 to p2 at s = 1; p0 and p3 only shape the tangents at those ends.
D3DXVECTOR3* D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* p0, const D3DXVECTOR3* p1,
                                const D3DXVECTOR3* p2, const D3DXVECTOR3* p3, float s);
// Keeps the resulting w without dividing by it, hence the four-component output. The Coord variant
// divides by w, and the Normal variant ignores translation.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world);
// Needs the same viewport and matrices that were used to project. Unprojecting one pixel at the
// viewport's nearest and farthest depth gives two points on a picking ray.
D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                               const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world);

float D3DXVec4Length(const D3DXVECTOR4* v);
float D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b);
D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v);
D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b, float s);
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m);

// Matrices
D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
bool D3DXMatrixIsIdentity(const D3DXMATRIX* m);
// a acts first. Scaling by 2 and then moving by 5 takes x = 1 to 7; with the operands swapped it
// goes to 12.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
float D3DXMatrixDeterminant(const D3DXMATRIX* m);
// Null (and out untouched) when the matrix cannot be inverted.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle);
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q);
// The arguments run opposite to the order of application: the result equals RotationZ(roll) *
// RotationX(pitch) * RotationY(yaw).
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll);
// The right-handed view looks down -z and the left-handed one down +z, so pair it with a
// projection of the same handedness. up must not be parallel to the viewing direction.
D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up);
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up);
// fovy is the full vertical angle in radians and aspect is width over height. zn must be above
// zero, because depth is divided by distance.
D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf);
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf);
D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* out, float w, float h, float zn, float zf);
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf);
D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf);
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf);
// Scaling about a centre along rotated axes, then rotation about a centre, then translation;
// any argument may be null.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation);
D3DXMATRIX* D3DXMatrixTransformation2D(D3DXMATRIX* out, const D3DXVECTOR2* scalingCenter, float scalingRotation,
                                       const D3DXVECTOR2* scaling, const D3DXVECTOR2* rotationCenter, float rotation,
                                       const D3DXVECTOR2* translation);
D3DXMATRIX* D3DXMatrixAffineTransformation(D3DXMATRIX* out, float scaling, const D3DXVECTOR3* rotationCenter,
                                           const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation);
// Splits scale, rotation and translation; D3DERR_INVALIDCALL when a scale is zero.
HRESULT D3DXMatrixDecompose(D3DXVECTOR3* scale, D3DXQUATERNION* rotation, D3DXVECTOR3* translation,
                            const D3DXMATRIX* m);

// Quaternions
D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out);
float D3DXQuaternionLength(const D3DXQUATERNION* q);
float D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b);
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q);
D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q);
// Matches the conjugate only at unit length: for (0, 0, 0, 2) the conjugate is unchanged, while
// the inverse is (0, 0, 0, 0.5).
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q);
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2);
// Stores half the angle: a quarter turn about y is about (0, 0.707, 0, 0.707).
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle);
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m);
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll);
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b, float t);
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle);

// Planes
D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal);
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* p1, const D3DXVECTOR3* p2, const D3DXVECTOR3* p3);
// d must be scaled along with the normal or the plane would move: (0, 2, 0, -4) becomes (0, 1, 0,
// -2).
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p);
float D3DXPlaneDot(const D3DXPLANE* p, const D3DXVECTOR4* v);
// Counts the point as having w = 1. With a normalized plane this is the signed distance: (0, 1, 0,
// -2) and (5, 5, 5) give 3.
float D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v);
// Leaves d out, as for w = 0, so it compares a direction with the normal.
float D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v);
// Null when the line is parallel to the plane.
D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* v1,
                                    const D3DXVECTOR3* v2);
// m is the inverse transpose of the transform applied to the points.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m);

// Colours
D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b, float s);
// Multiplies channel by channel, alpha included, so white leaves the other colour unchanged.
D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b);

}  // namespace platform
