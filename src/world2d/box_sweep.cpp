#include "world2d/box_sweep.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "world2d/box_contact.h"

namespace {

// Boxes this close on their separating axis are taken to touch: their closest points are
// too near for a direction between them to mean anything.
constexpr btScalar kTouching = btScalar(1e-4);
// The library's cast stops once the boxes are within this of each other.
constexpr btScalar kCastTolerance = btScalar(0.001);
// Axes this close to parallel are taken for one.
constexpr btScalar kParallel = btScalar(1e-6);

// Half the extent of a box along a unit axis.
btScalar Radius(const SweepBox& box, const btVector3& u) {
  return box.half[0] * std::fabs(box.axis[0].dot(u)) + box.half[1] * std::fabs(box.axis[1].dot(u)) +
         box.halfZ * std::fabs(u.z());
}

// The point of the hit on the resting box, the moving box's centre being at `at`: the boxes
// lie on the axes, so the normal is an axis of both and the point is the middle of the
// stretch of the resting box's face that the moving box covers.
void ContactPoint(const SweepBox& moving, const btVector3& at, const SweepBox& resting, BoxSweepHit& hit) {
  const btVector3& normal = hit.normal;
  const btScalar zLo = std::max(at.z() - moving.halfZ, resting.centre.z() - resting.halfZ);
  const btScalar zHi = std::min(at.z() + moving.halfZ, resting.centre.z() + resting.halfZ);
  const btVector3 tangent(-normal.y(), normal.x(), 0);
  const btScalar d = (at - resting.centre).dot(tangent);
  const btScalar reach = Radius(resting, tangent);
  const btScalar lo = std::max(-reach, d - Radius(moving, tangent));
  const btScalar hi = std::min(reach, d + Radius(moving, tangent));
  btVector3 point = resting.centre + normal * Radius(resting, normal) + tangent * ((lo + hi) / 2);
  point.setZ((zLo + zHi) / 2);
  hit.point = point;
  hit.spread = std::max(btScalar(0), (hi - lo) / 2);
}

// The moments of a move at which the boxes are within some reach of each other on every axis.
struct Window {
  btScalar enter = -BT_LARGE_FLOAT, leave = BT_LARGE_FLOAT;
  btVector3 normal{0, 0, 0};  // of the axis entered last, from the resting box to the moving one
  bool never = false;
  // Along u the centres, c apart and coming m closer per move, are within `reach` while
  // |c + t m| <= reach.
  void Narrow(const btVector3& u, btScalar c, btScalar m, btScalar reach) {
    if (m == 0) {
      never = never || std::fabs(c) > reach;
      return;
    }
    btScalar t0 = (-reach - c) / m, t1 = (reach - c) / m;
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > enter) {
      enter = t0;
      normal = m > 0 ? -u : u;
    }
    leave = std::min(leave, t1);
  }
  bool Meets() const { return !never && enter <= leave && enter <= 1 && leave >= 0; }
};

// The corners of a box in the plane, at `at`.
void Corners(const SweepBox& box, const btVector3& at, btVector3 (&out)[4]) {
  const btVector3 x = box.axis[0] * box.half[0], y = box.axis[1] * box.half[1];
  out[0] = at + x + y;
  out[1] = at - x + y;
  out[2] = at - x - y;
  out[3] = at + x - y;
}

// The point of segment [a, b] closest to p.
btVector3 Closest(const btVector3& p, const btVector3& a, const btVector3& b) {
  const btVector3 ab = b - a;
  const btScalar length2 = ab.length2();
  const btScalar t = length2 > 0 ? std::clamp((p - a).dot(ab) / length2, btScalar(0), btScalar(1)) : 0;
  return a + ab * t;
}

// The distance in the plane of two boxes that do not overlap there (the moving one at `at`).
// The unit normal from the resting box towards the moving one goes to hit.normal; where it is
// a coordinate axis (faces across a gap) hit.spread is set to -1 for the caller to find the
// stretch of face, otherwise the closest point of the resting box goes to hit.point.
btScalar Apart(const SweepBox& moving, const btVector3& at, const SweepBox& resting, BoxSweepHit& hit) {
  btVector3 a[4], b[4];
  Corners(moving, btVector3(at.x(), at.y(), 0), a);
  Corners(resting, btVector3(resting.centre.x(), resting.centre.y(), 0), b);
  btScalar best = BT_LARGE_FLOAT;
  btVector3 pa = a[0], pb = b[0];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const btVector3 onB = Closest(a[i], b[j], b[(j + 1) % 4]);
      if (a[i].distance2(onB) < best) best = a[i].distance2(onB), pa = a[i], pb = onB;
      const btVector3 onA = Closest(b[i], a[j], a[(j + 1) % 4]);
      if (b[i].distance2(onA) < best) best = b[i].distance2(onA), pa = onA, pb = b[i];
    }
  const btScalar distance = std::sqrt(best);
  if (distance == 0) {
    hit.spread = -1;
    return 0;
  }
  const btVector3 normal = (pa - pb) / distance;
  for (int k = 0; k < 2; ++k)
    if (std::fabs(normal[k]) >= 1 - kParallel) {
      hit.normal = btVector3(0, 0, 0);
      hit.normal[k] = normal[k] > 0 ? 1 : -1;
      hit.spread = -1;
      return distance;
    }
  hit.normal = normal;
  const btScalar zLo = std::max(at.z() - moving.halfZ, resting.centre.z() - resting.halfZ);
  const btScalar zHi = std::min(at.z() + moving.halfZ, resting.centre.z() + resting.halfZ);
  hit.point = btVector3(pb.x(), pb.y(), (zLo + zHi) / 2);
  hit.spread = 0;
  return distance;
}

}  // namespace

bool MakeSweepBox(const btCollisionShape* shape, const btTransform& transform, SweepBox& out) {
  btVector3 half;
  if (!BoxHalfExtents(shape, half)) return false;
  const btMatrix3x3& basis = transform.getBasis();
  // Unturned only: the basis exactly the identity. Boxes turned by any angle, half turns and
  // mirrors included (their bases carry rounding), get normals from the library that lean
  // by its solver's error, which decides whether a box sliding along them hits.
  if (!(basis == btMatrix3x3::getIdentity())) return false;
  out.centre = transform.getOrigin();
  out.axis[0] = btVector3(1, 0, 0);
  out.axis[1] = btVector3(0, 1, 0);
  out.half[0] = half.x();
  out.half[1] = half.y();
  out.halfZ = half.z();
  return true;
}

// The two boxes share their z axis, so the axes that can separate them are their four axes in
// the plane and z (the cross products of their edges give these again). Along each axis the
// overlap is the sum of the two radii less the distance of the centres, which changes
// linearly with the move: the boxes touch from the first moment at which no axis separates
// them, and the axis that separated them last is the normal.
BoxSweep SweepBoxes(const SweepBox& moving, const btVector3& move, const SweepBox& resting, BoxSweepHit& hit) {
  if (move.length2() == 0) return BoxSweep::kMiss;
  const btVector3 axes[5] = {moving.axis[0], moving.axis[1], resting.axis[0], resting.axis[1], btVector3(0, 0, 1)};
  const btVector3 between = moving.centre - resting.centre;
  btScalar least = BT_LARGE_FLOAT;
  btVector3 leastNormal(0, 0, 0);
  // The moments of touching and of coming within the cast's tolerance.
  Window touch, near;
  for (const btVector3& u : axes) {
    const btScalar reach = Radius(moving, u) + Radius(resting, u);
    const btScalar c = between.dot(u), m = move.dot(u);
    if (reach - std::fabs(c) < least) {
      least = reach - std::fabs(c);
      leastNormal = c < 0 ? -u : u;
    }
    touch.Narrow(u, c, m, reach);
    near.Narrow(u, c, m, reach + kCastTolerance);
  }
  if (least >= -kCastTolerance) {
    // As close as the cast goes at the start: a hit at once if the move leads further in.
    if (least > 0) return BoxSweep::kAskLibrary;
    hit.normal = leastNormal;
    const bool touching = least >= -kTouching;
    if (touching || Apart(moving, moving.centre, resting, hit) <= kCastTolerance) {
      // Relative to the moving box the resting one comes at it by -move.
      if ((-move).dot(hit.normal) <= SIMD_EPSILON) return BoxSweep::kMiss;
      hit.fraction = 0;
      if (touching || hit.spread < 0) ContactPoint(moving, moving.centre, resting, hit);
      return BoxSweep::kHit;
    }
  }
  if (!near.Meets()) return BoxSweep::kMiss;
  const bool touches = touch.Meets();
  hit.fraction = std::max(touches ? touch.enter : near.enter, btScalar(0));
  hit.normal = touches ? touch.normal : near.normal;
  const btVector3 at = moving.centre + move * hit.fraction;
  // Stopped short of touching: the normal joins the closest points.
  if (!touches && Apart(moving, at, resting, hit) > 0 && hit.spread == 0) return BoxSweep::kHit;
  ContactPoint(moving, at, resting, hit);
  return BoxSweep::kHit;
}
