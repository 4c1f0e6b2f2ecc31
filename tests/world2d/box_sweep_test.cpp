// The closed-form box sweep against the physics library's convex cast: a table of the cases
// that matter and a few thousand random box pairs and moves, then whole-world sweeps through
// the actor's callback (grid lookup, masks, own boxes, one-way platforms, front-only) both ways.
#include <gtest/gtest.h>

#include <BulletCollision/CollisionShapes/btBox2dShape.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "world2d/box_sweep.h"
#include "world2d/collision_callbacks_2d.h"
#include "world2d/collision_world_2d.h"

namespace {

constexpr float kUnits = 0.01f;  // the agreement asked for, in units of the screen plane

// A box of the plane: centre, half extents, turn about z in degrees, mirrored as map chips
// are (a half turn about x). Moving boxes are box-2D shapes as actor bodies are (half z 1),
// resting ones boxes as map chips are (half z 10, centre 1 off the plane) or box-2D shapes.
struct Plane {
  float x, y, halfX, halfY, degrees = 0;
  bool mirrored = false;
};

btTransform Placed(const Plane& p, float z) {
  btQuaternion turn(btVector3(0, 0, 1), p.degrees * SIMD_PI / 180);
  btQuaternion mirror;
  mirror.setEuler(p.mirrored ? SIMD_PI : 0, 0, 0);
  const btMatrix3x3 basis(turn * mirror);
  return btTransform(basis, btVector3(p.x, p.y, 0) + basis * btVector3(0, 0, z));
}

struct Shapes {
  btBox2dShape moving{btVector3(1, 1, 1)};
  btBoxShape chip{btVector3(1, 1, 1)};
  btBox2dShape actor{btVector3(1, 1, 1)};
  Shapes() {
    moving.setMargin(0);
    chip.setMargin(0);
    actor.setMargin(0);
  }
};

struct Answer {
  bool asked = false;  // ours left it to the library
  bool hit = false;
  float fraction = 1;
  btVector3 normal{0, 0, 0}, point{0, 0, 0};
  float spread = 0;
};

// Both answers for box a moved by `move` against b (a chip or an actor box).
void Both(Shapes& s, const Plane& a, const btVector3& move, const Plane& b, bool chip, Answer& library,
          Answer& ours) {
  s.moving.setLocalScaling(btVector3(a.halfX, a.halfY, 1));
  btConvexShape* other = chip ? static_cast<btConvexShape*>(&s.chip) : &s.actor;
  other->setLocalScaling(btVector3(b.halfX, b.halfY, chip ? 10 : 1));
  const btTransform from = Placed(a, 0), at = Placed(b, chip ? 1 : 0);
  btTransform to = from;
  to.setOrigin(from.getOrigin() + move);
  btCollisionObject object;
  object.setCollisionShape(other);
  object.setWorldTransform(at);
  btCollisionWorld::ClosestConvexResultCallback callback(from.getOrigin(), to.getOrigin());
  btCollisionWorld::objectQuerySingle(&s.moving, from, to, &object, other, at, callback, 0);
  library = {};
  library.hit = callback.hasHit();
  library.fraction = float(callback.m_closestHitFraction);
  library.normal = callback.m_hitNormalWorld;
  library.point = callback.m_hitPointWorld;
  SweepBox sa, sb;
  BoxSweepHit hit;
  const BoxSweep answer = MakeSweepBox(&s.moving, from, sa) && MakeSweepBox(other, at, sb)
                              ? SweepBoxes(sa, move, sb, hit)
                              : BoxSweep::kAskLibrary;
  ours = {};
  ours.asked = answer == BoxSweep::kAskLibrary;
  if (answer != BoxSweep::kHit) return;
  ours.hit = true;
  ours.fraction = float(hit.fraction);
  ours.normal = hit.normal;
  ours.point = hit.point;
  ours.spread = float(hit.spread);
}

// Whether the library's hit point lies on ours: within kUnits of the stretch of face ours
// names in the plane (its point ± spread along the face), and inside both boxes' z extents.
bool SamePoint(const Answer& library, const Answer& ours) {
  const btVector3 tangent(-ours.normal.y(), ours.normal.x(), 0);
  const btVector3 d = library.point - ours.point;
  const float along = std::max(0.0f, std::fabs(float(d.dot(tangent))) - ours.spread);
  const float across = std::fabs(float(d.dot(ours.normal)));
  return std::hypot(along, across) <= kUnits && std::fabs(d.z()) <= 1.0f + kUnits;
}

std::string Describe(const Answer& a) {
  char text[160];
  std::snprintf(text, sizeof text, "%s f=%.5f n=(%.4f %.4f %.4f) p=(%.4f %.4f %.4f)", a.hit ? "hit" : "miss",
                a.fraction, a.normal.x(), a.normal.y(), a.normal.z(), a.point.x(), a.point.y(), a.point.z());
  return text;
}

TEST(BoxSweepTest, MatchesTheLibraryOnTheCasesThatMatter) {
  Shapes shapes;
  struct Case {
    const char* what;
    Plane a;
    btVector3 move;
    Plane b;
    bool chip;
    bool hit;
    bool asked = false;
    float normalTolerance = kUnits;
  };
  const Case cases[] = {
      {"falling onto a floor", {100, 40, 8, 8}, {0, 100, 0}, {400, 110, 400, 10}, true, true},
      {"walking into a wall", {100, 52, 8, 8}, {12, 0, 0}, {120, 100, 5, 50}, true, true},
      {"a move that stops short", {100, 52, 8, 8}, {4, 0, 0}, {120, 100, 5, 50}, true, false},
      {"passing by a corner", {100, 30, 8, 8}, {40, 0, 0}, {130, 50, 5, 10}, true, false},
      {"a corner met on its top face", {100, 30, 8, 8}, {30, 8, 0}, {130, 50, 5, 10}, true, true},
      {"a corner met on its side", {100, 40, 8, 8}, {30, 4, 0}, {130, 50, 5, 10}, true, true},
      {"touching at the start, moving in", {100, 92, 8, 8}, {0, 3, 0}, {400, 110, 400, 10}, true, true},
      {"touching at the start, moving away", {100, 92, 8, 8}, {0, -3, 0}, {400, 110, 400, 10}, true, false},
      {"sliding along the floor it touches", {100, 92, 8, 8}, {20, 0, 0}, {400, 110, 400, 10}, true, false},
      {"sliding along a wall into the floor", {107, 80, 8, 8}, {0, 20, 0}, {120, 100, 5, 50}, true, false},
      {"the seam of the next chip, just above", {100, 41.9995f, 8, 8}, {3, 0, 0}, {116.0008f, 100, 8, 50}, true,
       true},
      // Within the cast's thousandth of a unit of the next chip's corner counts as touching it.
      {"the next chip's top, level with it", {100, 42, 8, 8}, {3, 0, 0}, {116.0008f, 100, 8, 50}, true, true},
      {"the next chip's top, a little below", {100, 41.99f, 8, 8}, {3, 0, 0}, {116.0008f, 100, 8, 50}, true,
       false},
      // Turned boxes are the library's, half turns and mirrors too (their bases carry rounding):
      // its normals there lean by its solver's error.
      {"a body and a chip turned a half are the library's", {100, 40, 8, 6, 180}, {5, 100, 0},
       {100, 110, 40, 10, 180}, true, true, true},
      // Where boxes turned by a quarter touch, the library's normal may be either axis.
      {"a body turned a quarter is the library's", {60, 100, 8, 6, 90}, {80, 10, 0}, {100, 100, 60, 10}, true,
       false, true},
      {"a wall turned a quarter is the library's", {60, 100, 8, 6}, {80, 10, 0}, {100, 100, 60, 10, 270}, true,
       true, true},
      {"a mirrored chip is the library's", {100, 40, 8, 8}, {0, 100, 0}, {100, 110, 40, 10, 0, true}, true, true,
       true},
      {"a floor turned 30 degrees is the library's", {100, 20, 8, 8}, {0, 80, 0}, {100, 100, 60, 10, 30}, true,
       true, true},
      {"a body and a floor turned alike are the library's", {100, 20, 8, 8, 30}, {0, 80, 0},
       {100, 100, 60, 10, 30}, true, true, true},
      {"a body turned 10 degrees is the library's", {60, 60, 6, 9, 10}, {10, 80, 0}, {100, 100, 60, 10}, true,
       true, true},
      {"another actor's box", {100, 100, 8, 8}, {30, 0, 0}, {130, 104, 8, 8}, false, true},
      // Overlapping by more than their z extent, the library's penetration normal leans off z.
      {"an actor box overlapping deeply is the library's", {100, 100, 8, 8}, {3, 0, 0}, {104, 100, 8, 8}, false,
       true, true},
      {"overlapping a little is the library's", {100, 100, 8, 8}, {3, 0, 0}, {115.5f, 100, 8, 8}, false, true,
       true},
      {"overlapping a floor a little is the library's", {100, 92.5f, 8, 8}, {20, 0, 0}, {400, 110, 400, 10}, true,
       false, true},
      {"a zero-length move", {100, 92, 8, 8}, {0, 0, 0}, {400, 110, 400, 10}, true, false},
      {"a zero-length move inside", {100, 100, 8, 8}, {0, 0, 0}, {105, 100, 8, 8}, false, false},
      // The library's normal across so small a gap leans by about a hundredth.
      {"faces across a gap within the cast's tolerance", {100, 91.9995f, 8, 8}, {0, 3, 0}, {400, 110, 400, 10},
       true, true, false, 0.02f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer library, ours;
    Both(shapes, c.a, c.move, c.b, c.chip, library, ours);
    EXPECT_EQ(library.hit, c.hit) << Describe(library);
    EXPECT_EQ(ours.asked, c.asked);
    if (ours.asked) continue;
    ASSERT_EQ(ours.hit, library.hit) << "library " << Describe(library) << "\nours    " << Describe(ours);
    if (!ours.hit) continue;
    EXPECT_NEAR(ours.fraction * c.move.length(), library.fraction * c.move.length(), kUnits);
    EXPECT_LE((ours.normal - library.normal).length(), c.normalTolerance)
        << "library " << Describe(library) << "\nours    " << Describe(ours);
    EXPECT_TRUE(SamePoint(library, ours)) << "library " << Describe(library) << "\nours    " << Describe(ours);
  }
}

// The gap between two unturned boxes along x (k 0) or y (k 1), a's centre at `at`.
float Gap(const Plane& a, const btVector3& at, const Plane& b, int k) {
  const float reach = k == 0 ? a.halfX + b.halfX : a.halfY + b.halfY;
  return std::fabs(float(at[k]) - (k == 0 ? b.x : b.y)) - reach;
}

// Random unturned pairs and moves: boxes near enough to meet but not overlapping (overlapping
// starts are the library's), moving along an axis, slanting or not at all, a fifth of them
// starting in touch. Where the answers differ it must be where the library's own tolerance
// decides: its normal where its cast stops with the boxes exactly in touch (its penetration
// solver on a contact of no depth gives any direction, z among them), now and then a contact
// of no depth it misses or walks past to stop later with such a normal, and boxes that start
// within its thousandth of a unit of each other moving along that gap (its distance solver
// decides whether they touch).
TEST(BoxSweepTest, RandomPairsAgreeWithTheLibrary) {
  Shapes shapes;
  std::mt19937 random(18);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  auto chance = [&](float p) { return uniform(0, 1) < p; };
  int compared = 0, hits = 0, stopNormal = 0, grazing = 0, lost = 0;
  while (compared < 4000) {
    const Plane b{uniform(-50, 50), uniform(-50, 50), uniform(2, 40), uniform(2, 40)};
    Plane a{uniform(-90, 90), uniform(-90, 90), uniform(2, 20), uniform(2, 20)};
    if (chance(0.2f)) {
      // In touch at the start: a's side laid against one of b's.
      if (chance(0.5f)) a.y = b.y + (chance(0.5f) ? 1 : -1) * (a.halfY + b.halfY);
      else a.x = b.x + (chance(0.5f) ? 1 : -1) * (a.halfX + b.halfX);
    }
    const btVector3 start(a.x, a.y, 0);
    if (Gap(a, start, b, 0) < 0 && Gap(a, start, b, 1) < 0) continue;
    btVector3 move(uniform(-80, 80), uniform(-80, 80), 0);
    const float kind = uniform(0, 1);
    if (kind < 0.3f) move.setY(0);
    else if (kind < 0.5f) move.setX(0);
    else if (kind < 0.55f) move = btVector3(0, 0, 0);
    const bool chip = chance(0.5f);
    Answer library, ours;
    Both(shapes, a, move, b, chip, library, ours);
    ASSERT_FALSE(ours.asked);
    ++compared;
    hits += library.hit;
    const std::string both = "\nlibrary " + Describe(library) + "\nours    " + Describe(ours) + "\na " +
                             std::to_string(a.x) + " " + std::to_string(a.y) + " " + std::to_string(a.halfX) + " " +
                             std::to_string(a.halfY) + "\nb " + std::to_string(b.x) + " " + std::to_string(b.y) +
                             " " + std::to_string(b.halfX) + " " + std::to_string(b.halfY) + "\nmove " +
                             std::to_string(move.x()) + " " + std::to_string(move.y());
    // The library's normal off the faces of unturned boxes (z, or slanting): its solvers met a
    // contact of no depth.
    const bool offFaces = library.hit && std::fabs(library.normal.x()) < 1 - kUnits &&
                          std::fabs(library.normal.y()) < 1 - kUnits;
    if (ours.hit != library.hit) {
      bool along = false;
      for (int k = 0; k < 2; ++k) along = along || (move[k] == 0 && std::fabs(Gap(a, start, b, k)) <= 0.002f);
      // A miss of the library's where ours stops in touch, or a stop of the library's off the faces.
      if (!along) {
        EXPECT_TRUE(ours.hit || offFaces) << both;
        ++lost;
      } else {
        ++grazing;
      }
      continue;
    }
    if (!ours.hit) continue;
    const float length = move.length();
    if (std::fabs(ours.fraction - library.fraction) * length > kUnits) {
      // The library walked past a contact of no depth and stopped later, off the faces.
      EXPECT_TRUE(offFaces && library.fraction > ours.fraction) << both;
      ++lost;
      continue;
    }
    EXPECT_TRUE(SamePoint(library, ours)) << both;
    if ((ours.normal - library.normal).length() <= kUnits) continue;
    // Ours is then the face the move runs into, and the library stopped with it in touch.
    const btVector3 at = start + move * library.fraction;
    const int k = std::fabs(ours.normal.x()) > 0.5f ? 0 : 1;
    EXPECT_LT(ours.normal.dot(move), 0) << both;
    EXPECT_LE(std::fabs(Gap(a, at, b, k)), 0.001f) << both;
    ++stopNormal;
  }
  // All of these are rare.
  EXPECT_LE(stopNormal + grazing + lost, compared / 50);
  std::printf("random pairs: %d compared, %d hits; the library's own tolerance: %d normals at a stop in touch, %d "
              "grazing starts, %d contacts of no depth missed or walked past\n",
              compared, hits, stopNormal, grazing, lost);
  EXPECT_GT(hits, 400);
}

// A collision world like a map with actors: rows of chips (some one-way platforms, some
// turned), actor boxes of the sweeping actor and of others, in several groups.
class WorldSweepTest : public ::testing::Test {
 protected:
  struct Item {
    std::unique_ptr<btConvexInternalShape> shape;
    std::unique_ptr<btCollisionObject> object;
    CollisionTag tag;
  };
  void SetUp() override { world.CreateCollisionWorld2D(); }
  void TearDown() override {
    for (auto& item : items) world.collisionWorld->removeCollisionObject(item->object.get());
    world.ReleaseCollisionWorld2D();
  }
  void Add(const Plane& p, bool chip, int group, CollisionTag tag) {
    auto item = std::make_unique<Item>();
    if (chip) item->shape = std::make_unique<btBoxShape>(btVector3(1, 1, 1));
    else item->shape = std::make_unique<btBox2dShape>(btVector3(1, 1, 1));
    item->shape->setMargin(0);
    item->shape->setLocalScaling(btVector3(p.halfX, p.halfY, chip ? 10 : 1));
    item->object = std::make_unique<btCollisionObject>();
    item->object->setCollisionShape(item->shape.get());
    item->tag = tag;
    item->object->setUserPointer(&item->tag);
    item->object->setWorldTransform(Placed(p, chip ? 1 : 0));
    world.collisionWorld->addCollisionObject(item->object.get(), Filter16(group), kAllFilterBits);
    items.push_back(std::move(item));
  }
  // Both answers of one sweep of an unturned box-2D body of the actor `self`.
  void Both(const Plane& body, const btVector3& move, bool frontOnly, SweepCallback2D& library,
            SweepCallback2D& ours) {
    btBox2dShape shape(btVector3(1, 1, 1));
    shape.setMargin(0);
    shape.setLocalScaling(btVector3(body.halfX, body.halfY, 1));
    const btTransform from = Placed(body, 0);
    btTransform to = from;
    to.setOrigin(from.getOrigin() + move);
    if (frontOnly) library.SetFrontOnly(move), ours.SetFrontOnly(move);
    world.collisionWorld->convexSweepTest(&shape, from, to, library);
    ours.Run(world, &shape, from, to);
  }

  CollisionWorld2D world;
  std::vector<std::unique_ptr<Item>> items;
  int self = 0, other = 0, chips = 0;
};

TEST_F(WorldSweepTest, TheActorsFiltersHoldAsWithTheLibrarysSweep) {
  Add({200, 110, 200, 10}, true, 1, {CollisionTag::kMapChip, 0, &chips});                          // floor, top 100
  Add({210, 50, 10, 30}, true, 1, {CollisionTag::kMapChip, 0, &chips});                            // wall from x 200
  Add({100, 60, 30, 2}, true, 2, {CollisionTag::kMapChip, CollisionTag::kOneWayPlatform, &chips});  // top 58
  Add({300, 60, 30, 2}, true, 4, {CollisionTag::kMapChip, CollisionTag::kOneWayPlatform, &chips});
  Add({60, 80, 8, 8}, false, 8, {CollisionTag::kActorBox, 0, &self});    // the sweeper's own world box
  Add({150, 80, 8, 8}, false, 16, {CollisionTag::kActorBox, 0, &other});  // another actor's
  struct Case {
    const char* what;
    Plane body;
    btVector3 move;
    int32_t mask;
    bool frontOnly;
    bool hit;
    int group;
  };
  const Case cases[] = {
      {"falling onto the floor", {20, 40, 8, 8}, {0, 80, 0}, -1, false, true, 1},
      {"the floor's group masked out", {20, 40, 8, 8}, {0, 80, 0}, 2, false, false, 0},
      {"only the low 16 bits of the mask", {20, 40, 8, 8}, {0, 80, 0}, 0x10000, false, false, 0},
      {"landing on a one-way platform", {100, 30, 8, 8}, {0, 40, 0}, -1, false, true, 2},
      {"rising through a one-way platform", {100, 80, 8, 8}, {0, -40, 0}, 3, false, false, 0},
      {"walking into the wall", {170, 80, 8, 8}, {40, 0, 0}, 1, false, true, 1},
      {"its own box is passed over", {20, 80, 8, 8}, {60, 0, 0}, -1, false, false, 0},
      {"another actor's box stops it", {110, 80, 8, 8}, {40, 0, 0}, -1, false, true, 16},
      {"a ground sweep meets the floor from above", {20, 40, 8, 8}, {0, 80, 0}, -1, true, true, 1},
      {"a ground sweep meets a ceiling from below", {20, 140, 8, 8}, {0, -60, 0}, 1, true, true, 1},
      {"a ground sweep down the wall it touches, to the floor", {192, 60, 8, 8}, {0, 40, 0}, 1, true, true, 1},
      {"a zero-length move", {20, 92, 8, 8}, {0, 0, 0}, -1, false, false, 0},
      {"the closer of two", {100, 30, 8, 8}, {0, 80, 0}, 3, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SweepCallback2D library(btVector3(0, 0, 0), c.move, &self, c.mask), ours(btVector3(0, 0, 0), c.move, &self, c.mask);
    Both(c.body, c.move, c.frontOnly, library, ours);
    EXPECT_EQ(library.hasHit(), c.hit);
    ASSERT_EQ(ours.hasHit(), library.hasHit());
    if (!c.hit) continue;
    EXPECT_EQ(library.hitGroup, c.group);
    EXPECT_EQ(ours.hitGroup, library.hitGroup);
    EXPECT_NEAR(ours.m_closestHitFraction * c.move.length(), library.m_closestHitFraction * c.move.length(), kUnits);
    EXPECT_LE((ours.m_hitNormalWorld - library.m_hitNormalWorld).length(), kUnits);
  }
}

// Random sweeps through a map of chips (a few turned, some one-way) and actor boxes with random
// masks and the front-only rule: the same closest accepted hit, but where the library's own
// tolerance decides (as for the pairs) or two boxes are met at the same fraction (which of
// them comes first in the library's tree walk and in the grid is the hit).
TEST_F(WorldSweepTest, RandomSweepsThroughAMapAgreeWithTheLibrarysSweep) {
  std::mt19937 random(7);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  auto chance = [&](float p) { return uniform(0, 1) < p; };
  for (int i = 0; i < 40; ++i) {
    const int32_t bound = chance(0.2f) ? CollisionTag::kOneWayPlatform : 0;
    Add({i * 32.0f + 16, 500, 16, 16}, true, 1, {CollisionTag::kMapChip, bound, &chips});
    if (i % 5 == 0) Add({i * 32.0f + 16, 468, 16, 16}, true, 1, {CollisionTag::kMapChip, 0, &chips});
    if (i % 3 == 0)
      Add({i * 32.0f, 400, 30, 6, chance(0.3f) ? uniform(-40, 40) : 0.0f}, true, 2,
          {CollisionTag::kMapChip, chance(0.5f) ? CollisionTag::kOneWayPlatform : 0, &chips});
  }
  for (int i = 0; i < 60; ++i) {
    Add({uniform(0, 1280), uniform(300, 484), uniform(4, 12), uniform(4, 12)}, false, chance(0.5f) ? 4 : 8,
        {CollisionTag::kActorBox, 0, chance(0.2f) ? &self : &other});
  }
  const int32_t masks[] = {-1, 1, 2, 4, 3, 0x10001, 12};
  int compared = 0, hits = 0, tolerance = 0;
  for (int i = 0; i < 3000; ++i) {
    const Plane body{uniform(0, 1280), uniform(280, 470), uniform(4, 12), uniform(4, 16)};
    btVector3 move(uniform(-40, 40), uniform(-40, 40), 0);
    if (chance(0.4f)) move.setY(0);
    else if (chance(0.4f)) move.setX(0);
    const int32_t mask = masks[std::uniform_int_distribution<int>(0, 6)(random)];
    const bool frontOnly = chance(0.5f);
    SweepCallback2D library(btVector3(0, 0, 0), move, &self, mask), ours(btVector3(0, 0, 0), move, &self, mask);
    Both(body, move, frontOnly, library, ours);
    ++compared;
    hits += library.hasHit();
    const float length = move.length();
    const bool same =
        ours.hasHit() == library.hasHit() &&
        (!ours.hasHit() ||
         (std::fabs(ours.m_closestHitFraction - library.m_closestHitFraction) * length <= kUnits &&
          (ours.m_hitNormalWorld - library.m_hitNormalWorld).length() <= kUnits && ours.hitGroup == library.hitGroup));
    if (same) continue;
    ++tolerance;
    if (std::getenv("BOX_SWEEP_LIST"))
      std::printf("sweep %d: library %d %.5f (%.4f %.4f %.4f) g%d, ours %d %.5f (%.4f %.4f %.4f) g%d\n", i,
                  library.hasHit(), library.m_closestHitFraction, library.m_hitNormalWorld.x(),
                  library.m_hitNormalWorld.y(), library.m_hitNormalWorld.z(), library.hitGroup, ours.hasHit(),
                  ours.m_closestHitFraction, ours.m_hitNormalWorld.x(), ours.m_hitNormalWorld.y(),
                  ours.m_hitNormalWorld.z(), ours.hitGroup);
  }
  std::printf("random sweeps: %d compared, %d hits, %d where the library's tolerance decides\n", compared, hits,
              tolerance);
  EXPECT_GT(hits, 300);
  EXPECT_LE(tolerance, compared / 50);
}

}  // namespace
