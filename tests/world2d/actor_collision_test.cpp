// Box actors moving through a running world: a floor, a wall, a slope, steps and a one-way
// platform met by the two sweeps, and actors meeting each other and map boxes through the
// contact test, reported to the world's callbacks with HitResultInfo arrays.
#include "world2d_fixture.h"

using namespace world2dtest;

namespace {

class ActorCollisionTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    MakeWorld();
  }
  void TearDown() override {
    RemoveWalls();
    WorldTest::TearDown();
  }
  // A box actor at (x, y) moving by (vx, vy) each frame, swept against group 1.
  void Actor(const std::string& name, float x, float y, float vx, float vy, float stepHeight = 0) {
    ASSERT_TRUE(Run(name + " <- world2d.CreateActor(" + std::to_string(x) + ", " + std::to_string(y) +
                    ", 1.0, null, null);" + name + ".SetMotion(1, 0);" + name + ".collisionMask = 1;" + name +
                    ".vx = " + std::to_string(vx) + ";" + name + ".vy = " + std::to_string(vy) + ";" + name +
                    ".stepHeight = " + std::to_string(stepHeight) + ";"));
  }
};

TEST_F(ActorCollisionTest, SweepsStopTheBodyAtFloorsAndWalls) {
  AddWall(400, 110, 400, 10, 1);  // floor, top at y 100
  AddWall(210, 50, 10, 100, 1);   // wall, left side at x 200
  struct Case {
    const char* name;
    float x, y, vx, vy, stepHeight;
    float expectX, expectY;
    const char* hitSide;
  };
  const Case cases[] = {
      // Falling: the body (y -16..-1 about the pivot) ends on the floor: bottom at 100.
      {"fall", 100, 40, 0, 4, 0, 100, 100, "hitBottom"},
      // Walking right into the wall stops at its side without backing off: right at 200.
      {"wall", 150, 80, 3, 0, 0, 192, 80, "hitRight"},
      // The ground sweep lands on the floor as well and keeps the floor's normal.
      {"ground", 300, 40, 0, 4, 8, 300, 100, "hitBottom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actor(c.name, c.x, c.y, c.vx, c.vy, c.stepHeight);
  }
  Frames(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = c.name;
    if (std::string(c.hitSide) == "hitBottom") {
      EXPECT_NEAR(Float(n + ".bottom"), c.expectY, 0.05f);
      EXPECT_NEAR(Float(n + ".x"), c.expectX, 0.05f);
    } else {
      EXPECT_NEAR(Float(n + ".right"), 200, 0.05f);
      EXPECT_NEAR(Float(n + ".y"), c.expectY, 0.05f);
    }
    EXPECT_EQ(Int(n + "." + c.hitSide), 1);
  }
  // An actor whose collision mask is 0 passes through everything and meets nothing.
  Actor("ghost", 150, 80, 3, 0);
  ASSERT_TRUE(Run("ghost.collisionMask = 0;"));
  Frames(40);
  EXPECT_NEAR(Float("ghost.x"), 270, 0.05f);
  EXPECT_EQ(Int("ghost.hitRight"), 0);
}

TEST_F(ActorCollisionTest, ActorsAtRestMoveOnWhenWhatHeldThemGoes) {
  // Resting actors ask the same sweeps every frame; taking the floor away, or moving the actor
  // they lean on, lets them go on at once.
  AddWall(100, 110, 50, 10, 1);  // floor, top at y 100
  Actor("sitter", 100, 90, 0, 2);
  Actor("walker", 100, 90, 0, 2, 4);
  Actor("leaner", 300, 50, 2, 0);
  Actor("post", 330, 50, 0, 0);
  ASSERT_TRUE(Run("leaner.collisionMask = 4; post.callbackGroup = 4;"));
  Frames(20);
  EXPECT_NEAR(Float("sitter.bottom"), 100, 0.05f);
  EXPECT_NEAR(Float("walker.bottom"), 100, 0.05f);
  EXPECT_NEAR(Float("leaner.right"), Float("post.x") - 8, 0.05f);  // against the post's world box
  RemoveWalls();
  ASSERT_TRUE(Run("post.Warp(400.0, 50.0, 0.0);"));
  Frames(2);
  EXPECT_GT(Float("sitter.bottom"), 103);
  EXPECT_GT(Float("walker.bottom"), 103);
  EXPECT_GT(Float("leaner.right"), 322 + 3);
}

TEST_F(ActorCollisionTest, GroundSweepClimbsSlopesAndLowStepsButNotHighOnes) {
  // A floor at y 200 with a 5-unit and (further right) a 10-unit step, and a slope elsewhere.
  AddWall(400, 210, 400, 10, 1);
  AddWall(160, 197.5f, 10, 2.5f, 1);  // top at 195, left side at 150
  AddWall(460, 195, 10, 5, 1);        // top at 190, left side at 450
  Actor("low", 120, 200, 2, 3, 8);
  Actor("high", 420, 200, 2, 3, 8);
  Frames(20);
  EXPECT_NEAR(Float("low.bottom"), 195, 0.1f);  // on top of the low step
  EXPECT_GT(Float("low.x"), 150);
  EXPECT_LT(Float("high.right"), 450.05f);  // stopped at the side of the high step
  EXPECT_NEAR(Float("high.bottom"), 200, 0.1f);
  EXPECT_EQ(Int("high.hitRight"), 1);

  // A 20-degree slope rising to the right: walking right climbs it.
  RemoveWalls();
  AddWall(400, 400, 200, 10, 1, -20);
  Actor("climber", 300, 400, 0, 3, 8);
  Frames(20);  // fall onto it, then walk
  ASSERT_TRUE(Run("climber.vx = 2;"));
  float y0 = Float("climber.bottom"), x0 = Float("climber.x");
  Frames(20);
  EXPECT_GT(Float("climber.x"), x0 + 20);
  EXPECT_LT(Float("climber.bottom"), y0 - 5);
}

TEST_F(ActorCollisionTest, OneWayPlatformsAreLandedOnAndPassedFromBelow) {
  AddWall(200, 105, 100, 5, 1, 0, CollisionTag::kOneWayPlatform);  // top at 100
  Actor("faller", 200, 60, 0, 3);
  Actor("riser", 150, 160, 0, -3);
  Frames(30);
  EXPECT_NEAR(Float("faller.bottom"), 100, 0.05f);
  EXPECT_LT(Float("riser.y"), 100);
}

TEST_F(ActorCollisionTest, TouchingActorsAndMapBoxesReportToTheWorldCallbacks) {
  ASSERT_TRUE(Run(R"(
    actorHits <- [];
    mapHits <- [];
    world2d.SetHitActorCallbackFunction(function(self, other, hits) {
      actorHits.append({ self = self.id, other = other.id, n = hits.len(), x = hits[0].x, y = hits[0].y,
                         index = hits[0].index, isHit = hits[0] instanceof HitResultInfo });
    });
    world2d.SetHitCollisionCallbackFunction(function(self, hits) { mapHits.append(hits.len()); });
  )"));
  // a and b walk into each other; each one's contact boxes meet the other's world box.
  Actor("a", 100, 100, 2, 0);
  Actor("b", 140, 100, -2, 0);
  ASSERT_TRUE(Run("foreach (p in [a, b]) { p.collisionMask = 0; p.callbackGroup = 2; p.callbackMask = 2; }"));
  Frames(4);  // 8 apart: not touching yet
  EXPECT_EQ(Int("actorHits.len()"), 0);
  Frames(8);
  ASSERT_GT(Int("actorHits.len()"), 0);
  // One call for each of them per frame in which they touch (b moves after a, so b meets a
  // one frame earlier than a meets b).
  ASSERT_TRUE(Run("ab <- 0; ba <- 0; foreach (h in actorHits) { if (h.self == a.id && h.other == b.id) ab++;"
                  "if (h.self == b.id && h.other == a.id) ba++; }"));
  EXPECT_GT(Int("ab"), 0);
  EXPECT_EQ(Int("ab + ba"), Int("actorHits.len()"));
  EXPECT_LE(Int("ba - ab"), 1);
  EXPECT_GE(Int("ba - ab"), 0);
  ASSERT_TRUE(Run("first <- null; foreach (h in actorHits) if (first == null && h.self == a.id) first = h;"));
  EXPECT_EQ(Int("first.isHit ? 1 : 0"), 1);
  EXPECT_EQ(Int("first.index"), 0);  // the other's box index
  // The contact lies on the other's box, which then started at x 140 - 8 - 2 × frames.
  EXPECT_GE(Float("first.x"), 100);
  EXPECT_LE(Float("first.x"), 125);
  EXPECT_GE(Float("first.y"), 84);
  EXPECT_LE(Float("first.y"), 100);
  EXPECT_EQ(Int("mapHits.len()"), 0);

  // A map box in group 2 reports to the collision callback; a released actor takes its world
  // box out of the world, so the other stops reporting it.
  AddWall(300, 92, 10, 10, 2);
  Actor("c", 286, 100, 0, 0);
  ASSERT_TRUE(Run("c.collisionMask = 0; c.callbackMask = 2; actorHits.clear(); b.Release();"));
  Frames(2);
  EXPECT_EQ(Int("mapHits.len()"), 2);
  EXPECT_EQ(Int("mapHits[0]"), Int("mapHits[0] > 0 ? mapHits[0] : -1"));
  EXPECT_EQ(Int("actorHits.len()"), 0);
}

TEST_F(ActorCollisionTest, RaysMeetWorldBoxesByGroup) {
  Actor("a", 100, 100, 0, 0);
  ASSERT_TRUE(Run("a.callbackGroup = 4; hit <- Vector3(); from <- Vector3(); to <- Vector3();"
                  "from.x = 0; from.y = 92; to.x = 200; to.y = 92;"));
  Frames(1);
  EXPECT_EQ(Int("world2d.RayTest(hit, from, to, 4) ? 1 : 0"), 1);
  EXPECT_NEAR(Float("hit.x"), 92, 0.05f);  // the entry point on the box
  EXPECT_EQ(Int("world2d.RayTest(null, from, to, 4) ? 1 : 0"), 1);
  EXPECT_EQ(Int("world2d.RayTest(hit, from, to, 0) ? 1 : 0"), 0);
  EXPECT_EQ(Int("world2d.RayTest(hit, from, to, 8) ? 1 : 0"), 0);
}

}  // namespace
