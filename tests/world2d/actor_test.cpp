// Actors in a running world: the controller stepping takes and calling the end functions, the
// script face's properties, the manager's priority layers and rebuilds, scrolling, and
// instances that outlive their actor.
#include "world2d_fixture.h"

using namespace world2dtest;

namespace {

class ActorTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    MakeWorld();
  }
  // Motion 5: take 0 of keys lasting 2, 0 and 1 frames, then take 1 of one key; neither loops.
  void LoadTakes() {
    KeyRecord k2, k0, k1;
    k2.duration = 2, k0.duration = 0, k1.duration = 1;
    k2.frameValues[3] = 33;
    k1.flags0 = 0x80000001u;
    TakeRecord first, second;
    first.keys = {k2, k0, k1};
    first.value0 = 7, first.value1 = -2;
    second.keys = {k1};
    AnimationFileWriter file;
    file.Motion(5, first).Continuation(second);
    ASSERT_TRUE(Run("world2d.CreateAnimationData(\"" + folder.Write("takes.anm", file.Bytes()) + "\");"));
  }
  Actor2DManager& Manager() { return World().actorManager; }
};

TEST_F(ActorTest, ControllerStepsTakesAndCallsTheEndFunctions) {
  LoadTakes();
  ASSERT_TRUE(Run(R"(
    ends <- 0; motionEnds <- 0; trace <- [];
    a <- world2d.CreateActor(0.0, 0.0, 1.0, null, null);
    a.SetEndTakeCallbackFunction(function() { ::ends++; });
    a.SetEndMotionCallbackFunction(function() { ::motionEnds++; });
    a.SetUpdateFunction(function() { ::trace.append(keyTake * 10 + keyFrame); return true; });
    a.SetMotion(5, 0);
  )"));
  Frames(6);
  // The first frame after SetMotion does not advance; the key of 0 frames is passed over.
  // The trace is read before each frame's animation step.
  EXPECT_EQ(Int("trace.len()"), 6);
  std::vector<int> expected = {0, 0, 0, 2, 10, 10};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Int("trace[" + std::to_string(i) + "]"), expected[i]) << i;
  // Take 0 ended once into take 1; take 1, the last, ends (with the motion) every frame.
  EXPECT_EQ(Int("ends"), 3);
  EXPECT_EQ(Int("motionEnds"), 2);
  EXPECT_EQ(Int("a.keyTake"), 1);
  EXPECT_EQ(Int("a.motion"), 5);

  // An end-of-take function that starts a take stops the move to the next take.
  ASSERT_TRUE(Run(R"(
    b <- world2d.CreateActor(0.0, 0.0, 1.0, null, null);
    b.SetEndTakeCallbackFunction(function() { SetTake(0); });
    b.SetMotion(5, 0);
  )"));
  Frames(8);
  EXPECT_EQ(Int("b.keyTake"), 0);

  // Speed: 200 runs two frames of the data per frame, 0 stops it.
  ASSERT_TRUE(Run("c <- world2d.CreateActor(0.0, 0.0, 1.0, null, null); c.animationSpeed = 200; c.SetMotion(5, 0);"
                  "d <- world2d.CreateActor(0.0, 0.0, 1.0, null, null); d.animationSpeed = 0; d.SetMotion(5, 0);"));
  Frames(2);
  EXPECT_EQ(Int("c.keyFrame"), 2);
  EXPECT_EQ(Int("c.animationSpeed"), 200);
  Frames(5);
  EXPECT_EQ(Int("d.keyFrame"), 0);
  // An update function returning false keeps the key and the position.
  ASSERT_TRUE(Run("e <- world2d.CreateActor(5.0, 6.0, 1.0, null, null); e.vx = 3.0; e.SetMotion(5, 0);"
                  "e.SetUpdateFunction(function() { return false; });"));
  Frames(4);
  EXPECT_EQ(Int("e.keyFrame"), 0);
  EXPECT_EQ(Float("e.x"), 5);
}

TEST_F(ActorTest, ScriptFaceValuesPointsAndInitFunction) {
  LoadTakes();
  ASSERT_TRUE(Run(R"(
    Actor2D.BindFrameValue("hp", 3);
    Actor2D.BindTakeValue("second", 1);
    Actor2D.BindFrameFlag("flags", 0);
    Actor2D.BindFrameValue("nothing", 24);
    a <- world2d.CreateActor(100.0, 50.0, -1.0, function(arg) { ::tag <- arg; vy = 2.0; }, "hello");
    a.SetMotion(5, 0);
  )"));
  EXPECT_EQ(Int("a.hp"), 33);
  EXPECT_EQ(Int("a.second"), -2);
  EXPECT_FALSE(Run("local v = a.nothing;"));
  EXPECT_EQ(Float("a.vy"), 2);
  EXPECT_EQ(Int("tag == \"hello\" ? 1 : 0"), 1);
  Frames(3);  // to key 2
  EXPECT_EQ(Int("a.flags"), int32_t(0x80000001u));
  // Key point 0 of motion 1 is (10, 0): mirrored about the pivot.
  ASSERT_TRUE(Run("a.SetMotion(1, 0); a.vy = 0.0; a.y = 50.0;"));
  EXPECT_EQ(Float("a.point0_x"), 90);
  EXPECT_EQ(Float("a.point0_y"), 50);
  ASSERT_TRUE(Run("a.direction = 1.0; a.rz = 1.5707963;"));
  EXPECT_NEAR(Float("a.point0_x"), 100, 1e-3);
  EXPECT_NEAR(Float("a.point0_y"), 60, 1e-3);
  // Warp ignores z and moves the bounds with the body box.
  ASSERT_TRUE(Run("a.Warp(300.0, 200.0, 99.0);"));
  EXPECT_EQ(Float("a.left"), 292);
  EXPECT_EQ(Float("a.bottom"), 200);
}

TEST_F(ActorTest, PriorityLayersDrawOnlyTheirOwnPriority) {
  ASSERT_TRUE(Run(R"(
    world2d.AddRenderLayerActor(10);
    world2d.AddRenderLayerActor(5);
    actors <- [];
    foreach (p in [12, 5, 1, 10, 5, 7]) {
      local a = world2d.CreateActor(0.0, 0.0, 1.0, null, null);
      a.SetPriority(p);
      actors.append(a);
    }
    // Given in its init function, before the actor is in the priority order.
    actors.append(world2d.CreateActor(0.0, 0.0, 1.0, function(arg) { SetPriority(10); }, null));
  )"));
  Frames(1);
  auto& layers = Manager().renderLayers;
  ASSERT_EQ(layers.size(), 2u);
  auto priorities = [&](int32_t key) {
    std::vector<int32_t> out;
    for (size_t i = layers[key]->begin; i < layers[key]->end; ++i) out.push_back(Manager().priorityArray[i]->priority);
    return out;
  };
  EXPECT_EQ(priorities(5), (std::vector<int32_t>{5, 5}));
  EXPECT_EQ(priorities(10), (std::vector<int32_t>{10, 10}));
  // The two of priority 5 keep the order in which they got it.
  EXPECT_EQ(Manager().priorityArray[layers[5]->begin]->id, Int("actors[1].id"));
  // Writing priority directly changes the field only.
  ASSERT_TRUE(Run("actors[0].priority = 5;"));
  Frames(1);
  EXPECT_EQ(priorities(5).size(), 2u);
}

TEST_F(ActorTest, RebuildFreesReleasedActorsAndStaleInstancesFailCleanly) {
  const size_t before = Manager().Table().GetCount();
  ASSERT_TRUE(Run(R"(
    steps <- {};
    keep <- world2d.CreateActor(0.0, 0.0, 1.0, null, null);
    gone <- world2d.CreateActor(0.0, 0.0, 1.0, null, null);
    gone.SetPriority(1);
    keep.SetUpdateFunction(function() { ::gone.Release(); return true; });
    gone.SetUpdateFunction(function() { ::steps.gone <- true; return true; });
  )"));
  Frames(1);
  // Released inside keep's update: not stepped afterwards in the same walk, and freed after it.
  EXPECT_EQ(Int("(\"gone\" in steps) ? 1 : 0"), 0);
  EXPECT_EQ(Manager().prioritySet.size(), 1u);
  EXPECT_EQ(Manager().Table().GetCount(), before);
  // The script's handle on the freed actor no longer reaches it: a use is a script error.
  ExpectGone("local x = gone.x;", "Actor2D");
  ExpectGone("gone.Warp(1.0, 2.0, 3.0);", "Actor2D", true);
  // A clone of an actor's instance has no actor behind it: nothing is shared or freed twice.
  ExpectGone("local x = (clone keep).x;", "Actor2D");
  Frames(1);
  EXPECT_EQ(Manager().prioritySet.size(), 1u);

  // ClearActor right after CreateActor leaves the new actor alive.
  ASSERT_TRUE(Run("fresh <- world2d.CreateActor(0.0, 0.0, 1.0, null, null); world2d.ClearActor();"));
  Frames(1);
  EXPECT_EQ(Manager().prioritySet.size(), 1u);
  EXPECT_EQ(Int("fresh.isActive ? 1 : 0"), 1);
  // Release by group.
  ASSERT_TRUE(Run("fresh.updateGroup = 4; world2d.ReleaseActor(4);"));
  Frames(1);
  EXPECT_EQ(Manager().prioritySet.size(), 0u);
}

TEST_F(ActorTest, MoveActorScrollsNearActorsAndTheCamera) {
  ASSERT_TRUE(Run("world2d.MoveActor(10.0, 5.0);"));
  EXPECT_EQ(Float("camera2d.x"), 0);  // no actors: the camera stays
  ASSERT_TRUE(Run("near <- world2d.CreateActor(850.0, 100.0, 1.0, null, null);"
                  "far <- world2d.CreateActor(900.0, 100.0, 1.0, null, null);"));
  Frames(1);
  ASSERT_TRUE(Run("world2d.MoveActor(10.0, 5.0);"));
  EXPECT_EQ(Float("near.x"), 860);  // 50 outside the view
  EXPECT_EQ(Float("far.x"), 900);   // 100 outside
  EXPECT_EQ(Float("camera2d.x"), 10);
  EXPECT_EQ(Float("camera2d.right"), 810);
  EXPECT_EQ(Float("camera2d.bottom"), 605);
}

TEST_F(ActorTest, SleepingActorWakesWhenTheViewReachesIt) {
  ASSERT_TRUE(Run(R"(
    woke <- 0; steps <- 0;
    a <- world2d.CreateActor(1000.0, 100.0, 1.0, null, null);
    a.isActive = false;
    a.SetUpdateFunction(function() { ::steps++; return true; });
    a.SetOnScreenCallbackFunction(function() { ::woke++; }, 50.0);
    camera2d.SetUpdateFunction(function() { x += 20.0; });
  )"));
  Frames(4);  // the view's right edge reaches 950 in the eighth frame
  EXPECT_EQ(Int("woke"), 0);
  Frames(6);
  EXPECT_EQ(Int("woke"), 1);
  // Updated in the frame it woke, and every frame since.
  EXPECT_EQ(Int("steps"), 3);
  ASSERT_TRUE(Run("a.SetOnScreenCallbackFunction(null, 0.0); a.isActive = false;"));
  Frames(2);
  EXPECT_EQ(Int("woke"), 1);
}

}  // namespace
