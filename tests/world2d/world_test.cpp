// World2D through the root natives: create, release and create again, the states and the frame
// count, render-state steps kept alive by the world, and what scripts holding instances of a
// released world get.
#include "world2d_fixture.h"

using namespace world2dtest;

namespace {

using WorldLifecycleTest = WorldTest;

TEST_F(WorldLifecycleTest, CreateReleaseAndCreateAgain) {
  ASSERT_TRUE(Run("CreateWorld2D(WorldProperty2D());"));
  World2D* first = GetWorld2D();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Int("world2d.GetState()"), -1);
  EXPECT_EQ(Float("camera2d.right"), 800);
  ASSERT_TRUE(Run("a <- world2d.CreateActor(1.0, 2.0, 1.0, null, null);"));
  EXPECT_EQ(Int("a.id >= 0 ? 1 : 0"), 1);

  // Replacing the world: the old actors are gone and a use of their instances is an error.
  ASSERT_TRUE(Run("CreateWorld2D(null);"));
  EXPECT_NE(GetWorld2D(), nullptr);
  EXPECT_EQ(GetWorld2D()->actorManager.prioritySet.size(), 0u);
  ExpectGone("local x = a.x;", "Actor2D");
  ExpectGone("a.SetMotion(1, 0);", "Actor2D", true);
  ExpectGone("a.x = 3.0;", "Actor2D");

  // Release keeps the world object but takes its collision world: actors cannot be made
  // until Create runs again.
  ASSERT_TRUE(Run("world2d.Release(); b <- world2d.CreateActor(1.0, 2.0, 1.0, null, null);"));
  EXPECT_EQ(Int("b == null ? 1 : 0"), 1);
  EXPECT_FALSE(GetWorld2D()->collision.IsCreated());
  ASSERT_TRUE(Run("world2d.Create(null); b <- world2d.CreateActor(1.0, 2.0, 1.0, null, null);"));
  EXPECT_EQ(Int("b != null ? 1 : 0"), 1);

  // ReleaseWorld2D: the root values are null and instances a script kept reach nothing.
  ASSERT_TRUE(Run("keptWorld <- world2d; keptCamera <- camera2d; ReleaseWorld2D();"));
  EXPECT_EQ(GetWorld2D(), nullptr);
  EXPECT_EQ(Int("world2d == null ? 1 : 0"), 1);
  EXPECT_EQ(Int("camera2d == null ? 1 : 0"), 1);
  ExpectGone("local x = keptCamera.x;", "Camera2D");
  ExpectGone("keptCamera.x = 5.0;", "Camera2D");
  ExpectGone("local c = keptWorld.count;", "World2D");
  ExpectGone("keptWorld.ClearActor();", "World2D", true);
  ASSERT_TRUE(Run("ReleaseWorld2D();"));  // nothing to release
  ASSERT_TRUE(Run("CreateWorld2D(null); world2d.SetState(0);"));
  Frames(2);
  EXPECT_EQ(Int("world2d.count"), 2);
}

TEST_F(WorldLifecycleTest, StatesPauseAndTheFrameCount) {
  ASSERT_TRUE(Run("CreateWorld2D(null); ticks <- 0; world2d.SetUpdateFunction(function() { ::ticks++; });"));
  struct Step {
    const char* script;
    int expectState;
    int expectTicks;  // after one more frame
  };
  const Step steps[] = {
      {"world2d.SetPause(false);", -1, 0},  // stopped: SetPause does not start it
      {"world2d.SetState(0);", 0, 1},
      {"world2d.SetPause(true);", 1, 1},
      {"world2d.SetPause(false);", 0, 2},
      {"world2d.SetState(2);", 2, 2},
      {"world2d.SetPause(false);", 2, 2},
  };
  int frames = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.script);
    ASSERT_TRUE(Run(s.script));
    Frames(1);
    ++frames;
    EXPECT_EQ(Int("world2d.GetState()"), s.expectState);
    EXPECT_EQ(Int("ticks"), s.expectTicks);
    EXPECT_EQ(Int("world2d.count"), frames);  // counted whatever the state
  }
  // The camera's update runs only when its group is in the world's update mask.
  ASSERT_TRUE(Run("world2d.SetState(0); world2d.updateMask = 2; camera2d.updateGroup = 1;"
                  "camera2d.SetUpdateFunction(function() { ::ticks = 100; }); camera2d.x = 50.0;"));
  Frames(1);
  EXPECT_LT(Int("ticks"), 100);
  EXPECT_EQ(Float("camera2d.left"), 0);
}

TEST_F(WorldLifecycleTest, ReleasesAskedForDuringTheStepWaitForItsEnd) {
  ASSERT_TRUE(Run(R"(
    CreateWorld2D(null);
    world2d.SetState(0);
    a <- world2d.CreateActor(0.0, 0.0, 1.0, null, null);
    b <- world2d.CreateActor(0.0, 0.0, 1.0, null, null);
    b.SetUpdateFunction(function() { ::bRan <- true; return true; });
    a.SetUpdateFunction(function() { ReleaseWorld2D(); ::after <- world2d; return true; });
  )"));
  Frames(1);
  EXPECT_EQ(GetWorld2D(), nullptr);
  EXPECT_EQ(Int("after == null ? 1 : 0"), 1);
  EXPECT_EQ(Int("bRan ? 1 : 0"), 1);  // the walk finished on the old world
  ASSERT_TRUE(Run(R"(
    CreateWorld2D(null);
    world2d.SetState(0);
    c <- world2d.CreateActor(0.0, 0.0, 1.0, null, null);
    c.SetUpdateFunction(function() { ::world2d.Release(); ::d <- ::world2d.CreateActor(0.0, 0.0, 1.0, null, null); return true; });
  )"));
  Frames(1);
  EXPECT_EQ(Int("d == null ? 1 : 0"), 1);
  EXPECT_FALSE(GetWorld2D()->collision.IsCreated());
}

// An actor's init function releases the world it is being made in (outside a step and inside
// one): the world goes once CreateActor has returned, and CreateActor gives null.
TEST_F(WorldLifecycleTest, ReleasesAskedForInAnInitFunctionWaitForCreateActor) {
  ASSERT_TRUE(Run(R"(
    CreateWorld2D(null);
    a <- world2d.CreateActor(0.0, 0.0, 1.0, function(arg) { ReleaseWorld2D(); ::inside <- ::world2d; }, null);
  )"));
  EXPECT_EQ(GetWorld2D(), nullptr);
  EXPECT_EQ(Int("a == null && inside == null ? 1 : 0"), 1);
  ASSERT_TRUE(Run(R"(
    CreateWorld2D(null);
    b <- world2d.CreateActor(0.0, 0.0, 1.0, function(arg) { ::world2d.Release(); }, null);
  )"));
  EXPECT_EQ(Int("b == null ? 1 : 0"), 1);
  EXPECT_FALSE(GetWorld2D()->collision.IsCreated());
  ASSERT_TRUE(Run(R"(
    world2d.Create(null);
    c <- world2d.CreateActor(0.0, 0.0, 1.0, function(arg) { CreateWorld2D(null); }, null);
  )"));
  EXPECT_EQ(Int("c == null ? 1 : 0"), 1);
  ASSERT_NE(GetWorld2D(), nullptr);
  EXPECT_TRUE(GetWorld2D()->collision.IsCreated());
  // Inside the step: the world's update function makes the actor.
  ASSERT_TRUE(Run(R"(
    world2d.SetState(0);
    world2d.SetUpdateFunction(function() {
      ::d <- ::world2d.CreateActor(0.0, 0.0, 1.0, function(arg) { ReleaseWorld2D(); }, null);
      ::e <- 1;
    });
  )"));
  Frames(1);
  EXPECT_EQ(GetWorld2D(), nullptr);
  EXPECT_EQ(Int("d == null && e == 1 ? 1 : 0"), 1);
  Frames(1);
}

TEST_F(WorldLifecycleTest, RenderStepsLiveWhileTheWorldUsesThem) {
  ASSERT_TRUE(Run("CreateWorld2D(null); world2d.AddRenderStateController(RenderStateController());"
                  "world2d.AddRenderStateController(ScreenController()); world2d.AddRenderStateController(7);"
                  "world2d.AddRenderLayerActor(3); world2d.AddRenderLayerActor(3);"));
  World2D& w = World();
  EXPECT_EQ(w.ownedRenderSteps.size(), 2u);
  ASSERT_EQ(w.renderList.size(), 4u);
  for (auto& step : w.renderList) EXPECT_FALSE(step.expired());
  // The same actor layer twice: its actors are drawn twice.
  EXPECT_EQ(w.renderList.back().lock(), std::next(w.renderList.begin(), 2)->lock());
  ASSERT_TRUE(Run("world2d.ClearRenderLayer();"));
  EXPECT_TRUE(w.renderList.empty());
  EXPECT_TRUE(w.ownedRenderSteps.empty());
}

}  // namespace
