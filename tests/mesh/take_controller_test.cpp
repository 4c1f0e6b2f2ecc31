/*
 * Builds take files in memory, reads them into CTake objects and checks the matrices and offsets a
 * CTakeController computes from them. Most tests share one path: a NodeDef tree is serialised by
 * TakeBytes, MakeTake reads it, AddTake hands it to the controller, and Build has to run before
 * SetTake or FindNode is used. From there a test changes a track's frame, take or blend weight and
 * calls Update, which walks the tree from the root. Node pointers fetched after Build stay in use
 * across those updates, so a test reads results straight from the nodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "mesh/take_controller.h"
#include "mesh_test_support.h"
#include "property/byte_stream.h"

namespace {

using namespace meshtest;
using NamespaceProperty::CMemoryReader;
using platform::D3DXMATRIX;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

constexpr float kPi = 3.14159265f;

// A quaternion holds the half angle, hence 360 instead of 180 in the divisor: 90 degrees gives
// half = pi/4, so z and w are both about 0.7071.
D3DXQUATERNION RotZ(float degrees) {
  const float half = degrees * kPi / 360.0f;
  return {0, 0, std::sin(half), std::cos(half)};
}

// One take's key blocks of a node.
struct Keys {
  // The defaults are a rest pose with a single key at frame 0 in each block, so a test sets only
  // what it varies. Frames and values are written with separate counts, so a longer value list
  // needs a frame list of the same length.
  std::vector<int32_t> tFrames{0};
  std::vector<D3DXVECTOR3> t{{0, 0, 0}};
  std::vector<int32_t> rFrames{0};
  std::vector<D3DXQUATERNION> r{{0, 0, 0, 1}};
  std::vector<D3DXVECTOR3> s{{1, 1, 1}};
};
// Replaces the single default values only; the frame lists keep their one entry, so the counts
// still match.
Keys At(D3DXVECTOR3 t, D3DXQUATERNION r = {0, 0, 0, 1}) {
  Keys k;
  k.t = {t};
  k.r = {r};
  return k;
}

struct NodeDef {
  std::string name;
  std::vector<Keys> takes;  // empty: a node without keys
  std::vector<NodeDef> children;
};

// Writes a node depth first: name, key flag, then for each take a translation, rotation and scale
// block, then the child count and the children. The number of takes is not written here, so
// n.takes has to be empty or hold exactly as many entries as the file has names; otherwise the
// reader would lose its place in the bytes.
void WriteNode(ByteWriter& w, const NodeDef& n) {
  w.PrefixedString(n.name).U8(n.takes.empty() ? 0 : 1);
  for (const Keys& k : n.takes) {
    w.U32(uint32_t(k.tFrames.size()));
    for (int32_t f : k.tFrames) w.I32(f);
    w.U32(uint32_t(k.t.size()));
    for (const auto& v : k.t) w.F32(v.x).F32(v.y).F32(v.z);
    w.U32(uint32_t(k.rFrames.size()));
    for (int32_t f : k.rFrames) w.I32(f);
    w.U32(uint32_t(k.r.size()));
    for (const auto& q : k.r) w.F32(q.x).F32(q.y).F32(q.z).F32(q.w);
    w.U32(uint32_t(k.s.size()));
    // Keys has no frame list for scale, so frames are made up ten apart: three scale values get 0,
    // 10 and 20.
    for (size_t i = 0; i < k.s.size(); ++i) w.I32(i == 0 ? 0 : int32_t(i) * 10);
    w.U32(uint32_t(k.s.size()));
    for (const auto& v : k.s) w.F32(v.x).F32(v.y).F32(v.z);
  }
  w.U32(uint32_t(n.children.size()));
  for (const NodeDef& c : n.children) WriteNode(w, c);
}

// The header holds the names with their indices and then the lengths. Lengths restart at 100 for
// each file, so a file with three takes has 100, 101 and 102, which shows in the tests which take
// a length came from.
std::vector<uint8_t> TakeBytes(const std::vector<std::string>& names, const NodeDef& root) {
  ByteWriter w;
  w.U32(uint32_t(names.size()));
  for (size_t i = 0; i < names.size(); ++i) w.PrefixedString(names[i]).I32(int32_t(i));
  for (size_t i = 0; i < names.size(); ++i) w.I32(int32_t(100 + i));
  WriteNode(w, root);
  return w.bytes;
}

// The caller owns the returned take. The tests pass it on to AddTake, or keep it in a unique_ptr
// where AddTake is expected to refuse it. A failed read is recorded as a test failure, but a take
// is still returned.
CTake* MakeTake(const std::vector<std::string>& names, const NodeDef& root) {
  auto take = std::make_unique<CTake>();
  std::vector<uint8_t> bytes = TakeBytes(names, root);
  CMemoryReader reader(bytes);
  EXPECT_TRUE(take->Read(reader));
  return take.release();
}

// Matrices follow the row vector convention, so the translation sits in the fourth row.
D3DXVECTOR3 Position(const CTakeControllerNode* n) { return {n->modelMatrix._41, n->modelMatrix._42, n->modelMatrix._43}; }

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

// Evaluates the tree from the root with unit scale and no rotation passed down. Level 0 lets every
// node through, since the levels in these tests start at 0; a higher value skips nodes whose own
// level is below it.
void Update(CTakeController& c, int level = 0) {
  CTakeController::UpdateTree(c.root, c.rootMatrix, {1, 1, 1}, {0, 0, 0, 1}, level);
}

// root (no keys) -> hip -> foot: hip moves (0,0,0) -> (10,0,0) -> (10,20,0) over frames 0, 10,
// 20, turns from 0 to 90 degrees about z over frames 0 to 10 and is scaled by 2; foot sits at
// (1,0,0) in hip's frame.
NodeDef WalkingHip() {
  Keys hip;
  hip.tFrames = {0, 10, 20};
  hip.t = {{0, 0, 0}, {10, 0, 0}, {10, 20, 0}};
  // Because the first key counts as frame 0 and not 3, frame 5 lies half-way to frame 10 and gives
  // 45 degrees.
  hip.rFrames = {3, 10};  // the first key always starts the take
  hip.r = {{0, 0, 0, 1}, RotZ(90)};
  hip.s = {{2, 2, 2}};
  return NodeDef{"root", {}, {NodeDef{"hip", {hip}, {NodeDef{"foot", {At({1, 0, 0})}, {}}}}}};
}

// Checks that scale, turn and translation pass from hip to foot. At frame 5 hip is at x = 5 and
// turned 45 degrees; foot's offset of 1 is doubled and turned to (1.414, 1.414), so foot lands at
// (6.414, 1.414). At frame 15 the turn is held at 90 degrees, which puts foot 2 above hip's
// (10,10,0).
TEST(TakeController, PosesAtFramesInterpolateAndHoldTheEnds) {
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"walk"}, WalkingHip())));
  c.Build();
  ASSERT_NE(c.FindNode("foot"), nullptr);
  c.SetTake(nullptr, 0, nullptr, nullptr);
  const CTakeControllerNode* hip = c.FindNode("hip");
  const CTakeControllerNode* foot = c.FindNodeByName("foot");
  const float r2 = std::sqrt(2.0f);
  const struct {
    uint32_t frame;
    D3DXVECTOR3 hip, foot;
    float footXAxisX;  // scale 2 times cos of the turn
  } cases[] = {
      {0, {0, 0, 0}, {2, 0, 0}, 2},
      {5, {5, 0, 0}, {5 + r2, r2, 0}, r2},
      {15, {10, 10, 0}, {10, 12, 0}, 0},
      {25, {10, 20, 0}, {10, 22, 0}, 0},  // beyond the last key: held
      {5, {5, 0, 0}, {5 + r2, r2, 0}, r2},  // backwards: the search restarts at key 0
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.frame);
    c.mainTrack.SetFrame(0, k.frame);
    Update(c);
    ExpectNear(Position(hip), k.hip);
    ExpectNear(Position(foot), k.foot);
    EXPECT_NEAR(foot->modelMatrix._11, k.footXAxisX, 1e-4f);
    // foot's own scale key is 1, so the 2 is inherited from hip.
    EXPECT_NEAR(foot->scale.x, 2, 1e-6f);
  }
  EXPECT_EQ(c.takeLengths, (std::vector<int32_t>{100}));
}

// A take's global number is its index in its own file plus the number of takes in the sets added
// before it. The first set covers 0 and 1 and the second 2 to 4, so "jump", index 2 in its file,
// becomes 4.
TEST(TakeController, TakeSetsNumberTakesGloballyAndMustShareTheTree) {
  NodeDef two{"root", {}, {NodeDef{"hip", {At({1, 0, 0}), At({2, 0, 0})}, {}}}};
  // The second file names the same hierarchy, but its hip carries no keys.
  NodeDef three{"root", {}, {NodeDef{"hip", {}, {}}}};
  NodeDef other{"root", {}, {NodeDef{"leg", {At({1, 0, 0})}, {}}}};
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"idle", "walk"}, two)));
  ASSERT_TRUE(c.AddTake(MakeTake({"run", "walk", "jump"}, three)));
  // A refused take stays with the caller, so the unique_ptr frees it here.
  std::unique_ptr<CTake> refused(MakeTake({"x"}, other));
  EXPECT_FALSE(c.AddTake(refused.get()));
  EXPECT_FALSE(c.AddTake(nullptr, {}));
  c.Build();
  EXPECT_EQ(c.takeCount, 5);
  EXPECT_EQ(c.takeLengths, (std::vector<int32_t>{100, 101, 100, 101, 102}));
  EXPECT_EQ(c.FindTakeIndex("idle"), 0);
  EXPECT_EQ(c.FindTakeIndex("walk"), 1);  // in both: the first set's
  EXPECT_EQ(c.FindTakeIndex("run"), 2);
  EXPECT_EQ(c.FindTakeIndex("jump"), 4);
  EXPECT_EQ(c.FindTakeIndex("swim"), -1);
  c.SetTake(nullptr, 1, nullptr, nullptr);
  ExpectNear(Position(c.FindNode("hip")), {2, 0, 0});
  // A take of the second set has no keys for hip: it holds the rest pose instead of failing.
  c.SetTake(nullptr, 3, nullptr, nullptr);
  ExpectNear(Position(c.FindNode("hip")), {0, 0, 0});
  // A negative take number is accepted as well and also leaves hip in the rest pose.
  c.SetTake(nullptr, -1, nullptr, nullptr);
  ExpectNear(Position(c.FindNode("hip")), {0, 0, 0});
}

// hip at rest in take 0; in take 1 it stands at (10,0,0) turned 90 degrees about z.
NodeDef TwoPoses() {
  return NodeDef{"root", {}, {NodeDef{"hip", {At({0, 0, 0}), At({10, 0, 0}, RotZ(90))}, {}}}};
}

// ChangeTake keeps the old pose and starts the new take at weight 0. At weight 0.25 hip is a
// quarter of the way from x = 0 to x = 10 and from 0 to 90 degrees, so it stands at 2.5 turned by
// 22.5.
TEST(TakeController, ChangeTakeBlendsFromThePreviousPose) {
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"a", "b"}, TwoPoses())));
  c.Build();
  c.SetTake(nullptr, 0, nullptr, nullptr);
  c.ChangeTake(nullptr, 1, 10, false);  // facing the root, which stays where it is
  EXPECT_EQ(c.mainTrack.blendRemaining, 10);
  EXPECT_EQ(c.mainTrack.weight, 0.0f);
  ExpectNear(c.root->translationOffset, {0, 0, 0});
  // The weight is set by hand, so the blend can be checked at an exact point without advancing
  // playback.
  c.mainTrack.weight = 0.25f;
  Update(c);
  const CTakeControllerNode* hip = c.FindNode("hip");
  ExpectNear(Position(hip), {2.5f, 0, 0});
  EXPECT_NEAR(hip->modelMatrix._11, std::cos(22.5f * kPi / 180), 1e-4f);
  EXPECT_NEAR(hip->modelMatrix._12, std::sin(22.5f * kPi / 180), 1e-4f);
  // With no blend frames left the weight of 0.25 no longer counts, and the new take shows in full.
  c.mainTrack.blendRemaining = 0;
  Update(c);
  ExpectNear(Position(hip), {10, 0, 0});
}

TEST(TakeController, ChangeTakeKeepsTheFacingNodeInPlace) {
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"a", "b"}, TwoPoses())));
  c.Build();
  c.SetTake(nullptr, 0, nullptr, nullptr);
  // Take 1 would move hip from x = 0 to x = 10, so the root is shifted by -10 to keep hip where it
  // was.
  c.ChangeTake("hip", 1, 10, false);
  ExpectNear(c.root->translationOffset, {-10, 0, 0});
  c.mainTrack.blendRemaining = 0;
  Update(c);
  ExpectNear(Position(c.FindNode("hip")), {0, 0, 0});

  // With keepFacing the root also turns back the 90 degrees the new take turns hip by.
  c.SetTake(nullptr, 0, nullptr, nullptr);
  // Cleared so that the second half starts from a root offset of zero, whatever the first half
  // left behind.
  c.root->translationOffset = {};
  c.ChangeTake("hip", 1, 10, true);
  c.mainTrack.blendRemaining = 0;
  Update(c);
  const CTakeControllerNode* hip = c.FindNode("hip");
  // Turning the root back by 90 degrees would swing hip's (10,0,0) to (0,-10,0), so the root's
  // offset has to allow for the turn and not just negate hip's position.
  ExpectNear(Position(hip), {0, 0, 0});
  EXPECT_NEAR(hip->modelMatrix._11, 1, 1e-4f);
  EXPECT_NEAR(hip->modelMatrix._12, 0, 1e-4f);
}

TEST(TakeController, SetTakePlacesTheBaseNode) {
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"a", "b"}, TwoPoses())));
  c.Build();
  const D3DXVECTOR3 position(5, 5, 0);
  // The position is meant for the named node, not the root. Take 1 puts hip at (10,0,0), so the
  // root needs (-5,5,0) to bring it to (5,5,0). SetTake evaluates the tree itself; no Update is
  // needed before reading the matrices.
  c.SetTake("hip", 1, &position, nullptr);
  EXPECT_EQ(c.baseNode, c.FindNode("hip"));
  ExpectNear(c.root->translationOffset, {-5, 5, 0});
  ExpectNear(Position(c.FindNode("hip")), position);
  // An unknown name falls back to the root as base node, and the position then applies to the root
  // directly.
  c.SetTake("no such node", 1, &position, nullptr);
  EXPECT_EQ(c.baseNode, c.root);
  ExpectNear(Position(c.root), position);
}

// root -> hip -> foot, root -> arm; arm moves from 0 to 10 along x over frames 0 to 10 in
// take 0 and stands at (0,7,0) in take 1.
NodeDef Body() {
  // The same keys serve hip, foot and arm in take 0. foot adds its own movement to hip's, so at
  // frame 10 an evaluated foot would stand at x = 20.
  Keys moving;
  moving.tFrames = {0, 10};
  moving.t = {{0, 0, 0}, {10, 0, 0}};
  Keys armHigh = At({0, 7, 0});
  return NodeDef{"root",
                 {},
                 {NodeDef{"hip", {moving, At({0, 0, 0})}, {NodeDef{"foot", {moving, At({0, 0, 0})}, {}}}},
                  NodeDef{"arm", {moving, armHigh}, {}}}};
}

TEST(TakeController, LevelsSkipSubtreesThatNoBandNeeds) {
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"a", "b"}, Body())));
  c.Build();
  // Naming a base node raises it and its parent, the root, to level 127, so they are evaluated at
  // any level used here, while foot and arm stay at 0.
  c.SetTake("hip", 0, nullptr, nullptr);
  CTakeControllerNode* hip = c.FindNode("hip");
  CTakeControllerNode* foot = c.FindNode("foot");
  CTakeControllerNode* arm = c.FindNode("arm");
  EXPECT_EQ(c.root->level, 127);
  EXPECT_EQ(hip->level, 127);
  EXPECT_EQ(foot->level, 0);
  EXPECT_EQ(arm->level, 0);
  c.mainTrack.SetFrame(0, 10);
  // At level 4 only root and hip pass. foot and arm keep the matrices of frame 0 until their level
  // is raised.
  Update(c, 4);
  ExpectNear(Position(hip), {10, 0, 0});
  ExpectNear(Position(foot), {0, 0, 0});  // not evaluated
  ExpectNear(Position(arm), {0, 0, 0});
  CTakeControllerNode::RaiseLevel(arm, 8);
  CTakeControllerNode::RaiseLevel(arm, 2);  // never lowers
  EXPECT_EQ(arm->level, 8);
  Update(c, 4);
  ExpectNear(Position(arm), {10, 0, 0});
}

// A node belongs to one track at a time. Adding a track on hip moves hip and foot out of the main
// track, whose count drops from 4 to 2, and from then on they follow the new track's take and
// frame.
TEST(TakeController, PartialTrackPlaysAnotherTakeOnItsSubtree) {
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"a", "b"}, Body())));
  c.Build();
  c.SetTake(nullptr, 0, nullptr, nullptr);
  // No node has this name, so no track is created.
  EXPECT_EQ(c.AddTrack("wing"), nullptr);
  TakeTrack* track = c.AddTrack("hip");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(c.trackCount, 2);
  EXPECT_EQ(track->nodeCount, 2);  // hip and foot
  EXPECT_EQ(c.mainTrack.nodeCount, 2);  // root and arm
  EXPECT_EQ(track->take, 0);  // starts on the main track's take
  EXPECT_EQ(track->weight, 1.0f);
  track->SetTake(1, 0, 0);
  c.mainTrack.SetFrame(0, 5);
  Update(c);
  ExpectNear(Position(c.FindNode("arm")), {5, 0, 0});
  ExpectNear(Position(c.FindNode("hip")), {0, 0, 0});
  // Removing the track hands its two nodes back to the main track, which returns to 4.
  c.RemoveTrack(track);
  c.RemoveTrack(&c.mainTrack);  // the main track stays
  EXPECT_EQ(c.trackCount, 1);
  EXPECT_EQ(c.mainTrack.nodeCount, 4);
  EXPECT_EQ(c.FindNode("hip")->track, &c.mainTrack);
  Update(c);
  ExpectNear(Position(c.FindNode("hip")), {5, 0, 0});  // back on the main take and frame
}

TEST(TakeController, SetRootRotationTurnsTheHierarchy) {
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"a", "b"}, TwoPoses())));
  c.Build();
  c.SetTake(nullptr, 1, nullptr, nullptr);
  const D3DXQUATERNION turn = RotZ(90);
  c.SetRootRotation(turn);
  EXPECT_NEAR(c.root->rotationOffset.z, turn.z, 1e-6f);
  EXPECT_NEAR(c.root->rotationOffset.w, turn.w, 1e-6f);
  Update(c);
  // hip's own 90 degrees and the root's.
  EXPECT_NEAR(c.FindNode("hip")->modelMatrix._11, -1, 1e-4f);
}

// During a blend the stored previous pose has to turn together with the root. Otherwise the pose
// at weight 0 would still face the old way, and _11 would be 1 instead of 0.
TEST(TakeController, SetRootRotationWhileBlendingTurnsThePoseBlendedFrom) {
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"a", "b"}, TwoPoses())));
  c.Build();
  c.SetTake(nullptr, 0, nullptr, nullptr);
  c.ChangeTake(nullptr, 1, 10, false);
  c.SetRootRotation(RotZ(90));
  const CTakeControllerNode* hip = c.FindNode("hip");
  EXPECT_NEAR(hip->previousRotation.z, RotZ(90).z, 1e-5f);
  EXPECT_NEAR(hip->previousRotation.w, RotZ(90).w, 1e-5f);
  Update(c);  // weight 0: the turned previous pose
  EXPECT_NEAR(hip->modelMatrix._11, 0, 1e-4f);
  EXPECT_NEAR(hip->modelMatrix._12, 1, 1e-4f);
}

// Clears a controller that still has a partial track, then checks that lookups report nothing
// found. The calls at the end run without a root and have to return without reaching for one.
TEST(TakeController, ClearEmptiesAndDeletesDirectTakes) {
  CTakeController c;
  ASSERT_TRUE(c.AddTake(MakeTake({"a"}, WalkingHip())));
  c.Build();
  c.AddTrack("hip");
  c.Clear();
  EXPECT_EQ(c.root, nullptr);
  EXPECT_TRUE(c.takeSets.empty());
  EXPECT_EQ(c.takeCount, 0);
  EXPECT_EQ(c.FindNode("hip"), nullptr);
  EXPECT_EQ(c.FindTakeIndex("a"), -1);
  c.Build();  // nothing to build from
  EXPECT_EQ(c.root, nullptr);
  c.SetTake(nullptr, 0, nullptr, nullptr);
  c.ChangeTake(nullptr, 0, 4, true);
}

}  // namespace
