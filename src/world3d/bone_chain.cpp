#include "world3d/bone_chain.h"

#include <algorithm>
#include <cmath>

using platform::D3DXMATRIX;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

namespace {

constexpr float kPi = 3.14159265358979f;
const D3DXQUATERNION kIdentity(0, 0, 0, 1);

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// The node's key rotation for its track's take at the cursor (identity without keys).
D3DXQUATERNION KeyRotation(const CTakeControllerNode& node) {
  const int32_t take = node.track ? node.track->take : -1;
  if (!node.hasKeys || !node.HasCursors(take)) return kIdentity;
  return node.rotationCursors[size_t(take)].Sample();
}

// The rotation, applied before the node's own, that turns the direction s onto e.
D3DXQUATERNION Turn(const D3DXVECTOR3& s, const D3DXVECTOR3& e) {
  D3DXVECTOR3 axis;
  D3DXVec3Cross(&axis, &s, &e);
  const float length = D3DXVec3Length(&axis);
  const float cosine = std::clamp(D3DXVec3Dot(&s, &e), -1.0f, 1.0f);
  if (length < 1e-6f) return kIdentity;  // already aligned (or opposite, with no axis to turn about)
  axis /= length;
  D3DXQUATERNION q;
  D3DXQuaternionRotationAxis(&q, &axis, std::acos(cosine));
  return q;
}

}  // namespace

bool BoneChain::Build(CTakeController* controller, const char* rootName, const char* endName) {
  takeController = controller;
  nodes.clear();
  lengths.clear();
  positions.clear();
  count = 0;
  enabled = false;
  if (!controller || !rootName || !endName) return false;
  CTakeControllerNode* root = controller->FindNode(rootName);
  CTakeControllerNode* end = controller->FindNode(endName);
  if (!root || !end || root == end) return false;
  std::vector<CTakeControllerNode*> path;
  for (CTakeControllerNode* n = end; n; n = n->parent) {
    path.push_back(n);
    if (n == root) break;
  }
  if (path.back() != root || path.size() != 3) return false;
  nodes = path;
  for (size_t i = 0; i + 1 < nodes.size(); ++i)
    lengths.push_back(Distance(TranslationOf(nodes[i]->modelMatrix), TranslationOf(nodes[i + 1]->modelMatrix)));
  for (CTakeControllerNode* n : nodes) positions.push_back(TranslationOf(n->modelMatrix));
  count = 3;
  return true;
}

void BoneChain::AddTwist(const char* armName, const char* twistName) {
  if (!takeController || !armName || !twistName) return;
  CTakeControllerNode* arm = takeController->FindNode(armName);
  CTakeControllerNode* twist = takeController->FindNode(twistName);
  if (arm && twist) twists.emplace_back(arm, twist);
}

float BoneChain::Reach() const {
  float sum = 0;
  for (float l : lengths) sum += l;
  return sum;
}

void BoneChain::SetSamplers(bool scripted) {
  std::vector<CTakeControllerNode*> all(nodes.begin(), nodes.end());
  for (auto& [arm, twist] : twists) all.push_back(twist);
  if (scripted) {
    savedSamplers_.clear();
    for (CTakeControllerNode* n : all) {
      savedSamplers_.push_back(n->sampler);
      n->sampler = n->hasKeys ? CTakeControllerNode::SampleKeyedScripted : CTakeControllerNode::SampleStaticScripted;
    }
  } else if (savedSamplers_.size() == all.size()) {
    for (size_t i = 0; i < all.size(); ++i) all[i]->sampler = savedSamplers_[i];
  }
}

void BoneChain::Enable(bool on) {
  if (!IsUsable()) {
    enabled = on;
    return;
  }
  if (on != enabled) {
    CTakeControllerNode* upper = nodes[2];
    if (TakeTrack* track = upper->track) {
      const int32_t take = track->take;
      const uint32_t frame = upper->HasCursors(take) ? upper->rotationCursors[size_t(take)].frame : 0;
      track->SetTake(take, frame, 300);
    }
    for (CTakeControllerNode* n : nodes) n->rotationOffset = kIdentity;
    for (auto& [arm, twist] : twists) twist->rotationOffset = kIdentity;
    // The offsets act only through the scripted samplers: the chain switches its nodes to them
    // while it solves and gives the earlier ones back when it stops.
    SetSamplers(on);
  }
  enabled = on;
}

D3DXVECTOR3 BoneChain::SolveTwoBone(const D3DXVECTOR3& t, float a, float b, const D3DXVECTOR3& pole, bool* reached) {
  const float d = D3DXVec3Length(&t);
  if (reached) *reached = false;
  if (!(d < a + b && d > 0.00001f)) return t;
  const D3DXVECTOR3 n = t / d;
  const float cosine = std::clamp((a * a + d * d - b * b) / (2 * a * d), -1.0f, 1.0f);
  const float sine = std::sqrt(1 - cosine * cosine);
  if (reached) *reached = true;
  // The pole is taken as it is, not made perpendicular to n.
  return n * (a * cosine) + pole * (a * sine);
}

void BoneChain::Reevaluate() {
  CTakeControllerNode* upper = nodes[2];
  CTakeControllerNode* start = upper->parent ? upper->parent : upper;
  CTakeControllerNode* above = start->parent;
  const auto evaluate = start->evaluator ? start->evaluator : CTakeController::EvaluateNode;
  if (above) {
    evaluate(start, above->modelMatrix, above->scale, above->targetRotation);
  } else {
    evaluate(start, takeController->rootMatrix, D3DXVECTOR3(1, 1, 1), kIdentity);
  }
}

void BoneChain::Solve() {
  if (!IsUsable() || !takeController) return;
  if (!enabled) {
    // Kept current while off, so that a hand taken later starts from where the arm is.
    for (size_t i = 0; i < nodes.size(); ++i) positions[i] = TranslationOf(nodes[i]->modelMatrix);
    return;
  }
  CTakeControllerNode* hand = nodes[0];
  CTakeControllerNode* fore = nodes[1];
  CTakeControllerNode* upper = nodes[2];
  const float a = lengths[1], b = lengths[0];

  // 1. The animation of both arm bones is cancelled: the solve starts from a straight pose.
  for (CTakeControllerNode* n : {upper, fore}) {
    const D3DXQUATERNION key = KeyRotation(*n);
    D3DXQuaternionInverse(&n->rotationOffset, &key);
  }

  // 2. The target in the upper arm's frame.
  const D3DXMATRIX m = upper->CalcCurrentMatrix();
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &m);
  D3DXVECTOR3 local;
  D3DXVec3TransformCoord(&local, &target, &inverse);

  // 3. The pole: sideways and down for a target level with or below the shoulder.
  const D3DXVECTOR3 d = target - TranslationOf(m);
  const float length = D3DXVec3Length(&d);
  D3DXVECTOR3 pole(0, 0, -1);
  if (length > 0.00001f) {
    const float c = std::sqrt(d.x * d.x + d.y * d.y) / length;
    const float k = 1 - c * c, l = c * c;
    pole = d.z < 0 ? D3DXVECTOR3(-d.x * k, -d.y * k, d.z * l) : D3DXVECTOR3(d.x * k, d.y * k, -d.z * l);
  }
  D3DXVECTOR3 localPole;
  D3DXVec3TransformNormal(&localPole, &pole, &inverse);
  localPole = Normalized(localPole);

  // 4. and 5. The elbow, and the upper arm turned to point at it.
  const D3DXVECTOR3 elbow = SolveTwoBone(local, a, b, localPole);
  D3DXVECTOR3 toFore;
  const D3DXVECTOR3 forePosition = TranslationOf(fore->CalcCurrentMatrix());
  D3DXVec3TransformCoord(&toFore, &forePosition, &inverse);
  upper->rotationOffset = Turn(Normalized(toFore), Normalized(elbow)) * upper->rotationOffset;
  Reevaluate();

  // 7. The forearm turned to point at the target.
  const D3DXMATRIX fm = fore->CalcCurrentMatrix();
  D3DXMATRIX foreInverse;
  D3DXMatrixInverse(&foreInverse, nullptr, &fm);
  D3DXVECTOR3 toHand, toTarget;
  const D3DXVECTOR3 handPosition = TranslationOf(hand->CalcCurrentMatrix());
  D3DXVec3TransformCoord(&toHand, &handPosition, &foreInverse);
  D3DXVec3TransformCoord(&toTarget, &target, &foreInverse);
  fore->rotationOffset = Turn(Normalized(toHand), Normalized(toTarget)) * fore->rotationOffset;

  // 8. Twist bones follow, and the chain's world positions are kept.
  for (auto& [arm, twist] : twists) twist->rotationOffset = arm->rotationOffset;
  Reevaluate();
  for (size_t i = 0; i < nodes.size(); ++i) positions[i] = TranslationOf(nodes[i]->modelMatrix);
}

void HandHoldTargets(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float r1, float r2, D3DXVECTOR3* leftTarget,
                     D3DXVECTOR3* rightTarget) {
  D3DXVECTOR3 meet = (a + b) * 0.5f;
  const float d = Distance(a, b);
  if (d < r1 + r2 && d > 0 && r1 > 0) {
    const float c = std::clamp((r1 * r1 + d * d - r2 * r2) / (2 * r1 * d), -1.0f, 1.0f);
    meet.z -= std::sin(std::acos(c)) * r1 * 0.95f;
  }
  if (leftTarget) *leftTarget = meet + Normalized(a - meet) * 6;
  if (rightTarget) *rightTarget = meet + Normalized(b - meet) * 6;
}

bool HandHoldBreaks(const D3DXVECTOR3& position, float direction, const D3DXVECTOR3& partnerPosition,
                    float partnerDirection) {
  D3DXVECTOR3 v(partnerPosition.x - position.x, partnerPosition.y - position.y, 0);
  const float length = D3DXVec3Length(&v);
  if (length <= 0) return false;
  v /= length;
  const float limit = std::cos(40 * kPi / 180);
  const float mine = (direction - 100) * kPi / 180, theirs = (partnerDirection + 100) * kPi / 180;
  return v.x * std::cos(mine) + v.y * std::sin(mine) > limit ||
         -(v.x * std::cos(theirs) + v.y * std::sin(theirs)) > limit;
}
