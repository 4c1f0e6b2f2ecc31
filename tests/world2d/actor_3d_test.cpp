// Mesh actors: keys timed by the frame entries of a motion data set over the lengths of the
// figure's take file, looping and one-shot takes, speed, and the end functions they never call.
#include "support/byte_writer.h"
#include "support/game_folder.h"
#include "support/motion_file_writer.h"
#include "world2d/animation_controller_3d.h"
#include "world2d_fixture.h"

using namespace world2dtest;
using testsupport::ByteWriter;
using testsupport::FrameDef;
using testsupport::MotionFile;
using testsupport::TakeDef;

namespace {

// A take file of the named takes, each `lengths` frames long, over one node without keys.
std::vector<uint8_t> TakeFile(const std::vector<std::string>& names, const std::vector<int32_t>& lengths) {
  ByteWriter w;
  w.U32(uint32_t(names.size()));
  for (size_t i = 0; i < names.size(); ++i) w.PrefixedString(names[i]).I32(int32_t(i));
  for (int32_t length : lengths) w.I32(length);
  w.PrefixedString("root").U8(0).U32(0);
  return w.bytes;
}

class Actor3DTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // "walk" is 101 frames long, "stand" 100; each update at speed 100 moves 16 frames.
    game.Write(AnimationController3D::kTakeFile, TakeFile({"stand", "walk"}, {100, 101}));
    MakeWorld();
    const std::string motions = folder.Write(
        "figure.mot", MotionFile(4, {{"walk", 0, {{0, 10}, {32, 11}, {40, 12}}}, {"stand", 1, {{0, 20}, {50, 21}}}}));
    ASSERT_TRUE(Run("ok <- world2d.CreateMotionData(\"" + motions + "\");"));
    ASSERT_EQ(Int("ok ? 1 : 0"), 1);
  }
  // The key after each of n frames.
  std::vector<int> Keys(const std::string& actor, int n) {
    std::vector<int> keys;
    for (int i = 0; i < n; ++i) {
      Frames(1);
      keys.push_back(Int(actor + ".keyFrame"));
    }
    return keys;
  }
  testsupport::GameFolder game{"kn_actor3d_"};
};

TEST_F(Actor3DTest, KeysFollowTheFrameEntriesAndNoEndFunctionRuns) {
  ASSERT_TRUE(Run(R"(
    ends <- 0; motionEnds <- 0;
    a <- world2d.CreateActor3D(0.0, 0.0, 1.0, null, null);
    a.SetEndTakeCallbackFunction(function() { ::ends++; });
    a.SetEndMotionCallbackFunction(function() { ::motionEnds++; });
    a.SetMotion(4, 0);
  )"));
  ASSERT_EQ(Int("a == null ? 0 : 1"), 1);
  auto* controller = dynamic_cast<AnimationController3D*>((*World().actorManager.prioritySet.begin())->controller);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->takeLength, 10100);
  // One-shot take: the first update after SetMotion holds; keys at 32 and 40 frames are met
  // at 48 and 64 frames; the last key stays.
  EXPECT_EQ(Keys("a", 7), (std::vector<int>{0, 0, 1, 2, 2, 2, 2}));
  EXPECT_EQ(controller->GetFrameValue(0), 12);
  EXPECT_EQ(controller->GetFrameFlag(0), 1);
  EXPECT_EQ(controller->GetFrameFlag(1), 0);
  EXPECT_EQ(controller->GetFrameValue(99), 0);

  // Looping take of 100 frames: key 1 from frame 50, back to key 0 when the time wraps.
  ASSERT_TRUE(Run("a.SetTake(1);"));
  EXPECT_EQ(controller->takeLength, 10000);
  EXPECT_EQ(Keys("a", 8), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 0}));
  EXPECT_EQ(Int("a.keyTake"), 1);
  EXPECT_EQ(Int("ends"), 0);
  EXPECT_EQ(Int("motionEnds"), 0);

  // A motion that is not in the table keeps the motion and starts the take asked for.
  ASSERT_TRUE(Run("a.SetMotion(99, 0);"));
  EXPECT_EQ(Int("a.motion"), 4);
  EXPECT_EQ(Int("a.keyTake"), 0);
  // A take the motion does not have leaves the controller as it was.
  ASSERT_TRUE(Run("a.SetTake(7);"));
  EXPECT_EQ(Int("a.keyTake"), 0);
}

TEST_F(Actor3DTest, MeshActorsHaveNoHitBoxes) {
  // A mesh actor with every collision setting on walks through a wall, keeps its bounds at its
  // position, is met by no contact test or ray, and reports no contacts of its own; a box
  // actor beside it still meets the wall.
  AddWall(120, 100, 5, 50, 1);
  ASSERT_TRUE(Run(R"(
    touched <- 0;
    world2d.SetHitActorCallbackFunction(function(self, other, hits) { ::touched++; });
    world2d.SetHitCollisionCallbackFunction(function(self, hits) { ::touched++; });
    m <- world2d.CreateActor3D(100.0, 100.0, 1.0, null, null);
    m.SetMotion(4, 0);
    b <- world2d.CreateActor(100.0, 60.0, 1.0, null, null);
    b.SetMotion(1, 0);
    foreach (a in [m, b]) {
      a.collisionMask = 1; a.callbackGroup = 3; a.callbackMask = 3; a.vx = 4.0;
    }
    m.SetCollisionScaling(2.0, 2.0, 1.0);
    m.SetCollisionRotation(0.0, 0.0, 0.5);
  )"));
  auto* controller = dynamic_cast<AnimationController3D*>((*World().actorManager.prioritySet.begin())->controller);
  ASSERT_NE(controller, nullptr);
  Frames(10);
  EXPECT_FLOAT_EQ(Float("m.x"), 140);
  EXPECT_EQ(Int("m.hitRight"), 0);
  EXPECT_FLOAT_EQ(Float("m.left"), Float("m.x"));
  EXPECT_FLOAT_EQ(Float("m.right"), Float("m.x"));
  EXPECT_FLOAT_EQ(Float("m.top"), Float("m.y"));
  EXPECT_FLOAT_EQ(Float("m.bottom"), Float("m.y"));
  EXPECT_EQ(controller->bodyBoxes.used + controller->contactBoxes.used + controller->worldBoxes.used, 0u);
  EXPECT_LT(Float("b.right"), 115.01f);  // the box actor stops at the wall
  EXPECT_EQ(Int("b.hitRight"), 1);
  // The box actor's contact boxes lie over the mesh actor, which has nothing for them to meet.
  ASSERT_TRUE(Run("touched = 0; b.Warp(140.0, 100.0, 0.0); b.vx = 0.0;"));
  Frames(1);
  EXPECT_EQ(Int("touched"), 0);
  ASSERT_TRUE(Run("hit <- Vector3(); from <- Vector3(); to <- Vector3(); from.x = 130; from.y = 95; to.x = 150;"
                  "to.y = 95;"));
  EXPECT_EQ(Int("world2d.RayTest(hit, from, to, -1) ? 1 : 0"), 1);  // the box actor's world box
  ASSERT_TRUE(Run("b.Release();"));
  Frames(1);
  EXPECT_EQ(Int("world2d.RayTest(hit, from, to, -1) ? 1 : 0"), 0);  // nothing of the mesh actor
}

TEST_F(Actor3DTest, SpeedIsStoredSixteenfoldAndZeroFreezes) {
  ASSERT_TRUE(Run(R"(
    s <- world2d.CreateActor3D(0.0, 0.0, 1.0, null, null); s.animationSpeed = 50; s.SetMotion(4, 0);
    z <- world2d.CreateActor3D(0.0, 0.0, 1.0, null, null); z.animationSpeed = 0; z.SetMotion(4, 0);
    n <- world2d.CreateActor3D(0.0, 0.0, 1.0, null, null);
  )"));
  EXPECT_EQ(Int("s.animationSpeed"), 50);
  EXPECT_EQ(Int("n.animationSpeed"), 100);
  // Half speed: 8 frames an update, so the key at 32 frames is reached on the fourth advancing
  // update, after the one that holds.
  Frames(4);
  EXPECT_EQ(Int("s.keyFrame"), 0);
  Frames(1);
  EXPECT_EQ(Int("s.keyFrame"), 1);
  Frames(1);
  EXPECT_EQ(Int("s.keyFrame"), 2);
  EXPECT_EQ(Int("z.keyFrame"), 0);
  // Before any motion a mesh actor has no frame: its values read 0 and updates do nothing.
  Frames(3);
  EXPECT_EQ(Int("n.keyFrame"), 0);
}

TEST_F(Actor3DTest, ActorsKeepTheSetTheyPlayWhenItIsReplaced) {
  ASSERT_TRUE(Run("a <- world2d.CreateActor3D(0.0, 0.0, 1.0, null, null); a.SetMotion(4, 0);"));
  const std::string other = folder.Write("other.mot", MotionFile(5, {{"walk", 0, {{0, 1}}}}));
  auto& sets = World().actorManager.motionDataSets;
  ASSERT_EQ(sets.size(), 1u);
  const std::string name = sets.begin()->first;
  // The same name loaded again from other bytes replaces the set under the running actor.
  std::filesystem::copy_file(other, name, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(Run("ok <- world2d.CreateMotionData(\"" + name + "\");"));
  Frames(4);
  EXPECT_EQ(Int("a.keyFrame"), 2);
  ASSERT_TRUE(Run("a.SetMotion(4, 1);"));
  EXPECT_EQ(Int("a.keyTake"), 1);
}

}  // namespace
