/*
 * Checks a controller that lets one branch of the figure's node chain play its own motion while
 * the rest follows the body. The controller is made on bone1 after the figure's take has begun,
 * switched on and off from the script, and moved along by the same Step as its owner. Results are
 * read from the callback log, the tracks and the place of bone2, the chain's tip.
 */
#include "platform/system.h"
#include "character_motion_fixture.h"

namespace {

using namespace world3dtest;

const char* kPartsScript =
    "function Update() {}"
    "function PartsUpdate() { ::log.push(\"PU\") }"
    "function PartsBeginTake() { ::log.push(\"PBT\") }"
    "function PartsEndTake() { ::log.push(\"PET\") }"
    "function PartsBeginKeyFrame() { ::log.push(\"PK\") }";

class PartsTest : public MotionTest {
 protected:
  // The figure walking (motion 0), with a controller on "bone1" whose callbacks log.
  CharacterPartsController* MakeWalkerWithParts() {
    std::vector<std::unique_ptr<MotionRecord>> motions;
    motions.push_back(MakeMotion(0, {{"walk", true, 0, {2, 4}}}));
    motions.push_back(MakeMotion(1, {{"run", false, 0, {2, 100}}}));
    MakeFigure(std::move(motions), kPartsScript);
    figure->InitMotion(0, 0);
    Sqrat::RootTable root(vm);
    CharacterPartsController* parts =
        CharacterPartsController::Create(figure.get(), "bone1", root.GetSlot("PartsUpdate"), root.GetSlot("PartsBeginTake"),
                                         root.GetSlot("PartsEndTake"), root.GetSlot("PartsBeginKeyFrame"));
    if (parts) root.SetValue("parts", parts->instance);
    // Throws away whatever creation logged, so the tests start with an empty log.
    Log();
    return parts;
  }
  // Bone2's world x and y after evaluating the body tree.
  std::pair<float, float> Tip() {
    CTakeController& takes = figure->bodyTakes;
    // The tree is evaluated here by hand because Step moves the cursors, while the tip is read
    // from the node's matrix.
    CTakeController::EvaluateNode(takes.root, takes.rootMatrix, {1, 1, 1}, {0, 0, 0, 1});
    const auto& m = takes.FindNode("bone2")->modelMatrix;
    return {m._41, m._42};
  }
};

TEST_F(PartsTest, NoControllerWithoutTheNode) {
  MakeFigure({}, "");
  EXPECT_EQ(CharacterPartsController::Create(figure.get(), "tail", {}, {}, {}, {}), nullptr);
  EXPECT_TRUE(figure->partsControllers.empty());
}

TEST_F(PartsTest, DisabledTrackShowsTheOwnersTake) {
  CharacterPartsController* parts = MakeWalkerWithParts();
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->track->nodeCount, 2);  // bone1 and bone2
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(parts->track->take, figure->bodyTakeId);
  const auto& own = figure->bodyTakes.FindNode("bone1")->rotationCursors[size_t(figure->bodyTakeId)];
  // Three steps make 96 ms, which is 32 ms into the looping 64 ms walk; bone1 must stand at that
  // same time.
  EXPECT_EQ(own.frame, CharacterMotion::TakeTime(figure->frame, 16, figure->takeLength, true));
  EXPECT_EQ(Log(), "");  // a disabled controller runs no callbacks
}

TEST_F(PartsTest, EnabledControllerSwapsItsPartToItsOwnMotion) {
  CharacterPartsController* parts = MakeWalkerWithParts();
  ASSERT_NE(parts, nullptr);
  auto [x0, y0] = Tip();
  EXPECT_NEAR(x0, 200, 1e-3);
  EXPECT_NEAR(y0, 0, 1e-3);
  ASSERT_TRUE(Run("parts.Enable(1, 0)"));
  EXPECT_EQ(Log(), "PK PBT");
  EXPECT_TRUE(parts->isEnable);
  EXPECT_EQ(parts->track->take, figure->bodyTakes.FindTakeIndex("run"));
  EXPECT_EQ(parts->str.funcName, "run0");
  // The first step reaches 32 ms, the end of the run's first key, hence PK after its PU. The
  // second reaches 64 ms, where bone1 at (100, 0) has turned its 100-unit link upwards.
  Step();
  Step();
  EXPECT_EQ(Log(), "PU PK PU");
  // The run turns bone1 by 90 degrees at 64 ms: bone2 swings to (100, 100) while the body walks on.
  auto [x1, y1] = Tip();
  EXPECT_NEAR(x1, 100, 1e-2);
  EXPECT_NEAR(y1, 100, 1e-2);
  EXPECT_EQ(figure->bodyTakes.mainTrack.take, figure->bodyTakes.FindTakeIndex("walk"));
  Step();
  EXPECT_EQ(Log(), "PU PET");
  EXPECT_EQ(Int("parts.frame"), 6);

  // Back to the owner's take over 10 frames of 16 ms.
  ASSERT_TRUE(Run("parts.Disable(10)"));
  EXPECT_FALSE(parts->isEnable);
  EXPECT_EQ(parts->track->take, figure->bodyTakeId);
  EXPECT_EQ(parts->track->blendRemaining, 160);
  // The blend of 160 ms takes five steps of 32 ms; the sixth shows the owner's pose at full
  // weight.
  for (int i = 0; i < 6; ++i) Step();
  auto [x2, y2] = Tip();
  EXPECT_NEAR(x2, 200, 1e-2);
  EXPECT_NEAR(y2, 0, 1e-2);

  // A motion missing from the map still enables and begins the take, keeping the take.
  ASSERT_TRUE(Run("parts.Enable(42, 0)"));
  // There is no PK because no key was entered, unlike the first Enable.
  EXPECT_EQ(Log(), "PBT");
  EXPECT_TRUE(parts->isEnable);
  EXPECT_EQ(parts->take, 0);
}

TEST_F(PartsTest, InstanceKeptPastTheOwnerIsRefused) {
  CharacterPartsController* parts = MakeWalkerWithParts();
  ASSERT_NE(parts, nullptr);
  const int32_t tracks = figure->bodyTakes.trackCount;
  // Clearing the list destroys the controller and takes its track out of the body, while the
  // script's global still holds the instance. A call through it must fail instead of reaching the
  // destroyed object.
  figure->partsControllers.clear();
  EXPECT_EQ(figure->bodyTakes.trackCount, tracks - 1);
  platform::ScopedMessageBoxRecorder boxes;
  EXPECT_FALSE(Run("parts.Enable(1, 0)"));
}

}  // namespace
