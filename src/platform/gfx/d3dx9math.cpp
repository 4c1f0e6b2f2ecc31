/*
 * Implements the vector, matrix, quaternion, plane and colour arithmetic declared in the math
 * header, with no state kept between calls. Vectors are rows placed to the left of a matrix, so
 * translation sits in the fourth row and in a product A * B the effect of A comes first. Larger
 * operations are built from smaller ones: projection and the general transformations multiply
 * simple matrices, axis rotations go through quaternions, and planes come from vector products.
 * Results go through `out`, which is also returned so that calls can nest. The matrix inverse, the
 * unprojection and the plane-line intersection return null instead when there is no answer,
 * leaving `out` untouched.
 */
#include "platform/gfx/d3dx9math.h"

#include <algorithm>
#include <cstring>

namespace platform {

// Copies a whole matrix, first row first, so f must point to 16 readable floats.
D3DXMATRIX::D3DXMATRIX(const float* f) { std::memcpy(m, f, sizeof(m)); }

// The left operand acts first on a row vector: in world * view * projection, world is applied
// before view.
D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& o) const {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, this, &o);
  return r;
}

D3DXMATRIX D3DXMATRIX::operator*(float s) const {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m[i][j] * s;
  return r;
}

D3DXMATRIX D3DXMATRIX::operator+(const D3DXMATRIX& o) const {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m[i][j] + o.m[i][j];
  return r;
}

D3DXMATRIX D3DXMATRIX::operator-(const D3DXMATRIX& o) const {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m[i][j] - o.m[i][j];
  return r;
}

// Compares bits, not numeric values: 0.0 and -0.0 count as different, and there is no tolerance
// for rounding.
bool D3DXMATRIX::operator==(const D3DXMATRIX& o) const { return std::memcmp(m, o.m, sizeof(m)) == 0; }

// Like the matrix operator, the left operand is the rotation applied first.
D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& o) const {
  D3DXQUATERNION r;
  D3DXQuaternionMultiply(&r, this, &o);
  return r;
}

// Unpacks 0xAARRGGBB and scales each byte from 0..255 to 0..1. For example, 0xFF800000 gives a =
// 1, r = 128/255 (about 0.502), g = b = 0.
D3DXCOLOR::D3DXCOLOR(D3DCOLOR c)
    : r(float((c >> 16) & 0xFF) / 255.0f),
      g(float((c >> 8) & 0xFF) / 255.0f),
      b(float(c & 0xFF) / 255.0f),
      a(float((c >> 24) & 0xFF) / 255.0f) {}

// Clamping comes before scaling, so an overbright channel cannot spill into its neighbour's bits.
// The cast truncates, hence the added 0.5 to round to nearest: 0.5 becomes 127.5 + 0.5 = 128, or
// 0x80.
D3DXCOLOR::operator D3DCOLOR() const {
  auto ch = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return (ch(a) << 24) | (ch(r) << 16) | (ch(g) << 8) | ch(b);
}

// ---------------------------------------------------------------------------------------------
// Vectors

float D3DXVec2Length(const D3DXVECTOR2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }
float D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->x + a->y * b->y; }
// A zero vector has no direction and yields a zero vector, which avoids dividing by zero.
D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
  float l = D3DXVec2Length(v);
  *out = l > 0 ? *v / l : D3DXVECTOR2(0, 0);
  return out;
}
// Treats v as the point (x, y, 0, 1), which is why the third row is missing from the sums, and
// divides by the resulting w. When w is 0 the result is the origin.
D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  float x = v->x * m->_11 + v->y * m->_21 + m->_41;
  float y = v->x * m->_12 + v->y * m->_22 + m->_42;
  float w = v->x * m->_14 + v->y * m->_24 + m->_44;
  *out = w != 0 ? D3DXVECTOR2(x / w, y / w) : D3DXVECTOR2(0, 0);
  return out;
}
// s is not clamped: 0 gives a, 1 gives b, and values outside that range extrapolate along the
// line.
D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b, float s) {
  *out = *a + (*b - *a) * s;
  return out;
}

float D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(D3DXVec3LengthSq(v)); }
float D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
// The order of operands sets the sign: (1,0,0) x (0,1,0) is (0,0,1), and swapping them negates it.
// The result is complete before it is stored, so out may be one of the inputs.
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  return out;
}
D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = *a + *b;
  return out;
}
D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = *a - *b;
  return out;
}
D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* out, const D3DXVECTOR3* v, float s) {
  *out = *v * s;
  return out;
}
// Callers here normalize in place, passing the same vector as out and v; the length is taken
// before out is written. A zero vector stays zero.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  float l = D3DXVec3Length(v);
  *out = l > 0 ? *v / l : D3DXVECTOR3(0, 0, 0);
  return out;
}
D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, float s) {
  *out = *a + (*b - *a) * s;
  return out;
}
D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z));
  return out;
}
D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z));
  return out;
}
// Cubic curve from p1 to p2 with tangents t1 and t2 at its ends. At s = 0 the weights h1..h4 are
// 1, 0, 0, 0 and at s = 1 they are 0, 1, 0, 0, so the curve meets both points. At s = 0.5 they are
// 0.5, 0.5, 0.125 and -0.125.
D3DXVECTOR3* D3DXVec3Hermite(D3DXVECTOR3* out, const D3DXVECTOR3* p1, const D3DXVECTOR3* t1, const D3DXVECTOR3* p2,
                             const D3DXVECTOR3* t2, float s) {
  float s2 = s * s, s3 = s2 * s;
  float h1 = 2 * s3 - 3 * s2 + 1, h2 = -2 * s3 + 3 * s2, h3 = s3 - 2 * s2 + s, h4 = s3 - s2;
  *out = *p1 * h1 + *p2 * h2 + *t1 * h3 + *t2 * h4;
  return out;
}
// The curve runs from p1 at s = 0 to p2 at s = 1; p0 and p3 only shape the tangents, (p2 - p0) / 2
// and (p3 - p1) / 2. Consecutive segments that share these points therefore join smoothly. At s =
// 0.5 the weights are -1/16, 9/16, 9/16 and -1/16.
D3DXVECTOR3* D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* p0, const D3DXVECTOR3* p1,
                                const D3DXVECTOR3* p2, const D3DXVECTOR3* p3, float s) {
  float s2 = s * s, s3 = s2 * s;
  *out = (*p1 * 2.0f + (*p2 - *p0) * s + (*p0 * 2.0f - *p1 * 5.0f + *p2 * 4.0f - *p3) * s2 +
          (*p3 - *p0 + (*p1 - *p2) * 3.0f) * s3) *
         0.5f;
  return out;
}
// Extends v with w = 1 so the translation row takes effect. The result keeps its w undivided;
// D3DXVec3TransformCoord does the division.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 in(*v, 1.0f);
  return D3DXVec4Transform(out, &in, m);
}
// Transforms a point and divides by w, as a perspective matrix requires. A point that lands on w =
// 0 gives the origin instead of infinities.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  D3DXVec3Transform(&r, v, m);
  *out = r.w != 0 ? D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w) : D3DXVECTOR3(0, 0, 0);
  return out;
}
// Uses just the upper 3x3 part, so directions ignore translation. The length is not restored
// afterwards, and for surface normals under non-uniform scaling the caller has to pass the inverse
// transpose.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  *out = D3DXVECTOR3(v->x * m->_11 + v->y * m->_21 + v->z * m->_31, v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                     v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
  return out;
}

// Shared by Project and Unproject so that both use the same chain: world first, then view, then
// projection. A null matrix is skipped, which amounts to an identity.
static D3DXMATRIX Combined(const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (world) m = m * *world;
  if (view) m = m * *view;
  if (projection) m = m * *projection;
  return m;
}

// Takes a point through the combined matrix to -1..1 coordinates and then to viewport pixels. With
// a null viewport the result stays in the undivided-by-viewport range.
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* vp,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m = Combined(projection, view, world);
  D3DXVECTOR3 p;
  D3DXVec3TransformCoord(&p, v, &m);
  if (vp) {
    // In an 800 x 600 viewport at (0, 0), the centre (0, 0) maps to (400, 300).
    p.x = float(vp->X) + (1.0f + p.x) * float(vp->Width) / 2.0f;
    // y is flipped because it points up before this step but down in the viewport: y = 1 lands on
    // the top edge, y = -1 on the bottom.
    p.y = float(vp->Y) + (1.0f - p.y) * float(vp->Height) / 2.0f;
    p.z = vp->MinZ + p.z * (vp->MaxZ - vp->MinZ);
  }
  *out = p;
  return out;
}

// Undoes D3DXVec3Project in reverse order: viewport first, then the inverse of the combined
// matrix. The viewport's width and height must be non-zero because they are divisors.
D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* vp,
                               const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m = Combined(projection, view, world), inv;
  // A combined matrix that cannot be inverted, such as one with a zero scale, ends here with null.
  if (!D3DXMatrixInverse(&inv, nullptr, &m)) return nullptr;
  D3DXVECTOR3 p = *v;
  if (vp) {
    // Inverse of the mapping in D3DXVec3Project: pixel x = 400 in an 800-wide viewport at 0 gives
    // 2 * 400 / 800 - 1 = 0.
    p.x = 2.0f * (p.x - float(vp->X)) / float(vp->Width) - 1.0f;
    p.y = 1.0f - 2.0f * (p.y - float(vp->Y)) / float(vp->Height);
    float range = vp->MaxZ - vp->MinZ;
    // If MinZ equals MaxZ the depth cannot be recovered, so 0, the near end, is used.
    p.z = range != 0 ? (p.z - vp->MinZ) / range : 0.0f;
  }
  // The division by w inside this call is what undoes the perspective divide.
  return D3DXVec3TransformCoord(out, &p, &inv);
}

float D3DXVec4Length(const D3DXVECTOR4* v) { return std::sqrt(D3DXVec4Dot(v, v)); }
float D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v) {
  float l = D3DXVec4Length(v);
  *out = l > 0 ? *v / l : D3DXVECTOR4(0, 0, 0, 0);
  return out;
}
D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b, float s) {
  *out = *a + (*b - *a) * s;
  return out;
}
// Each component is a dot product of v with one matrix column. Results collect in r because out
// may be v, and writing x early would corrupt the sums for y, z and w.
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  r.x = v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41;
  r.y = v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42;
  r.z = v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43;
  r.w = v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44;
  *out = r;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Matrices

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

// An exact test: a matrix that differs from the identity by a rounding error returns false.
bool D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  D3DXMATRIX id;
  D3DXMatrixIdentity(&id);
  return *m == id;
}

// Order matters: translating by x = 1 and then scaling by 2 leaves _41 = 2, while scaling first
// leaves _41 = 1.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  // The local result lets out be the same matrix as a or b, whose elements are read until the last
  // sum.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  // A separate matrix is needed for transposing in place, since writing one element would destroy
  // its mirror before it is read.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *out = r;
  return out;
}

// Cofactor expansion of a 4x4 matrix; inv receives the adjugate.
static float Adjugate(const float m[16], float inv[16]) {
  // Both arrays are row by row, element [row][column] at row * 4 + column. The cofactors are
  // stored transposed: inv[4], in row 1 column 0, belongs to m[1], in row 0 column 1. The two
  // arrays must not overlap, as m is read to the end.
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Determinant by expansion along the first row, reusing that row's cofactors, which the
  // transposed layout put in inv[0], [4], [8] and [12].
  return m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
}

// Computes the full adjugate and discards it, so a caller that also needs the inverse saves work
// by asking D3DXMatrixInverse for both.
float D3DXMatrixDeterminant(const D3DXMATRIX* m) {
  float inv[16];
  return Adjugate(&m->_11, inv);
}

// Divides the adjugate by the determinant. The determinant is reported even when the inversion
// fails.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
  float inv[16];
  float det = Adjugate(&m->_11, inv);
  if (determinant) *determinant = det;
  // Rejects exactly zero, infinite or NaN determinants. A nearly singular matrix still passes and
  // yields very large elements.
  if (det == 0.0f || !std::isfinite(det)) return nullptr;
  // For a uniform scale of 2 the determinant is 8 and inv[0] is 2 * 2 * 1 = 4, giving 4 / 8 = 0.5.
  for (float& f : inv) f /= det;
  *out = D3DXMATRIX(inv);
  return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  out->_41 = x, out->_42 = y, out->_43 = z;
  return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z) {
  *out = D3DXMATRIX(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1);
  return out;
}

// Angles are in radians. A positive angle turns y towards z: at 90 degrees (0,1,0) becomes the
// second row, (0,0,1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float a) {
  float c = std::cos(a), s = std::sin(a);
  *out = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return out;
}

// A positive angle turns z towards x, which puts the minus sign in the first row, unlike the X and
// Z versions.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float a) {
  float c = std::cos(a), s = std::sin(a);
  *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return out;
}

// A positive angle turns x towards y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float a) {
  float c = std::cos(a), s = std::sin(a);
  *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

// The axis need not be unit length, since the quaternion step normalizes it. A zero axis ends up
// as the identity matrix.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
  D3DXQUATERNION q;
  D3DXQuaternionRotationAxis(&q, axis, angle);
  return D3DXMatrixRotationQuaternion(out, &q);
}

// Expects a unit quaternion; another length would distort the result. For a quarter turn about z,
// (0, 0, 0.707, 0.707), _11 is 1 - 2 * 0.5 = 0 and _12 is 2 * 0.5 = 1, matching
// D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
  float x = q->x, y = q->y, z = q->z, w = q->w;
  *out = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,  //
                    2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,  //
                    2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,  //
                    0, 0, 0, 1);
  return out;
}

// Applies roll about z first, then pitch about x, then yaw about y, although the parameters are
// listed the other way round.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll) {
  D3DXMATRIX z, x, y;
  D3DXMatrixRotationZ(&z, roll);
  D3DXMatrixRotationX(&x, pitch);
  D3DXMatrixRotationY(&y, yaw);
  *out = z * x * y;
  return out;
}

// Builds a view matrix from the eye and a depth axis of arbitrary length. The camera axes go into
// the columns, which is the inverse of the camera's own rotation, and the negative dot products
// move the eye to the origin. up need not be perpendicular to the depth axis but must not be
// parallel to it, or the cross product vanishes.
static D3DXMATRIX* LookAt(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& zaxisIn, const D3DXVECTOR3* up) {
  D3DXVECTOR3 zaxis, xaxis, yaxis;
  D3DXVec3Normalize(&zaxis, &zaxisIn);
  D3DXVec3Cross(&xaxis, up, &zaxis);
  D3DXVec3Normalize(&xaxis, &xaxis);
  // Needs no normalizing: zaxis and xaxis are already perpendicular unit vectors.
  D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
  *out = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0, xaxis.y, yaxis.y, zaxis.y, 0, xaxis.z, yaxis.z, zaxis.z, 0,
                    -D3DXVec3Dot(&xaxis, &eye), -D3DXVec3Dot(&yaxis, &eye), -D3DXVec3Dot(&zaxis, &eye), 1);
  return out;
}

// The depth axis points from the target back to the eye, so what lies ahead has negative z.
D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  return LookAt(out, *eye, *eye - *at, up);
}

// The depth axis points from the eye to the target, so what lies ahead has positive z.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  return LookAt(out, *eye, *at - *eye, up);
}

// fovy is the full vertical angle in radians: 90 degrees gives ys = 1, and an aspect of 2 then
// gives xs = 0.5. The -1 makes w equal to -z, and after the divide z = -zn maps to depth 0 and z =
// -zf to 1. zn and zf must differ.
D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf) {
  float ys = 1.0f / std::tan(fovy / 2), xs = ys / aspect;
  *out = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return out;
}

// Here w equals +z. With zn = 1 and zf = 10, z = 1 gives 10/9 - 10/9 = 0, and z = 10 gives (100/9
// - 10/9) / 10 = 1.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf) {
  float ys = 1.0f / std::tan(fovy / 2), xs = ys / aspect;
  *out = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
  return out;
}

// w stays 1, so size does not shrink with distance. z from -zn to -zf maps to depth 0..1.
D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
  *out = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zn - zf), 0, 0, 0, zn / (zn - zf), 1);
  return out;
}

// Differs from the right-handed form in the sign of the z scale: here z from zn to zf maps to
// 0..1.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
  *out = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
  return out;
}

// Maps l..r and b..t to -1..1. With l = 0, r = 800, b = 600 and t = 0, x = 0 gives -1 and y = 0
// gives +1, so coordinates count from the top left corner like pixels.
D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
  *out = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zn - zf), 0, (l + r) / (l - r),
                    (t + b) / (b - t), zn / (zn - zf), 1);
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
  *out = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                    (t + b) / (b - t), zn / (zn - zf), 1);
  return out;
}

// Scales, then rotates, then translates, skipping a stage whose pointer is null. The scaling
// centre and scaling rotation matter only with scaling, and the rotation centre only with
// rotation.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation) {
  D3DXMATRIX m, t;
  D3DXMatrixIdentity(&m);
  D3DXVECTOR3 sc = scalingCenter ? *scalingCenter : D3DXVECTOR3(0, 0, 0);
  if (scaling) {
    D3DXMATRIX sr, srInv, s;
    if (scalingRotation) {
      D3DXMatrixRotationQuaternion(&sr, scalingRotation);
      D3DXMatrixTranspose(&srInv, &sr);  // a rotation's inverse
    } else {
      D3DXMatrixIdentity(&sr);
      D3DXMatrixIdentity(&srInv);
    }
    D3DXMatrixScaling(&s, scaling->x, scaling->y, scaling->z);
    D3DXMATRIX to, from;
    D3DXMatrixTranslation(&to, -sc.x, -sc.y, -sc.z);
    D3DXMatrixTranslation(&from, sc.x, sc.y, sc.z);
    // Moves the centre to the origin, turns the scaling axes onto x, y, z, scales, and undoes both
    // moves. With centre (1,0,0) and scale 2, the point (2,0,0) goes to (1,0,0), then (2,0,0),
    // then (3,0,0).
    m = to * srInv * s * sr * from;
  }
  if (rotation) {
    D3DXVECTOR3 rc = rotationCenter ? *rotationCenter : D3DXVECTOR3(0, 0, 0);
    D3DXMATRIX r;
    D3DXMatrixRotationQuaternion(&r, rotation);
    D3DXMATRIX to, from;
    D3DXMatrixTranslation(&to, -rc.x, -rc.y, -rc.z);
    D3DXMatrixTranslation(&from, rc.x, rc.y, rc.z);
    m = m * to * r * from;
  }
  // Comes last so that the offset is neither scaled nor rotated.
  if (translation) m = m * *D3DXMatrixTranslation(&t, translation->x, translation->y, translation->z);
  *out = m;
  return out;
}

// Lifts the 2D inputs into the xy plane, with both angles turning about z, and passes null on for
// each absent vector so the 3D version skips it. A zero angle simply becomes the identity
// quaternion.
D3DXMATRIX* D3DXMatrixTransformation2D(D3DXMATRIX* out, const D3DXVECTOR2* scalingCenter, float scalingRotation,
                                       const D3DXVECTOR2* scaling, const D3DXVECTOR2* rotationCenter, float rotation,
                                       const D3DXVECTOR2* translation) {
  D3DXVECTOR3 sc, s, rc, tr;
  D3DXQUATERNION sr, r;
  D3DXVECTOR3 zAxis(0, 0, 1);
  if (scalingCenter) sc = D3DXVECTOR3(scalingCenter->x, scalingCenter->y, 0);
  // The z scale is 1, since 0 would flatten the matrix and make it impossible to invert.
  if (scaling) s = D3DXVECTOR3(scaling->x, scaling->y, 1);
  if (rotationCenter) rc = D3DXVECTOR3(rotationCenter->x, rotationCenter->y, 0);
  if (translation) tr = D3DXVECTOR3(translation->x, translation->y, 0);
  D3DXQuaternionRotationAxis(&sr, &zAxis, scalingRotation);
  D3DXQuaternionRotationAxis(&r, &zAxis, rotation);
  return D3DXMatrixTransformation(out, scalingCenter ? &sc : nullptr, &sr, scaling ? &s : nullptr,
                                  rotationCenter ? &rc : nullptr, &r, translation ? &tr : nullptr);
}

D3DXMATRIX* D3DXMatrixAffineTransformation(D3DXMATRIX* out, float scaling, const D3DXVECTOR3* rotationCenter,
                                           const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation) {
  D3DXVECTOR3 s(scaling, scaling, scaling);
  return D3DXMatrixTransformation(out, nullptr, nullptr, &s, rotationCenter, rotation, translation);
}

// Reads back a matrix built as scale, then rotation, then translation. The lengths of the three
// rows are the scales, so they are never negative; sheared matrices do not fit this form.
HRESULT D3DXMatrixDecompose(D3DXVECTOR3* scale, D3DXQUATERNION* rotation, D3DXVECTOR3* translation,
                            const D3DXMATRIX* m) {
  D3DXVECTOR3 rows[3] = {{m->_11, m->_12, m->_13}, {m->_21, m->_22, m->_23}, {m->_31, m->_32, m->_33}};
  D3DXVECTOR3 s(D3DXVec3Length(&rows[0]), D3DXVec3Length(&rows[1]), D3DXVec3Length(&rows[2]));
  if (translation) *translation = D3DXVECTOR3(m->_41, m->_42, m->_43);
  if (scale) *scale = s;
  // A zero row leaves no direction to recover. By now translation and scale have been written, but
  // rotation has not.
  if (s.x == 0 || s.y == 0 || s.z == 0) return D3DERR_INVALIDCALL;
  // Dividing each row by its length leaves the pure rotation that D3DXQuaternionRotationMatrix
  // expects.
  D3DXMATRIX r(rows[0].x / s.x, rows[0].y / s.x, rows[0].z / s.x, 0, rows[1].x / s.y, rows[1].y / s.y, rows[1].z / s.y,
               0, rows[2].x / s.z, rows[2].y / s.z, rows[2].z / s.z, 0, 0, 0, 0, 1);
  if (rotation) D3DXQuaternionRotationMatrix(rotation, &r);
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Quaternions

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
  *out = D3DXQUATERNION(0, 0, 0, 1);
  return out;
}
float D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
float D3DXQuaternionLength(const D3DXQUATERNION* q) { return std::sqrt(D3DXQuaternionDot(q, q)); }
// A zero quaternion stays all zero; it does not become the identity (0, 0, 0, 1).
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  float l = D3DXQuaternionLength(q);
  *out = l > 0 ? *q * (1.0f / l) : D3DXQUATERNION(0, 0, 0, 0);
  return out;
}
D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  *out = D3DXQUATERNION(-q->x, -q->y, -q->z, q->w);
  return out;
}
// Dividing the conjugate by the squared length makes this work for non-unit quaternions too; for
// unit ones it equals the conjugate. A zero quaternion gives zero.
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  float n = D3DXQuaternionDot(q, q);
  D3DXQUATERNION c;
  D3DXQuaternionConjugate(&c, q);
  *out = n > 0 ? c * (1.0f / n) : D3DXQUATERNION(0, 0, 0, 0);
  return out;
}

D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2) {
  // The product q2 q1 in Hamilton's notation: rotation q1 first, then q2.
  const D3DXQUATERNION& a = *q2;
  const D3DXQUATERNION& b = *q1;
  // Built in a local because out may be q1 or q2, which a and b refer to.
  D3DXQUATERNION r(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                   a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  *out = r;
  return out;
}

// Uses half the angle: a quarter turn about z gives (0, 0, 0.707, 0.707). The axis is normalized
// first, so its length does not affect the angle.
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, axis);
  float s = std::sin(angle / 2);
  *out = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, std::cos(angle / 2));
  return out;
}

// Expects a pure rotation without scale. Each branch first finds one component from the diagonal,
// with s being four times it, and divides by s to get the rest. Choosing a large component keeps s
// away from zero.
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m) {
  float trace = m->_11 + m->_22 + m->_33;
  D3DXQUATERNION q;
  // The trace is 4w² - 1, so a positive trace means w is above one half. For the identity the
  // trace is 3, s is 4 and w is 1.
  if (trace > 0) {
    float s = std::sqrt(trace + 1.0f) * 2;
    q = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
  } else if (m->_11 > m->_22 && m->_11 > m->_33) {
    float s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2;
    q = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_13 + m->_31) / s, (m->_23 - m->_32) / s);
  } else if (m->_22 > m->_33) {
    float s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2;
    q = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
  } else {
    float s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2;
    q = D3DXQUATERNION((m->_13 + m->_31) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
  }
  *out = q;
  return out;
}

// Same order as the matrix version: roll, then pitch, then yaw.
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll) {
  D3DXQUATERNION qy, qx, qz;
  D3DXVECTOR3 ax(1, 0, 0), ay(0, 1, 0), az(0, 0, 1);
  D3DXQuaternionRotationAxis(&qz, &az, roll);
  D3DXQuaternionRotationAxis(&qx, &ax, pitch);
  D3DXQuaternionRotationAxis(&qy, &ay, yaw);
  *out = qz * qx * qy;
  return out;
}

// Blends two unit quaternions at constant angular speed, t = 0 giving a and t = 1 the rotation of
// b.
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b, float t) {
  float cosom = D3DXQuaternionDot(a, b);
  D3DXQUATERNION end = *b;
  // A quaternion and its negative describe the same rotation, so flipping the end when the dot
  // product is negative avoids the long arc.
  if (cosom < 0) {  // the shorter way round
    cosom = -cosom;
    end = -end;
  }
  float s0 = 1.0f - t, s1 = t;
  // For nearly equal inputs sinom approaches zero, so the plain linear weights stay in use.
  // Otherwise, with 45 degrees between the quaternions and t = 0.5, both weights are 0.383 / 0.707
  // = 0.541.
  if (1.0f - cosom > 1e-6f) {
    float omega = std::acos(std::min(cosom, 1.0f));
    float sinom = std::sin(omega);
    s0 = std::sin((1.0f - t) * omega) / sinom;
    s1 = std::sin(t * omega) / sinom;
  }
  *out = *a * s0 + end * s1;
  return out;
}

// The axis keeps the length sin(angle / 2) rather than 1, and is zero for the identity. Clamping w
// keeps acos from returning NaN when rounding pushes it just past 1. Either output may be null.
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle) {
  if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  if (angle) *angle = 2.0f * std::acos(std::clamp(q->w, -1.0f, 1.0f));
}

// ---------------------------------------------------------------------------------------------
// Planes and colours

D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal) {
  *out = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
  return out;
}

// The normal follows the order of the points: (0,0,0), (1,0,0), (0,1,0) give (0,0,1), and swapping
// the last two reverses it. Points on one line give an all-zero plane.
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* p1, const D3DXVECTOR3* p2, const D3DXVECTOR3* p3) {
  D3DXVECTOR3 e1 = *p2 - *p1, e2 = *p3 - *p1, n;
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(out, p1, &n);
}

// The length comes from a, b and c alone, but d is divided too, so the plane stays where it is.
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p) {
  float l = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
  *out = l > 0 ? D3DXPLANE(p->a / l, p->b / l, p->c / l, p->d / l) : D3DXPLANE(0, 0, 0, 0);
  return out;
}

float D3DXPlaneDot(const D3DXPLANE* p, const D3DXVECTOR4* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d * v->w; }
// Takes v as a point with w = 1. With a unit normal this is the signed distance from the plane,
// positive on the side the normal points to.
float D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d; }
// Takes v as a direction, so d plays no part.
float D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z; }

// Treats v1 and v2 as points on an endless line, so the hit may lie outside the segment. For the
// plane (0, 0, 1, -5) and a line from z = 0 to z = 10, denom is 10, t is 5 / 10 = 0.5 and the hit
// is at z = 5.
D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* v1,
                                    const D3DXVECTOR3* v2) {
  D3DXVECTOR3 dir = *v2 - *v1;
  float denom = D3DXPlaneDotNormal(p, &dir);
  // The line runs parallel to the plane or lies in it, so there is no single hit.
  if (denom == 0) return nullptr;
  float t = -D3DXPlaneDotCoord(p, v1) / denom;
  *out = *v1 + dir * t;
  return out;
}

// Multiplies by m as given. To move a plane along with points transformed by a matrix, the caller
// passes the inverse transpose of that matrix.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m) {
  D3DXVECTOR4 v(p->a, p->b, p->c, p->d), r;
  D3DXVec4Transform(&r, &v, m);
  *out = D3DXPLANE(r.x, r.y, r.z, r.w);
  return out;
}

// Alpha is blended like the other channels, and s is not clamped.
D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b, float s) {
  *out = *a + (*b - *a) * s;
  return out;
}

// Multiplies channel by channel, alpha included. Values above 1 survive here and are clamped when
// the colour is packed into a D3DCOLOR.
D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *out = D3DXCOLOR(a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a);
  return out;
}

}  // namespace platform
