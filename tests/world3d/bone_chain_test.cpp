#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "support/mesh_builder.h"
#include "world3d/bone_chain.h"

namespace {

using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// Spine at the origin > upper arm > forearm > hand, 100 units apart along +x; the take bends
// the forearm by 30 degrees, which the solve must cancel.
class BoneChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CTake* take = testsupport::MakeChainTake(4, 100, {{"bend", 100, {{{0, 0.0f}}, {{0, 0.0f}}, {{0, 30.0f}}, {{0, 0.0f}}}}});
    const char* names[] = {"Bip01 Spine", "Bip01 R UpperArm", "Bip01 R Forearm", "Bip01 R Hand"};
    CTakeNode* node = &take->root;
    for (const char* name : names) {
      node->name = name;
      node = node->firstChild;
    }
    takes.AddTake(take);
    takes.Build();
    const D3DXVECTOR3 origin(0, 0, 0);
    const D3DXQUATERNION identity(0, 0, 0, 1);
    takes.SetTake("", 0, &origin, &identity);
  }
  D3DXVECTOR3 World(const char* name) {
    const auto& m = takes.FindNode(name)->modelMatrix;
    return {m._41, m._42, m._43};
  }

  CTakeController takes;
};

TEST_F(BoneChainTest, HandReachesTargetsWithinReachAndStretchesTowardOthers) {
  BoneChain chain;
  ASSERT_TRUE(chain.Build(&takes, "Bip01 R UpperArm", "Bip01 R Hand"));
  EXPECT_NEAR(chain.lengths[0], 100, 1e-3);
  EXPECT_NEAR(chain.lengths[1], 100, 1e-3);
  chain.Enable(true);
  EXPECT_EQ(takes.mainTrack.blendRemaining, 300);  // the switch blends over 300 ms of take time
  takes.mainTrack.blendRemaining = 0;              // ... which has run here
  takes.mainTrack.weight = 1;
  const D3DXVECTOR3 shoulder = World("Bip01 R UpperArm");
  const D3DXVECTOR3 targets[] = {{220, 80, -50}, {150, 0, -120}, {100, 150, 40}, {60, -20, -30}};
  for (const D3DXVECTOR3& target : targets) {
    SCOPED_TRACE(testing::Message() << target.x << "," << target.y << "," << target.z);
    // Re-solved every frame from the animated pose: two passes give the same result.
    for (int frame = 0; frame < 2; ++frame) {
      chain.target = target;
      chain.Solve();
    }
    EXPECT_LT(Distance(World("Bip01 R Hand"), target), 0.5f);
    // The bones keep their lengths and the shoulder stays.
    EXPECT_NEAR(Distance(World("Bip01 R Forearm"), shoulder), 100, 0.1f);
    EXPECT_NEAR(Distance(World("Bip01 R Hand"), World("Bip01 R Forearm")), 100, 0.1f);
    EXPECT_LT(Distance(World("Bip01 R UpperArm"), shoulder), 1e-3f);
    EXPECT_LT(Distance(chain.positions[0], World("Bip01 R Hand")), 1e-3f);
  }
  // Out of reach: the arm points straight at the target.
  const D3DXVECTOR3 far(100, 400, 100);
  chain.target = far;
  chain.Solve();
  D3DXVECTOR3 toward = far - shoulder;
  D3DXVec3Normalize(&toward, &toward);
  EXPECT_LT(Distance(World("Bip01 R Hand"), shoulder + toward * 200), 0.5f);

  // Switched off, the animated pose comes back once the blend has run.
  chain.Enable(false);
  takes.mainTrack.blendRemaining = 0;
  CTakeController::EvaluateNode(takes.root, takes.rootMatrix, {1, 1, 1}, {0, 0, 0, 1});
  const D3DXVECTOR3 hand = World("Bip01 R Hand");
  EXPECT_NEAR(hand.x, 200 + 100 * std::cos(30 * 3.14159265f / 180), 1e-2);
  EXPECT_NEAR(hand.y, 100 * std::sin(30 * 3.14159265f / 180), 1e-2);
  chain.Solve();  // off: only the positions follow the pose
  EXPECT_LT(Distance(chain.positions[0], hand), 1e-3f);
}

TEST_F(BoneChainTest, ChainsNeedExactlyThreeBones) {
  BoneChain chain;
  EXPECT_FALSE(chain.Build(&takes, "Bip01 Spine", "Bip01 R Hand"));     // four bones on the path
  EXPECT_FALSE(chain.Build(&takes, "Bip01 R Forearm", "Bip01 R Hand"));  // two
  EXPECT_FALSE(chain.Build(&takes, "Bip01 R Hand", "Bip01 R UpperArm"));  // not an ancestor
  EXPECT_FALSE(chain.Build(&takes, "Bip01 L UpperArm", "Bip01 L Hand"));  // missing bones
  chain.Enable(true);
  chain.target = D3DXVECTOR3(0, 300, 0);
  chain.Solve();  // an unusable chain does nothing
  EXPECT_NEAR(World("Bip01 R Hand").x, 200 + 100 * std::cos(30 * 3.14159265f / 180), 1e-2);
}

TEST(HandHolding, MeetingPointSinksBetweenTheShoulders) {
  const D3DXVECTOR3 a(0, 0, 100), b(60, 0, 100);
  D3DXVECTOR3 left, right;
  HandHoldTargets(a, b, 50, 50, &left, &right);
  const D3DXVECTOR3 meet(30, 0, 100 - 38);  // sin(acos(0.6)) × 50 × 0.95
  EXPECT_NEAR(Distance(left, meet), 6, 1e-3);
  EXPECT_NEAR(Distance(right, meet), 6, 1e-3);
  EXPECT_NEAR(Distance(left, a) + 6, Distance(meet, a), 1e-3);
  EXPECT_NEAR(Distance(right, b) + 6, Distance(meet, b), 1e-3);
  HandHoldTargets(a, D3DXVECTOR3(200, 0, 100), 50, 50, &left, nullptr);  // too far apart to hang
  EXPECT_NEAR(left.z, 100, 1e-4);
}

TEST(HandHolding, PartnerOnTheRightLetsGo) {
  const D3DXVECTOR3 me(0, 0, 0);
  struct Case {
    D3DXVECTOR3 partner;
    bool breaks;
  } cases[] = {{{100, 0, 0}, true}, {{-100, 0, 0}, false}, {{0, 100, 0}, false}, {{0, -100, 0}, false}};
  for (const Case& c : cases) EXPECT_EQ(HandHoldBreaks(me, 90, c.partner, 90), c.breaks) << c.partner.x << "," << c.partner.y;
}

}  // namespace
