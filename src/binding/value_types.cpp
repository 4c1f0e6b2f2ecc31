/*
 * Vector arithmetic on three floats, offered as methods and as free functions over the same
 * operations; Div and Normalize scale through Mul, and each length is the root of its Sq
 * counterpart.
 */
#include "binding/value_types.h"

#include <cmath>

namespace NamespaceGlobal {

void SqVector3::Mul(float s) {
  x *= s;
  y *= s;
  z *= s;
}

// One reciprocal scales all three components, so the last bit can differ from dividing each.
void SqVector3::Div(float s) { Mul(1.0f / s); }

void SqVector3::Set(const SqVector3& o) { *this = o; }

void SqVector3::Normalize() {
  float length = Length();
  // A zero vector stays zero, as 0 * (1 / 0) would give NaN; (3, 0, 4) has length 5 and becomes
  // about (0.6, 0, 0.8).
  if (length == 0.0f) {
    x = y = z = 0.0f;
    return;
  }
  Mul(1.0f / length);
}

float SqVector3::Length() const { return std::sqrt(LengthSq()); }
float SqVector3::LengthSq() const { return x * x + y * y + z * z; }
float SqVector3::LengthXY() const { return std::sqrt(LengthXYSq()); }
float SqVector3::LengthYZ() const { return std::sqrt(LengthYZSq()); }
float SqVector3::LengthZX() const { return std::sqrt(LengthZXSq()); }
float SqVector3::LengthXYSq() const { return x * x + y * y; }
float SqVector3::LengthYZSq() const { return y * y + z * z; }
float SqVector3::LengthZXSq() const { return z * z + x * x; }

}  // namespace NamespaceGlobal

using NamespaceGlobal::SqVector3;

// Vec3Set and Vec3Normalize write through their non-const reference; the others return a new
// value.
void Vec3Set(SqVector3& dst, const SqVector3& src) { dst = src; }
SqVector3 Vec3Get(const SqVector3& v) { return v; }
SqVector3 Vec3Add(const SqVector3& a, const SqVector3& b) { return a._add(b); }
SqVector3 Vec3Sub(const SqVector3& a, const SqVector3& b) { return a._sub(b); }
void Vec3Normalize(SqVector3& v) { v.Normalize(); }
float Vec3Length(const SqVector3& v) { return v.Length(); }
float Vec3LengthSq(const SqVector3& v) { return v.LengthSq(); }
float Vec3LengthXY(const SqVector3& v) { return v.LengthXY(); }
float Vec3LengthXYSq(const SqVector3& v) { return v.LengthXYSq(); }
