// The kinematic walker on a generated terrain, one fixed step of 1/30 s at a time: stepping up
// a ledge lower than the step height and stopping at a higher one, sliding along a wall,
// the flight and landing of a jump, and the "not me" sweeps.
#include <algorithm>
#include <cmath>

#include <memory>
#include <vector>

#include "world3d/kinematic_character_controller.h"
#include "world3d_fixture.h"

using namespace world3dtest;

namespace {

constexpr float kRadius = 30, kCylinder = 60;
constexpr float kRest = 3;  // the walker rests within the shapes' margins above a surface

// One kinematic walker: a Z capsule on a ghost, its own tag owner, in the world with the
// character filter (group 0x80, colliding with the terrain's walkable group).
struct Walker {
  BodyTag tag;
  std::unique_ptr<btCapsuleShapeZ> shape;
  std::unique_ptr<btPairCachingGhostObject> ghost;
  std::unique_ptr<btKinematicCharacterControllerEx> controller;
  btVector3 Foot() const { return ghost->getWorldTransform().getOrigin() - btVector3(0, 0, kCylinder / 2 + kRadius); }
};

// Flat walkable ground 4000 units square; a 20-unit ledge (x 600..1000, y 0..1000), a 40-unit
// one (x 1400..1800, y 0..1800) and a wall whose face is at x = 2990.
class ControllerTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    CreateWorld(nullptr);
    world = GetWorld();
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 40;
    ground.nodeFlags = 0x22;
    terrain_.reset(MakeTerrainRoot({MakeTerrainMesh(ground), MakeBoxMesh("low", 800, 500, 10, 200, 500, 10, 0x22),
                                    MakeBoxMesh("high", 1600, 900, 20, 200, 900, 20, 0x22),
                                    MakeBoxMesh("wall", 3000, 2000, 200, 10, 2000, 200, 0x22)}));
    ASSERT_TRUE(world->CreateTerrainFrom(terrain_.get()));
  }
  void TearDown() override {
    for (auto& w : walkers_) {
      world->physics.world->removeAction(w->controller.get());
      world->physics.world->removeCollisionObject(w->ghost.get());
    }
    walkers_.clear();
    WorldTest::TearDown();
    terrain_.reset();
  }
  Walker& AddWalker(const btVector3& foot) {
    auto w = std::make_unique<Walker>();
    w->tag.owner = w.get();
    w->shape = std::make_unique<btCapsuleShapeZ>(kRadius, kCylinder);
    w->ghost = std::make_unique<btPairCachingGhostObject>();
    btTransform t;
    t.setIdentity();
    t.setOrigin(foot + btVector3(0, 0, kCylinder / 2 + kRadius));
    w->ghost->setWorldTransform(t);
    w->ghost->setCollisionShape(w->shape.get());
    w->ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
    w->ghost->setUserPointer(&w->tag);
    w->controller = std::make_unique<btKinematicCharacterControllerEx>(w->ghost.get(), w->shape.get(), 25.0f);
    w->controller->setMaxSlope(1.0471976f);
    w->controller->setGravity(1960);
    w->controller->setFallSpeed(5500);
    world->physics.world->addCollisionObject(w->ghost.get(), 0x80, 0x7801);
    world->physics.world->addAction(w->controller.get());
    walkers_.push_back(std::move(w));
    return *walkers_.back();
  }
  // One fixed step of the world's physics.
  void Step() { world->physics.world->stepSimulation(1.0f, 1, 2.0f / 60.0f); }

  World* world = nullptr;

 private:
  std::unique_ptr<CMeshRoot> terrain_;
  std::vector<std::unique_ptr<Walker>> walkers_;
};

TEST_F(ControllerTest, StepsUpALowLedgeAndStopsAtAHighOne) {
  // 10 units a step along +x from x = 200: the low ledge's face is at 600, the high one's at
  // 1400 (the low ledge ends at 1000, where the walker steps down again).
  Walker& w = AddWalker(btVector3(200, 500, 0));
  w.controller->setWalkDirection(btVector3(10, 0, 0));
  // Foot position after the step; the walker rests on the terrain's 2-unit margin.
  struct Row {
    int step;
    float x, z;
  };
  const Row rows[] = {
      {36, 560, 1.96f},      {42, 613.84f, 21.96f},  // climbed the 20-unit ledge within six steps
      {80, 993.84f, 21.96f}, {85, 1043.86f, 1.96f},  // and down off its far end
      {117, 1363.86f, 1.96f}, {130, 1368, 1.96f},     // held at the 40-unit face, less radius and margin
      {200, 1368, 1.96f},
  };
  int step = 0;
  for (const Row& row : rows) {
    while (step < row.step) Step(), ++step;
    const btVector3 foot = w.Foot();
    EXPECT_NEAR(foot.x(), row.x, 0.5f) << "step " << row.step;
    EXPECT_NEAR(foot.z(), row.z, 0.1f) << "step " << row.step;
    EXPECT_NEAR(foot.y(), 500, 0.5f) << "step " << row.step;
  }
  EXPECT_TRUE(w.controller->onGround());
}

TEST_F(ControllerTest, SlidesAlongAWall) {
  // Diagonally into the wall whose face is at x = 2990: the walker keeps its y progress.
  Walker& w = AddWalker(btVector3(2800, 200, 0));
  w.controller->setWalkDirection(btVector3(10, 10, 0));
  float previousY = 200;
  for (int step = 1; step <= 60; ++step) {
    Step();
    const btVector3 foot = w.Foot();
    EXPECT_LE(foot.x(), 2990 - kRadius + 0.5f) << "step " << step;
    EXPECT_NEAR(foot.z(), 0, kRest) << "step " << step;
    if (step > 20) {
      EXPECT_NEAR(foot.y() - previousY, 10, 0.5f) << "step " << step;
    }
    previousY = foot.y();
  }
  EXPECT_NEAR(w.Foot().y(), 800, 6);
}

TEST_F(ControllerTest, JumpFliesTheFixedStepArcAndLands) {
  Walker& w = AddWalker(btVector3(2000, 2000, 0));
  w.controller->setWalkDirection(btVector3(0, 0, 0));
  for (int i = 0; i < 5; ++i) Step();
  ASSERT_TRUE(w.controller->onGround());
  const float rest = w.Foot().z();
  w.controller->setJumpSpeed(600);
  w.controller->jump();
  EXPECT_FALSE(w.controller->canJump());
  // Height above the resting point after each step: speed 600 less 1960/30 a step, 1/30 s.
  const float heights[] = {17.82f, 33.47f, 46.93f, 58.22f, 67.33f, 74.27f, 79.02f, 81.60f, 82.00f,
                           80.22f, 76.27f, 70.13f, 61.82f, 51.33f, 38.67f, 23.82f, 6.80f, 0.00f};
  int step = 1;
  for (float h : heights) {
    Step();
    EXPECT_NEAR(w.Foot().z() - rest, h, 0.05f) << "step " << step;
    ++step;
  }
  EXPECT_TRUE(w.controller->onGround());
  w.controller->jump();  // a second jump from the ground starts again
  Step();
  EXPECT_NEAR(w.Foot().z() - rest, 17.82f, 0.05f);
}

TEST_F(ControllerTest, FallsOffAnEdgeAndPassesOtherWalkers) {
  // Walkers' groups are not in one another's masks: a walks through b standing on the 40-unit
  // ledge, then off its edge at y = 1800, and falls to the ground.
  Walker& a = AddWalker(btVector3(1500, 1500, 40));
  Walker& b = AddWalker(btVector3(1500, 1650, 40));
  a.controller->setWalkDirection(btVector3(0, 10, 0));
  b.controller->setWalkDirection(btVector3(0, 0, 0));
  float lowest = 1e9f;
  for (int i = 0; i < 60; ++i) {
    Step();
    lowest = std::min(lowest, a.Foot().z());
    if (a.Foot().y() < 1800 - kRadius) {
      EXPECT_NEAR(a.Foot().z(), 41.96f, 0.1f) << "step " << i;
    }
  }
  EXPECT_NEAR(b.Foot().z(), 41.96f, 0.1f);
  EXPECT_NEAR(b.Foot().y(), 1650, 0.1f);
  EXPECT_NEAR(a.Foot().y(), 2100, 1.0f);
  EXPECT_NEAR(a.Foot().z(), 1.96f, 0.1f);
  EXPECT_GE(lowest, 1.9f);  // never sank into the ground on landing
  EXPECT_TRUE(a.controller->onGround());
}

TEST_F(ControllerTest, WallFilterPassesOnlySteepSurfacesOfOthers) {
  Walker& w = AddWalker(btVector3(100, 100, 0));
  BTClosestNotMeConvexResultCallbackWall filter(w.ghost.get());
  btCollisionObject other;
  BodyTag tag;
  tag.owner = &tag;
  other.setUserPointer(&tag);
  struct Case {
    float nz;
    btCollisionObject* object;
    bool kept;
  };
  const Case cases[] = {{0.0f, &other, true}, {0.49f, &other, true}, {0.5f, &other, false},
                        {1.0f, &other, false}, {0.0f, w.ghost.get(), false}};
  for (const Case& c : cases) {
    filter.m_closestHitFraction = 1;
    filter.m_hitCollisionObject = nullptr;
    btCollisionWorld::LocalConvexResult result(c.object, nullptr, btVector3(std::sqrt(1 - c.nz * c.nz), 0, c.nz),
                                               btVector3(0, 0, 0), 0.5f);
    filter.addSingleResult(result, true);
    EXPECT_EQ(filter.hasHit(), c.kept) << "normal z " << c.nz;
  }
}

}  // namespace
