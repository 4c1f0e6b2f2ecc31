/*
 * Runs a motion figure without a world and compares its callback log, key data, take tracks and
 * root transform with worked-out values. A test builds the figure with MakeFigure, starts a take
 * with InitMotion and then calls Step, or a single stage of it when the other stages would disturb
 * the result. The later tests skip the motion data and set the figure's fields directly, to check
 * root rotation and the placing of hit volumes. Reading the log empties it, so a comparison covers
 * what happened since the previous one.
 */
#include "mesh/bounding.h"
#include "platform/system.h"
#include "script/value_classes.h"
#include "character_motion_fixture.h"

namespace {

using namespace world3dtest;

const char* kLogging =
    "function Update() { ::log.push(\"U\" + this.frame) }"
    "function BeginTake() { ::log.push(\"BT\" + this.motion + \".\" + this.take) }"
    "function EndTake() { ::log.push(\"ET\" + this.frame) }"
    "function BeginKeyFrame() { ::log.push(\"K\" + this.keyFrame) }";

// The list is filled with push_back because a braced list copies its elements, and unique_ptr
// cannot be copied.
std::vector<std::unique_ptr<MotionRecord>> Motions(std::vector<std::pair<int32_t, std::vector<TakeDef>>> defs) {
  std::vector<std::unique_ptr<MotionRecord>> out;
  for (auto& [id, takes] : defs) out.push_back(MakeMotion(id, takes));
  return out;
}

TEST_F(MotionTest, MotionChangesCallTheirCallbacksInOrder) {
  // The second BeginTake replaces the one from kLogging in the same root slot, so it repeats the
  // logging before it queues motion 2.
  MakeFigure(Motions({{0, {{"walk", false, 0, {2, 4}}}}, {1, {{"run", false, 10}}}, {2, {{"turn"}}}}),
             std::string(kLogging) +
                 "function BeginTake() { ::log.push(\"BT\" + this.motion + \".\" + this.take);"
                 "  if (this.motion == 1) { this.motionNext = 2; this.takeNext = 5; } }");
  figure->InitMotion(0, 0);
  EXPECT_EQ(Log(), "K0 BT0.0");
  EXPECT_EQ(figure->str.funcName, "walk0");
  EXPECT_EQ(figure->volume, 1);
  // A step calls Update with the old frame, then moves on by two frames. The key is chosen by the
  // new time, so 32 ms brings K1 in this step, while the take's end is judged by the time the step
  // began with: 64 ms is reached in the second step, but EndTake comes in the third.
  Step();
  EXPECT_EQ(Log(), "U0 K1");  // the first key ends at 32 ms, reached at frame 2
  EXPECT_TRUE(figure->flag.isAir);
  EXPECT_EQ(figure->volume, 2);
  Step();
  EXPECT_EQ(Log(), "U2");
  Step();
  EXPECT_EQ(Log(), "U4 ET4");  // 64 ms ÷ 16 = 4 frames: the take has ended and stays on its last key
  Step();
  EXPECT_EQ(Log(), "U6 ET6");
  // A queued motion blends in; its BeginTake queues another (take 5 is beyond it: take 0),
  // which is applied within the same update.
  figure->motionNext = 1;
  figure->takeNext = 0;
  Step();
  // Both changes stand before U0 because Step applies the queue before it steps the frame, and
  // Update then sees the new take from frame 0.
  EXPECT_EQ(Log(), "K0 BT1.0 K0 BT2.0 U0");
  EXPECT_EQ(figure->motion, 2);
  EXPECT_EQ(figure->take, 0);
  EXPECT_EQ(figure->motionNext, -1);
}

TEST_F(MotionTest, MissingMotions) {
  MakeFigure(Motions({{0, {{"walk"}, {"run"}}}}), kLogging);
  figure->InitMotion(0, 1);
  EXPECT_EQ(Log(), "K0 BT0.1");
  figure->SetMotion(9, 0, false);  // not in the map: nothing changes, no callback
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(figure->take, 1);
  // The queue is filled first so that its clearing shows. The log then names motion 0 and take 1,
  // since a missing motion leaves the current pair in place.
  figure->motionNext = 9;
  figure->takeNext = 0;
  figure->InitMotion(9, 0);  // still clears the queue and begins the take
  EXPECT_EQ(Log(), "BT0.1");
  EXPECT_EQ(figure->motionNext, -1);
  EXPECT_EQ(figure->takeNext, -1);
  EXPECT_EQ(figure->take, 1);
}

TEST_F(MotionTest, TakeBlendWeightRisesOverTheBlendTime) {
  MakeFigure(Motions({{0, {{"walk"}}}, {1, {{"run", true, 10}}}}), "");
  figure->InitMotion(0, 0);
  figure->SetMotion(1, 0, true);  // 10 blend frames × 16 ms
  EXPECT_EQ(figure->bodyTakes.mainTrack.take, figure->bodyTakes.FindTakeIndex("run"));
  EXPECT_EQ(figure->bodyTakes.mainTrack.blendRemaining, 160);
  // A call advances 32 ms, so the weight is 1 - remaining / 160: after the first call 1 - 128 /
  // 160 = 0.2. The sixth call goes past the end, where the weight must stay 1 and the remainder 0.
  const float weights[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f};
  const int32_t remaining[] = {128, 96, 64, 32, 0, 0};
  for (int i = 0; i < 6; ++i) {
    figure->AdvanceTakeTime();
    EXPECT_NEAR(figure->bodyTakes.mainTrack.weight, weights[i], 1e-5) << i;
    EXPECT_EQ(figure->bodyTakes.mainTrack.blendRemaining, remaining[i]) << i;
  }
}

// Key ends are 16-millisecond frames; the frame time scales how fast a take plays. A frame
// time of 0 ends a take at once instead of dividing by it.
TEST_F(MotionTest, FrameTimeScalesKeysAndTheTakeEnd) {
  struct Case {
    int32_t frameTime;
    // A step plays two frames of frameTime. With 8 that is 16 ms, so the first key's end at 4 x 16
    // = 64 ms is reached in step 4, and the 64 ms take ends one step later. With 0 the time stands
    // still: -1 means that the second key is not reached, and the take ends in step 1.
    int secondKeyAtStep, endTakeAtStep;
  } cases[] = {{8, 4, 5}, {16, 2, 3}, {32, 1, 2}, {0, -1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameTime);
    MakeFigure(Motions({{0, {{"walk", false, 0, {4, 8}}}}}), "function EndTake() { ::log.push(\"ET\") }");
    figure->frameTime = c.frameTime;
    figure->InitMotion(0, 0);
    int secondKey = -1, endTake = -1;
    for (int step = 1; step <= 6; ++step) {
      Step();
      if (secondKey < 0 && figure->keyFrame == 1) secondKey = step;
      // EndTake repeats on later steps once the take is over, so the first step that logs it is
      // kept.
      if (endTake < 0 && Log().find("ET") != std::string::npos) endTake = step;
    }
    EXPECT_EQ(secondKey, c.secondKeyAtStep);
    EXPECT_EQ(endTake, c.endTakeAtStep);
    EXPECT_EQ(figure->bodyTakes.mainTrack.blendRemaining, 0);
  }
}

TEST_F(MotionTest, LoopingTakesWrapToKeyZero) {
  // 40 ms loop, first key ending at 16 ms: the time after each step is 32, 24, 16, 8, 0 ms.
  MakeFigure(Motions({{0, {{"walk", true, 0, {1, 100}}}}, {1, {{"idle", true, 0, {0, 0}}}}}), "");
  figure->bodyTakes.takeLengths[size_t(figure->bodyTakes.FindTakeIndex("walk"))] = 40;
  figure->InitMotion(0, 0);
  std::vector<int32_t> keys;
  for (int i = 0; i < 5; ++i) {
    Step();
    keys.push_back(figure->keyFrame);
  }
  // At the second step 24 ms is already past the first key's end, yet the key is 0: the wrap takes
  // that step, and the move to key 1 shows one step later.
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 0, 1, 0, 0}));
  // Both keys end at 0 and the take loops, so a wrap that divided by the length would divide by
  // zero.
  figure->InitMotion(1, 0);  // a take of length 0 never changes key
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(figure->keyFrame, 0);
}

TEST_F(MotionTest, RunawayPendingLoopStopsWithAnError) {
  // BeginTake queues its own motion again, so the queue would not run empty by itself. The count
  // equals the limit because a round begins one take, and the queue is dropped at the end.
  MakeFigure(Motions({{0, {{"walk"}}}}), "count <- 0; function BeginTake() { ::count++; this.motionNext = 0; }");
  platform::ScopedMessageBoxRecorder boxes;
  figure->motionNext = 0;
  figure->ApplyNextMotion();
  EXPECT_EQ(Int("count"), CharacterMotion::kMaxPendingRounds);
  EXPECT_EQ(figure->motionNext, -1);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Records()[0].title, "Error-Update");
  EXPECT_NE(boxes.Records()[0].text.find("data/character/motion/figure.dat"), std::string::npos);
}

}  // namespace

namespace {

using platform::D3DXMATRIX;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

D3DXVECTOR3 Rotated(const D3DXQUATERNION& q, const D3DXVECTOR3& v) {
  D3DXMATRIX m;
  D3DXMatrixRotationQuaternion(&m, &q);
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

// Reports a fixed orientation in place of a physics body's. A quaternion holds the half angle, so
// 60 degrees gives sin 30 = 0.5 in z and cos 30 = 0.866 in w.
struct RigidFigure : MotionFigure {
  bool GetBodyRotation(D3DXQUATERNION* out) override {
    *out = body;
    return true;
  }
  D3DXQUATERNION body{0, 0, 0.5f, 0.8660254f};  // 60 degrees about z
};

TEST_F(MotionTest, RootRotationByMoveType) {
  MakeFigure({}, "");
  // The normal walker turns by heading offset + direction about z.
  figure->direction = 30;
  figure->headingOffset = 10;
  figure->UpdateRootTransform();
  const D3DXVECTOR3 x = Rotated(figure->bodyTakes.root->rotationOffset, D3DXVECTOR3(1, 0, 0));
  EXPECT_NEAR(x.x, std::cos(40 * 3.14159265f / 180), 1e-4);
  EXPECT_NEAR(x.y, std::sin(40 * 3.14159265f / 180), 1e-4);

  // Wall walking: whatever the heading, the tilt and the root take z onto the up vector.
  figure->moveType = 2;
  // Straight up and straight down are the edge cases: the cross product with z is zero there, so
  // it gives no axis to turn about.
  const D3DXVECTOR3 ups[] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0.6f, 0, 0.8f}, {0, 0, -1}};
  for (const D3DXVECTOR3& up : ups) {
    for (float heading : {0.0f, 90.0f, 225.0f}) {
      SCOPED_TRACE(testing::Message() << up.x << "," << up.y << "," << up.z << " heading " << heading);
      figure->xUp = up.x, figure->yUp = up.y, figure->zUp = up.z;
      figure->direction = heading;
      figure->UpdateRootTransform();
      const D3DXVECTOR3 z(0, 0, 1);
      D3DXVECTOR3 tilted;
      D3DXVec3TransformNormal(&tilted, &z, &figure->tiltMatrix);
      const D3DXVECTOR3 rooted = Rotated(figure->bodyTakes.root->rotationOffset, z);
      for (const D3DXVECTOR3& v : {tilted, rooted}) {
        EXPECT_NEAR(v.x, up.x, 1e-4);
        EXPECT_NEAR(v.y, up.y, 1e-4);
        EXPECT_NEAR(v.z, up.z, 1e-4);
      }
    }
  }
}

TEST_F(MotionTest, RigidBodiesGiveTheRootTheirOrientation) {
  // This figure has no script instance and no motion data; UpdateRootTransform must manage with
  // the take tree alone.
  auto rigid = std::make_unique<RigidFigure>();
  rigid->bodyTakes.AddTake(testsupport::MakeChainTake(2, 100, {{"walk", 64, {}}}));
  rigid->bodyTakes.Build();
  rigid->moveType = 3;
  rigid->UpdateRootTransform();
  const D3DXQUATERNION q = rigid->bodyTakes.root->rotationOffset;
  EXPECT_NEAR(q.z, 0.5f, 1e-6);
  EXPECT_NEAR(q.w, 0.8660254f, 1e-6);
}

}  // namespace

namespace {

TEST_F(MotionTest, AttackCollisionPlacesAKeysVolumes) {
  MakeFigure({}, "");
  const D3DXQUATERNION identity(0, 0, 0, 1);
  // The expected places below rest on bone1 standing at (100, 0, 0), one link of 100 units from
  // the root.
  figure->bodyTakes.SetTake("", 0, &figure->position, &identity);
  MotionFrameEntry key;
  auto sphere = [](const char* node, float x, float y, float z) {
    auto s = std::make_unique<CBoundingSphere>();
    s->name = node;
    s->x = x, s->y = y, s->z = z;
    s->radius = 5;
    return s;
  };
  key.hitVolumes.push_back(sphere("bone1", 0, 10, 0));
  key.hitVolumes.push_back(sphere("nowhere", 5, 0, 0));  // no such node: the world matrix
  auto box = std::make_unique<CBoundingBox>();
  box->name = "bone1";
  // The rows are the box's axes scaled by its lengths, and the last row is its centre. Axis 1
  // therefore gives the direction (0, 60, 0), with its length kept, and the centre lands at (100,
  // 0, 20).
  const float m[16] = {40, 0, 0, 0, 0, 60, 0, 0, 0, 0, 200, 0, 0, 0, 20, 1};
  std::copy(m, m + 16, box->matrix);
  key.hitVolumes.push_back(std::move(box));
  key.hitVolumes.push_back(std::make_unique<CBounding>());  // neither kind
  D3DXMatrixTranslation(&figure->worldMatrix, 1000, 0, 0);
  struct Case {
    int32_t volume, axis;
    bool written;
    D3DXVECTOR3 position, direction;
  } cases[] = {
      {0, 0, true, {100, 10, 0}, {1, 0, 0}},  {1, 2, true, {1005, 0, 0}, {0, 0, 1}},
      {2, 1, true, {100, 0, 20}, {0, 60, 0}}, {2, 3, false, {}, {}},
      {3, 0, false, {}, {}},                  {4, 0, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << " axis " << c.axis);
    NamespaceGlobal::SqVector3 position, direction;
    // The -7 tells an output left alone from one written as zero. Axis 3, a volume of neither kind
    // and index 4, past the four volumes, must leave it.
    position.x = direction.x = -7;
    CharacterMotion::AttackCollision(&key, c.volume, c.axis, figure->bodyTakes, figure->worldMatrix, &position,
                                     &direction);
    if (!c.written) {
      EXPECT_EQ(position.x, -7);
      EXPECT_EQ(direction.x, -7);
      continue;
    }
    EXPECT_NEAR(position.x, c.position.x, 1e-3);
    EXPECT_NEAR(position.y, c.position.y, 1e-3);
    EXPECT_NEAR(position.z, c.position.z, 1e-3);
    EXPECT_NEAR(direction.x, c.direction.x, 1e-3);
    EXPECT_NEAR(direction.y, c.direction.y, 1e-3);
    EXPECT_NEAR(direction.z, c.direction.z, 1e-3);
  }
  CharacterMotion::AttackCollision(&key, 0, 0, figure->bodyTakes, figure->worldMatrix, nullptr, nullptr);
}

}  // namespace

namespace {

// Which take entry governs a blended change, and so which node keeps its place.
TEST_F(MotionTest, BlendedChangesKeepTheGoverningEntrysNode) {
  // In the second case both entries claim the change and the previous one wins. In the first the
  // lead switches are on but nobody governs, and in the last the governing entry has no lead
  // switch; both fall back to the root, bone0.
  struct Case {
    const char* what;
    uint8_t handOver, leadFrom;      // of the previous entry (its node "bone1")
    uint8_t takeOver, leadTo;        // of the new entry (its node "bone2")
    const char* facing;
  } cases[] = {
      {"neither governs", 0, 1, 0, 1, "bone0"},
      {"the previous hands over", 1, 1, 1, 1, "bone1"},
      {"the new one takes over", 0, 1, 1, 1, "bone2"},
      {"governing without a lead switch", 1, 0, 0, 0, "bone0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<MotionRecord>> motions;
    motions.push_back(MakeMotion(0, {{"walk"}}));
    motions.push_back(MakeMotion(1, {{"run", false, 4}}));
    MotionTakeEntry& from = motions[0]->takes[0];
    MotionTakeEntry& to = motions[1]->takes[0];
    from.handOverSwitch = c.handOver, from.leadSwitches[0] = c.leadFrom, from.baseNodeName = "bone1";
    to.takeOverSwitch = c.takeOver, to.leadSwitches[2] = c.leadTo, to.baseNodeName = "bone2";
    MakeFigure(std::move(motions), "");
    figure->InitMotion(0, 0);
    figure->SetMotion(1, 0, true);
    ASSERT_NE(figure->bodyTakes.facingNode, nullptr);
    EXPECT_EQ(figure->bodyTakes.facingNode, figure->bodyTakes.FindNode(c.facing));
    EXPECT_EQ(figure->bodyTakes.mainTrack.blendRemaining, 64);
  }
}

}  // namespace
