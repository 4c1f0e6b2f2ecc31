#pragma once
// Three-bone arm chains: two-bone inverse kinematics with a pole that turns an upper arm and a
// forearm of a body take controller so that the hand reaches a target, with twist bones that
// follow their arm bones; and the geometry of two characters walking hand in hand.
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/take_controller.h"
#include "platform/gfx/d3dx9math.h"

class BoneChain {
 public:
  // Nodes from the end (hand) up to the root (upper arm); usable only with exactly three.
  bool Build(CTakeController* controller, const char* rootName, const char* endName);
  // A twist bone that copies the arm bone's rotation offset after each solve.
  void AddTwist(const char* armName, const char* twistName);
  // Switching blends the arm's track over 300 ms of take time and clears the offsets; while on,
  // the chain's and twist nodes sample with their offsets applied.
  void Enable(bool on);
  // Turns upper arm and forearm so that the hand reaches target (stretched toward it when out
  // of reach); while disabled it only records where the arm's nodes are.
  void Solve();
  // The elbow for a target in the root's frame: on the pole's side, a from the root and b from
  // the target; the target itself when out of reach.
  static platform::D3DXVECTOR3 SolveTwoBone(const platform::D3DXVECTOR3& target, float a, float b,
                                            const platform::D3DXVECTOR3& pole, bool* reached = nullptr);

  bool IsUsable() const { return count == 3; }
  float Reach() const;

  CTakeController* takeController = nullptr;
  std::vector<std::pair<CTakeControllerNode*, CTakeControllerNode*>> twists;  // (arm, twist)
  std::vector<CTakeControllerNode*> nodes;                                    // hand, forearm, upper arm
  std::vector<float> lengths;                                                 // hand–forearm, forearm–upper arm
  std::vector<platform::D3DXVECTOR3> positions;                               // world positions after the last solve
  bool enabled = false;
  platform::D3DXVECTOR3 target{0, 0, 0};
  int32_t count = 0;

 private:
  void SetSamplers(bool scripted);
  void Reevaluate();
  std::vector<CTakeControllerNode::Sampler> savedSamplers_;
};

// Where two held hands meet: upper arms at a (this character's left) and b (the partner's
// right), arm reaches r1 and r2. The point between them sinks when the arms are long enough to
// hang; each hand's target lies 6 units from it toward its own shoulder.
void HandHoldTargets(const platform::D3DXVECTOR3& a, const platform::D3DXVECTOR3& b, float r1, float r2,
                     platform::D3DXVECTOR3* leftTarget, platform::D3DXVECTOR3* rightTarget);
// Whether held hands let go: the partner has moved to this character's right side, or this
// character to the partner's left (headings in degrees).
bool HandHoldBreaks(const platform::D3DXVECTOR3& position, float direction, const platform::D3DXVECTOR3& partnerPosition,
                    float partnerDirection);
