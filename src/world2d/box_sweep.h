#pragma once
// The sweep of one box against another at rest, worked out in closed form for the boxes of
// the 2D world that are not turned (box and box-2D shapes), with the answers the physics
// library's convex cast gives to the world's sweep: the cast stops once the boxes are within
// a thousandth of a unit of each other, and boxes that start that close hit at once when the
// move leads further in and not at all otherwise.
#include <btBulletCollisionCommon.h>

// A box as the sweep takes it: its centre, its two axes in the screen plane with their half
// extents, and its half extent along z (its third axis is the z axis, either way).
struct SweepBox {
  btVector3 centre;
  btVector3 axis[2];
  btScalar half[2];
  btScalar halfZ;
};

// The box of a box or box-2D shape placed by `transform`; false for every other shape and for
// turned boxes (mirrored and half-turned ones included, whose bases carry rounding), whose
// sweeps are the library's: its normals there lean by the error of its distance solver (up
// to a few hundredths), which decides whether a box sliding along them stops.
bool MakeSweepBox(const btCollisionShape* shape, const btTransform& transform, SweepBox& out);

struct BoxSweepHit {
  btScalar fraction = 1;  // of the move, where the boxes touch
  btVector3 normal;       // unit, from the box at rest towards the moving one
  // On the resting box's surface: the middle of the stretch of its face that the moving box
  // lies against, or the closest point of a corner (`spread` 0).
  btVector3 point;
  btScalar spread = 0;  // half the length of that stretch of face
};

enum class BoxSweep {
  kMiss,
  kHit,
  // Left to the library: boxes that start overlapping, whose normal its penetration solver
  // finds only roughly (often leaning towards z), so that it alone decides whether they hit.
  kAskLibrary,
};

// Sweeps `moving` by `move` against `resting`. A move of zero length meets nothing.
BoxSweep SweepBoxes(const SweepBox& moving, const btVector3& move, const SweepBox& resting, BoxSweepHit& hit);
