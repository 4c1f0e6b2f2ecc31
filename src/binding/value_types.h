#pragma once
// The value types that scripts and engine share: Vector3 (pooled), HitResultInfo and LightData,
// the Vec3 root natives, and instances made of them for the worlds' callbacks.
#include <cstdint>

#include "binding/sqrat_object.h"
#include "binding/sqrat_types.h"

namespace NamespaceGlobal {

struct SqVector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  SqVector3 _add(const SqVector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  SqVector3 _sub(const SqVector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  void Mul(float s);
  void Div(float s);
  void Set(const SqVector3& o);
  void Normalize();
  float Length() const;
  float LengthSq() const;
  float LengthXY() const;
  float LengthYZ() const;
  float LengthZX() const;
  float LengthXYSq() const;
  float LengthYZSq() const;
  float LengthZXSq() const;
};

// One hit reported to scripts by the worlds' collision callbacks: a position and the index of
// what was hit (script class "HitResultInfo", derived from "Vector3"; 16 bytes).
struct HitResultInfo : SqVector3 {
  int32_t index = 0;
};

}  // namespace NamespaceGlobal

struct LightData {
  uint8_t kind = 255;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  int32_t reserved = 0;
  float xDir = 0.0f, yDir = 0.0f, zDir = 0.0f;
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
  float radius = 0.0f;
  float angle = 0.0f;
};

void Vec3Set(NamespaceGlobal::SqVector3& dst, const NamespaceGlobal::SqVector3& src);
NamespaceGlobal::SqVector3 Vec3Get(const NamespaceGlobal::SqVector3& v);
NamespaceGlobal::SqVector3 Vec3Add(const NamespaceGlobal::SqVector3& a, const NamespaceGlobal::SqVector3& b);
NamespaceGlobal::SqVector3 Vec3Sub(const NamespaceGlobal::SqVector3& a, const NamespaceGlobal::SqVector3& b);
void Vec3Normalize(NamespaceGlobal::SqVector3& v);
float Vec3Length(const NamespaceGlobal::SqVector3& v);
float Vec3LengthSq(const NamespaceGlobal::SqVector3& v);
float Vec3LengthXY(const NamespaceGlobal::SqVector3& v);
float Vec3LengthXYSq(const NamespaceGlobal::SqVector3& v);

// A new "Vector3" instance holding its own copy of the point (null before the class is bound).
inline Sqrat::Object NewVector3(HSQUIRRELVM vm, float x, float y, float z) {
  return Sqrat::detail::NewCopy(vm, NamespaceGlobal::SqVector3{x, y, z});
}

// A new "HitResultInfo" instance holding its own copy of the hit (null before the class is
// bound). Both worlds hand their hits to scripts this way.
inline Sqrat::Object NewHitResultInfo(HSQUIRRELVM vm, const NamespaceGlobal::HitResultInfo& hit) {
  return Sqrat::detail::NewCopy(vm, hit);
}
