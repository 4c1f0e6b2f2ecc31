#include "world2d/box_contact.h"

#include <BulletCollision/CollisionShapes/btBox2dShape.h>

#include <cmath>

namespace {

// Axes of edge pairs this close to parallel are passed over: the face axes cover them.
constexpr btScalar kParallelSquared = btScalar(1e-6);
// An edge axis is taken only when it is clearly shallower than the best face axis, so that
// boxes lying face to face keep a face normal.
constexpr btScalar kEdgeBias = btScalar(1e-4);

// Radius of a box (basis columns, half extents) projected onto a unit axis, the axis being
// column `k` of one of the two boxes' bases.
//
// When both bases are on the coordinate axes (see OnAxes: diagonal, each entry ±1), every
// such axis is ±e_k: of the three terms, two are |h·(±0)| = +0 and one is |h_k·(±1)|, so the
// sum is exactly |h_k|, which `onAxes` takes without working out the projections.
template <bool onAxes>
btScalar Radius(const btMatrix3x3& basis, const btVector3& half, const btVector3& axis, int k) {
  if constexpr (onAxes) {
    return std::fabs(half[k]);
  } else {
    return std::fabs(half.x() * basis.getColumn(0).dot(axis)) + std::fabs(half.y() * basis.getColumn(1).dot(axis)) +
           std::fabs(half.z() * basis.getColumn(2).dot(axis));
  }
}

// The middle of the touching region on a face of box F (centre, basis, half extents, face axis
// k on side `side`) that box O overlaps: on F's other two axes, the middle of the overlap of
// their extents.
template <bool onAxes>
btVector3 FaceMiddle(const btVector3& centreF, const btMatrix3x3& basisF, const btVector3& halfF, int k,
                     btScalar side, const btVector3& centreO, const btMatrix3x3& basisO, const btVector3& halfO) {
  btVector3 point = centreF + basisF.getColumn(k) * (side * halfF[k]);
  for (int j = 0; j < 3; ++j) {
    if (j == k) continue;
    const btVector3 axis = basisF.getColumn(j);
    const btScalar d = (centreO - centreF).dot(axis), r = Radius<onAxes>(basisO, halfO, axis, j);
    const btScalar lo = std::max(-halfF[j], d - r), hi = std::min(halfF[j], d + r);
    point += axis * ((lo + hi) / 2);
  }
  return point;
}

// Whether the columns of the basis are the unit coordinate axes, each either way (the
// diagonal exactly ±1, the rest exactly 0): the boxes of unturned actors and map chips,
// mirrored or not.
bool OnAxes(const btMatrix3x3& basis) {
  // All nine tests at once, without a branch for each.
  const btScalar one = 1, zero = 0;
  return bool((std::fabs(basis[0][0]) == one) & (std::fabs(basis[1][1]) == one) & (std::fabs(basis[2][2]) == one) &
              (basis[0][1] == zero) & (basis[0][2] == zero) & (basis[1][0] == zero) & (basis[1][2] == zero) &
              (basis[2][0] == zero) & (basis[2][1] == zero));
}

}  // namespace

bool BoxHalfExtents(const btCollisionShape* shape, btVector3& half) {
  if (!shape) return false;
  const int type = shape->getShapeType();
  if (type != BOX_SHAPE_PROXYTYPE && type != BOX_2D_SHAPE_PROXYTYPE) return false;
  // Both keep their scaled half extents as the implicit dimensions; the margin is read
  // without the shapes' virtual calls (it is the same value).
  const auto* box = static_cast<const btConvexInternalShape*>(shape);
  const btScalar margin = box->getMarginNV();
  half = box->getImplicitShapeDimensions() + btVector3(margin, margin, margin);
  return true;
}

namespace {

// The contact of two boxes; `onAxes` when both bases are on the coordinate axes.
template <bool onAxes>
bool BoxContactOf(const btTransform& a, const btVector3& halfA, const btTransform& b, const btVector3& halfB,
                  BoxContactResult& out) {
  const btMatrix3x3& basisA = a.getBasis();
  const btMatrix3x3& basisB = b.getBasis();
  const btVector3 between = b.getOrigin() - a.getOrigin();
  btScalar best = BT_LARGE_FLOAT;
  btVector3 bestAxis(0, 0, 0);
  int bestKind = -1;  // 0..2 a face of A, 3..5 a face of B, 6 an edge pair

  // The axis is column k of A's or B's basis (of no basis for an edge pair's axis).
  auto test = [&](const btVector3& axis, int kind, int k) {
    const btScalar d = between.dot(axis);
    const btScalar overlap =
        Radius<onAxes>(basisA, halfA, axis, k) + Radius<onAxes>(basisB, halfB, axis, k) - std::fabs(d);
    if (overlap < 0) return false;
    const btScalar score = kind == 6 ? overlap + kEdgeBias : overlap;
    if (score < best) {
      best = score;
      bestAxis = d > 0 ? -axis : axis;  // from B towards A
      bestKind = kind;
    }
    return true;
  };
  for (int i = 0; i < 3; ++i)
    if (!test(basisA.getColumn(i), i, i)) return false;
  for (int i = 0; i < 3; ++i)
    if (!test(basisB.getColumn(i), 3 + i, i)) return false;
  // Of two boxes on the coordinate axes every edge pair's axis is a face axis again, with the
  // same overlap: it can neither separate them nor, biased, be the shallowest.
  if constexpr (!onAxes)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        btVector3 axis = basisA.getColumn(i).cross(basisB.getColumn(j));
        if (axis.length2() < kParallelSquared) continue;
        if (!test(axis.normalized(), 6, 0)) return false;
      }

  out.normalOnB = bestAxis;
  out.depth = bestKind == 6 ? best - kEdgeBias : best;
  if (bestKind >= 3 && bestKind < 6) {
    // A face of B: the normal leaves B through the face on its side.
    const int k = bestKind - 3;
    const btScalar side = basisB.getColumn(k).dot(bestAxis) > 0 ? 1 : -1;
    out.pointOnB = FaceMiddle<onAxes>(b.getOrigin(), basisB, halfB, k, side, a.getOrigin(), basisA, halfA);
  } else if (bestKind >= 0 && bestKind < 3) {
    // A face of A, facing B: the point on A moved out along the normal onto B.
    const int k = bestKind;
    const btScalar side = basisA.getColumn(k).dot(bestAxis) > 0 ? -1 : 1;
    out.pointOnB = FaceMiddle<onAxes>(a.getOrigin(), basisA, halfA, k, side, b.getOrigin(), basisB, halfB) +
                   bestAxis * out.depth;
  } else {
    // Two edges: B's outermost feature towards A (its middle where several are outermost).
    btVector3 point = b.getOrigin();
    for (int i = 0; i < 3; ++i) {
      const btScalar along = basisB.getColumn(i).dot(bestAxis);
      if (std::fabs(along) > SIMD_EPSILON) point += basisB.getColumn(i) * (along > 0 ? halfB[i] : -halfB[i]);
    }
    out.pointOnB = point;
  }
  return true;
}

}  // namespace

bool BoxContact(const btTransform& a, const btVector3& halfA, const btTransform& b, const btVector3& halfB,
                BoxContactResult& out) {
  // Boxes of unturned actors and map chips, the most of them, take the shorter way.
  if (OnAxes(a.getBasis()) && OnAxes(b.getBasis())) return BoxContactOf<true>(a, halfA, b, halfB, out);
  return BoxContactOf<false>(a, halfA, b, halfB, out);
}
