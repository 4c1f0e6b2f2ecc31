/*
 * Plays takes by moving key cursors in the nodes and turning the sampled values into model-space
 * matrices from the root down. Take sets are added first; Build then creates one node tree from
 * the first set and points its cursors into the key blocks of the sets, which must therefore
 * outlive the tree. A track holds the take, blend state and node list of a group of nodes.
 * Starting or changing a take moves the cursors and adjusts the root's offsets; evaluation samples
 * targets, blends them with the saved pose and composes the matrices.
 */
#include "mesh/take_controller.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "mesh/resource_managers.h"

using namespace platform;
using NamespaceProperty::TCurveKey;

namespace {

const D3DXQUATERNION kIdentityRotation{0, 0, 0, 1};
const D3DXVECTOR3 kUnitScale{1, 1, 1};

D3DXVECTOR3 Modulate(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// The overloads for vectors (linear) and quaternions (spherical) let the cursor template and the
// blending code use one name for translation, rotation and scale.
D3DXVECTOR3 Interpolate(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float x) {
  D3DXVECTOR3 out;
  D3DXVec3Lerp(&out, &a, &b, x);
  return out;
}
D3DXQUATERNION Interpolate(const D3DXQUATERNION& a, const D3DXQUATERNION& b, float x) {
  D3DXQUATERNION out;
  D3DXQuaternionSlerp(&out, &a, &b, x);
  return out;
}

// Scale, rotation, then the translation: the matrix of one node.
// p transformed as a point by m; the divide only for a matrix that is not affine.
D3DXVECTOR3 PlacePoint(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
  D3DXVECTOR3 out(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                  p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
  const float w = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
  if (w == 1.0f) return out;
  // A w of 2 halves the point; a w of 0 has no finite point and gives the origin instead of a
  // division by zero.
  return w != 0.0f ? out * (1.0f / w) : D3DXVECTOR3(0, 0, 0);
}

D3DXMATRIX Compose(const D3DXVECTOR3& scale, const D3DXQUATERNION& rotation, const D3DXVECTOR3& translation) {
  // The product scaling × rotation × translation written out: each row of the rotation scaled
  // by its axis, the translation as the last row.
  D3DXMATRIX m;
  D3DXMatrixRotationQuaternion(&m, &rotation);
  const float s[3] = {scale.x, scale.y, scale.z};
  // Only the upper 3 × 3 part is scaled: with scale (2, 1, 1) the first row doubles and the others
  // stay. The translation is written afterwards, so the scale does not touch it.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] *= s[r];
  m._41 = translation.x;
  m._42 = translation.y;
  m._43 = translation.z;
  return m;
}

// The node's key values of its track's take; identity for a kind it has no keys of (a
// take set whose node carries none, or no take started).
TakePose SampledKeys(const CTakeControllerNode& node, bool interpolate) {
  TakePose pose;
  // A node without a track, or on a track still at take -1, ends up with the default pose, so the
  // samplers need no check of their own.
  const int32_t take = node.track ? node.track->take : -1;
  if (take < 0 || size_t(take) >= node.translationCursors.size()) return pose;
  const auto& t = node.translationCursors[size_t(take)];
  const auto& r = node.rotationCursors[size_t(take)];
  const auto& s = node.scaleCursors[size_t(take)];
  if (t.keys) pose.translation = interpolate ? t.Sample() : t.Current();
  if (r.keys) pose.rotation = interpolate ? r.Sample() : r.Current();
  if (s.keys) pose.scale = interpolate ? s.Sample() : s.Current();
  return pose;
}

// The size test also turns down takes added since the last Build, for which the node has no
// cursors yet.
bool InRange(const CTakeControllerNode& node, int32_t take) {
  return node.hasKeys && take >= 0 && size_t(take) < node.translationCursors.size();
}

// The three kinds move together, so that a later sample reads them at one frame. Nodes without
// cursors for the take are passed over, which lets a track hold keyed and static nodes side by
// side.
void MoveCursors(CTakeControllerNode& node, int32_t take, uint32_t frame) {
  if (!InRange(node, take)) return;
  node.translationCursors[size_t(take)].Move(frame);
  node.rotationCursors[size_t(take)].Move(frame);
  node.scaleCursors[size_t(take)].Move(frame);
}

// Points a controller subtree's cursors of one take set at that set's key blocks.
void BindSet(CTakeControllerNode* node, const CTakeNode* source, int32_t firstTakeIndex, uint32_t count) {
  // Both trees are walked in step by position, without comparing names; this relies on AddTake
  // having accepted only sets with the same hierarchy.
  for (; node && source; node = node->nextSibling, source = source->nextSibling) {
    // Cursors exist only where the first set's node has keys. Where this set's node has none,
    // their keys stay null and sample as the default pose.
    if (node->hasKeys && source->hasKeys) {
      for (uint32_t t = 0; t < count; ++t) {
        // Takes are numbered through all sets: in a set whose firstTakeIndex is 3, its own take 1
        // uses cursor 4.
        const size_t global = size_t(firstTakeIndex) + t;
        if (global >= node->translationCursors.size()) break;
        if (t < source->translationKeys.size()) node->translationCursors[global].keys = &source->translationKeys[t];
        if (t < source->rotationKeys.size()) node->rotationCursors[global].keys = &source->rotationKeys[t];
        if (t < source->scaleKeys.size()) node->scaleCursors[global].keys = &source->scaleKeys[t];
      }
    }
    node->evaluator = CTakeController::EvaluateNode;
    node->sampler = node->hasKeys ? CTakeControllerNode::SampleKeyed : CTakeControllerNode::SampleStatic;
    node->scaleFactor = kUnitScale;
    node->rotationOffset = kIdentityRotation;
    node->translationOffset = D3DXVECTOR3();
    BindSet(node->firstChild, source->firstChild, firstTakeIndex, count);
  }
}

// The node's targets from its sampler, then its current pose and matrix.
void SampleAndCompose(CTakeControllerNode* node, const D3DXMATRIX& parentMatrix, const D3DXVECTOR3& parentScale,
                      const D3DXQUATERNION& parentRotation) {
  TakePose pose;
  (node->sampler ? node->sampler : CTakeControllerNode::SampleStatic)(*node, parentRotation, parentScale, pose);
  // The targets are stored unblended and must be in place before ComputeMatrix, which reads them
  // back.
  node->targetTranslation = pose.translation;
  node->targetRotation = pose.rotation;
  node->targetScale = pose.scale;
  node->ComputeMatrix(parentMatrix);
}

template <class F>
void ForSubtree(CTakeControllerNode* node, const F& f) {
  f(node);
  for (CTakeControllerNode* child = node->firstChild; child; child = child->nextSibling) ForSubtree(child, f);
}

}  // namespace

template <class T>
void KeyCursor<T>::Move(uint32_t f) {
  // A block of one key (a value held for the whole take) has nothing to search.
  if (keys && keys->count == 1) {
    keyIndex = 0;
    frame = f;
    return;
  }
  // The search needs a frame entry beyond the last key; a shorter block keeps its key index and
  // only records the new frame.
  if (keys && keys->count > 0 && keys->frames.size() > size_t(keys->count)) {
    // With three keys at frames 0, 10 and 20, moving to 15 stops on key 1, and going on to 22
    // continues from there to key 2. A step back to 4 restarts at key 0, since the search only
    // runs forwards.
    int32_t k = f < frame ? 0 : std::clamp(keyIndex, 0, keys->count - 1);
    while (k + 1 < keys->count && uint32_t(keys->frames[size_t(k) + 1]) <= f) ++k;
    keyIndex = k;
  }
  frame = f;
}

template <class T>
T KeyCursor<T>::Current() const {
  // An unbound cursor or an empty block gives a default-constructed value; otherwise the index is
  // clamped so that the read stays inside the block.
  if (!keys || keys->values.empty()) return T();
  return keys->values[std::min(size_t(std::max(keyIndex, 0)), keys->values.size() - 1)];
}

template <class T>
T KeyCursor<T>::Sample() const {
  const int32_t n = keys ? keys->count : 0;
  if (n == 1 && !keys->values.empty()) return keys->values[0];
  // Blocks read from files have count + 1 frames and values; anything else is read as held.
  if (n <= 0 || keys->frames.size() <= size_t(n) || keys->values.size() <= size_t(n)) return Current();
  const size_t k = size_t(std::clamp(keyIndex, 0, n - 1));
  float x = 0;
  if (int32_t(k) < n - 1) {
    const uint32_t from = uint32_t(keys->frames[k]), to = uint32_t(keys->frames[k + 1]);
    // Both tests guard the arithmetic: equal key frames would divide by zero, and a frame before
    // the key would wrap around in the unsigned subtraction. Between keys at 10 and 20, frame 15
    // gives x = 0.5.
    if (to > from && frame >= from) x = std::min(1.0f, float(frame - from) / float(to - from));
  }
  // On a key (and past the last) the value is the key's own.
  if (x == 0) return keys->values[k];
  return Interpolate(keys->values[k], keys->values[k + 1], x);
}

// The member bodies are defined here and not in the header, so the two key types are instantiated
// explicitly for other users of the template.
template struct KeyCursor<D3DXVECTOR3>;
template struct KeyCursor<D3DXQUATERNION>;

void TakeTrack::SetTake(int32_t newTake, uint32_t frame, int32_t blendFrames) {
  for (CTakeControllerNode* node : nodes) {
    // The pose last computed is saved before the take changes, so a new blend starts from it even
    // when an earlier blend was still running.
    node->previousTranslation = node->translation;
    node->previousRotation = node->rotation;
    node->previousScale = node->scale;
    MoveCursors(*node, newTake, frame);
  }
  take = newTake;
  blendRemaining = blendFrames;
  // With 20 blend frames the weight starts at 0, which is fully the saved pose; with 0 frames the
  // targets are used directly.
  weight = blendFrames != 0 ? 0.0f : 1.0f;
}

void TakeTrack::SetFrame(int32_t onTake, uint32_t frame) {
  for (CTakeControllerNode* node : nodes) MoveCursors(*node, onTake, frame);
}

CTakeControllerNode::CTakeControllerNode()
    : rotation(kIdentityRotation),
      previousRotation(kIdentityRotation),
      targetRotation(kIdentityRotation),
      rotationOffset(kIdentityRotation),
      scale(kUnitScale),
      previousScale(kUnitScale),
      targetScale(kUnitScale),
      scaleFactor(kUnitScale) {
  D3DXMatrixIdentity(&modelMatrix);
}

void CTakeControllerNode::SampleKeyed(const CTakeControllerNode& node, const D3DXQUATERNION& parentRotation,
                                      const D3DXVECTOR3& parentScale, TakePose& out) {
  TakePose keys = SampledKeys(node, true);
  out.scale = Modulate(keys.scale, parentScale);
  // Rotation keys are relative to the parent, so multiplying by its rotation makes the result
  // model-space. The translation stays in the parent's space until ComputeMatrix places it.
  out.rotation = keys.rotation * parentRotation;
  out.translation = keys.translation;
}

// A node without keys sits on its parent's origin and takes over its rotation and scale.
void CTakeControllerNode::SampleStatic(const CTakeControllerNode&, const D3DXQUATERNION& parentRotation,
                                       const D3DXVECTOR3& parentScale, TakePose& out) {
  out.translation = D3DXVECTOR3();
  out.rotation = parentRotation;
  out.scale = parentScale;
}

void CTakeControllerNode::SampleKeyedScripted(const CTakeControllerNode& node, const D3DXQUATERNION& parentRotation,
                                              const D3DXVECTOR3& parentScale, TakePose& out) {
  TakePose keys = SampledKeys(node, true);
  out.scale = Modulate(Modulate(keys.scale, node.scaleFactor), parentScale);
  // Quaternion products do not commute: the offset stands before the key rotation and the parent's
  // rotation after it. CalcCurrentMatrix keeps the same order of offset and key.
  out.rotation = (node.rotationOffset * keys.rotation) * parentRotation;
  out.translation = keys.translation + node.translationOffset;
}

void CTakeControllerNode::SampleStaticScripted(const CTakeControllerNode& node, const D3DXQUATERNION& parentRotation,
                                               const D3DXVECTOR3& parentScale, TakePose& out) {
  out.scale = Modulate(node.scaleFactor, parentScale);
  out.rotation = node.rotationOffset * parentRotation;
  out.translation = node.translationOffset;
}

void CTakeControllerNode::ComputeMatrix(const D3DXMATRIX& parentMatrix) {
  // At weight 0.25 a previous scale of 1 and a target of 2 give 1.25. The translation is blended
  // in the parent's space, before the parent's matrix places it.
  if (track && track->blendRemaining != 0) {
    const float w = track->weight;
    scale = Interpolate(previousScale, targetScale, w);
    translation = Interpolate(previousTranslation, targetTranslation, w);
    rotation = Interpolate(previousRotation, targetRotation, w);
  } else {
    scale = targetScale;
    translation = targetTranslation;
    rotation = targetRotation;
  }
  // The samplers have already put the parent's rotation and scale into this node's own;
  // multiplying by the whole parent matrix would apply them twice. An unrotated, unscaled parent
  // at (10, 0, 0) places a translation of (0, 0, 2) at (10, 0, 2).
  modelMatrix = Compose(scale, rotation, PlacePoint(translation, parentMatrix));
}

D3DXMATRIX CTakeControllerNode::CalcBlendedMatrix(const D3DXMATRIX& rootParent) const {
  std::vector<const CTakeControllerNode*> chain;
  // The chain is gathered upwards and walked backwards, since each level needs its parent's
  // result. Only the node and its ancestors are sampled, so a pose can be measured without
  // evaluating the tree.
  for (const CTakeControllerNode* n = this; n; n = n->parent) chain.push_back(n);
  D3DXMATRIX matrix = rootParent;
  D3DXQUATERNION parentRotation = kIdentityRotation;
  D3DXVECTOR3 parentScale = kUnitScale;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const CTakeControllerNode& n = **it;
    TakePose pose;
    (n.sampler ? n.sampler : SampleStatic)(n, parentRotation, parentScale, pose);
    // Each node blends by its own track, so an ancestor on another track can be blending while
    // this node is not.
    if (n.track && n.track->blendRemaining != 0) {
      const float w = n.track->weight;
      pose.scale = Interpolate(n.previousScale, pose.scale, w);
      pose.translation = Interpolate(n.previousTranslation, pose.translation, w);
      pose.rotation = Interpolate(n.previousRotation, pose.rotation, w);
    }
    D3DXVECTOR3 placed;
    D3DXVec3TransformCoord(&placed, &pose.translation, &matrix);
    matrix = Compose(pose.scale, pose.rotation, placed);
    parentRotation = pose.rotation;
    parentScale = pose.scale;
  }
  return matrix;
}

D3DXMATRIX CTakeControllerNode::CalcCurrentMatrix() const {
  D3DXMATRIX result;
  D3DXMatrixIdentity(&result);
  // These matrices are local to the parent and multiply from the node up to the root, child on the
  // left, as row vectors require.
  for (const CTakeControllerNode* n = this; n; n = n->parent) {
    D3DXMATRIX local;
    if (n->hasKeys) {
      TakePose keys = SampledKeys(*n, false);
      // The offsets count here whichever sampler the node has, so a change to the root's offsets
      // shows in the next measurement without an evaluation.
      local = Compose(keys.scale, n->rotationOffset * keys.rotation, keys.translation + n->translationOffset);
    } else {
      local = Compose(n->scaleFactor, n->rotationOffset, n->translationOffset);
    }
    result = result * local;
  }
  return result;
}

void CTakeControllerNode::RaiseLevel(CTakeControllerNode* node, int newLevel) {
  // The level is kept in a signed char, so 200 is stored as 127. Ancestors are raised too, because
  // UpdateTree stops at the first node below its level; a higher level already set is kept.
  const signed char clamped = static_cast<signed char>(std::clamp(newLevel, int(SCHAR_MIN), int(SCHAR_MAX)));
  for (; node; node = node->parent) node->level = std::max(node->level, clamped);
}

bool CTakeControllerNode::HasCursors(int32_t take) const { return InRange(*this, take); }

CTakeController::CTakeController() { D3DXMatrixIdentity(&rootMatrix); }

CTakeController::~CTakeController() { Clear(); }

bool CTakeController::AddTakeFile(const char* fileName) {
  Handle handle = CTakeManager::Load(fileName);
  if (handle.IsNull()) return false;
  if (AddTake(nullptr, handle)) return true;
  // A refused set was not stored, so the handle obtained by the load is given back here.
  CTakeManager::Release(handle);
  return false;
}

bool CTakeController::AddTake(CTake* take, Handle handle) {
  if (!take) {
    if (handle.IsNull()) return false;
    take = CTakeManager::Get(handle);
    if (!take) return false;
  }
  // Key blocks are matched to nodes by position in the tree, so a set with another hierarchy would
  // drive the wrong nodes.
  if (!takeSets.empty() && !take->root.IsSameTree(takeSets.front().take->root)) return false;
  // Keeps the running total within int32_t. Two sets of 3 and 2 takes get the indexes 0 to 2 and 3
  // to 4.
  if (take->takeCount > uint32_t(INT32_MAX - takeCount)) return false;
  takeSets.push_back(TakeSet{handle, take, takeCount, 1});
  takeCount += int32_t(take->takeCount);
  return true;
}

CTakeControllerNode* CTakeController::BuildNode(const CTakeNode& source, CTakeControllerNode* parentNode) {
  // Owned here until it is linked: a subtree cut short by memory running out is freed whole.
  auto owned = std::make_unique<CTakeControllerNode>();
  CTakeControllerNode* node = owned.get();
  node->parent = parentNode;
  node->track = &mainTrack;
  node->level = 0;
  nodesByName[source.name] = node;  // a repeated name maps to the node built last
  mainTrack.nodes.push_back(node);
  node->hasKeys = source.hasKeys;
  if (node->hasKeys) {
    // One cursor for each take of the sets added so far; a set added later has none until Build
    // runs again.
    node->translationCursors.resize(size_t(takeCount));
    node->rotationCursors.resize(size_t(takeCount));
    node->scaleCursors.resize(size_t(takeCount));
  }
  for (const CTakeNode* child = source.firstChild; child; child = child->nextSibling)
    node->AppendChild(BuildNode(*child, node));
  return owned.release();
}

void CTakeController::Build() {
  if (takeSets.empty()) return;
  takeLengths.assign(size_t(takeCount), 0);
  nodesByName.clear();
  // Index 0 is the mainTrack member, which must not be deleted; the partial tracks made with new
  // start at index 1.
  for (size_t i = 1; i < tracks.size(); ++i) delete tracks[i];
  tracks.clear();
  mainTrack = TakeTrack{};
  delete root;
  // All three may point into the tree just deleted, and they are cleared before building so that
  // an exception leaves none of them dangling.
  root = baseNode = facingNode = nullptr;
  try {
    root = BuildNode(takeSets.front().take->root, nullptr);
  } catch (...) {
    // Memory ran out: the controller is left without a tree, as before its first build.
    nodesByName.clear();
    mainTrack = TakeTrack{};
    throw;
  }
  // Each set fills its own range of cursors. BindSet also installs the plain samplers, so the
  // root's sampler has to be chosen after this loop. A take without a stored length keeps 0.
  for (const TakeSet& set : takeSets) {
    BindSet(root, &set.take->root, set.firstTakeIndex, set.take->takeCount);
    for (uint32_t t = 0; t < set.take->takeCount && t < set.take->takeLengths.size(); ++t)
      takeLengths[size_t(set.firstTakeIndex) + t] = set.take->takeLengths[t];
  }
  baseNode = facingNode = root;
  // The main track has to come first, because the loops that delete partial tracks skip index 0.
  tracks.push_back(&mainTrack);
  RecountTracks();
  // The root always applies its offsets, so that the whole hierarchy can be placed.
  root->sampler = root->hasKeys ? CTakeControllerNode::SampleKeyedScripted : CTakeControllerNode::SampleStaticScripted;
}

void CTakeController::Clear() {
  // The tree goes before the sets, because its cursors point into their key blocks.
  delete root;
  root = baseNode = facingNode = nullptr;
  for (size_t i = 1; i < tracks.size(); ++i) delete tracks[i];
  tracks.clear();
  trackCount = 0;
  mainTrack = TakeTrack{};
  for (const TakeSet& set : takeSets) {
    if (!set.owned) continue;
    if (!set.handle.IsNull())
      CTakeManager::Release(set.handle);
    else
      delete set.take;
  }
  takeSets.clear();
  nodesByName.clear();
  takeLengths.clear();
  takeCount = 0;
}

int32_t CTakeController::FindTakeIndex(const std::string& name) const {
  // Sets are searched in the order they were added and the first one with the name wins. Index 2
  // in a set starting at 5 gives 7.
  for (const TakeSet& set : takeSets) {
    auto it = set.take->takeIndexByName.find(name);
    if (it != set.take->takeIndexByName.end()) return set.firstTakeIndex + it->second;
  }
  return -1;
}

CTakeControllerNode* CTakeController::FindNode(const std::string& name) const {
  auto it = nodesByName.find(name);
  return it == nodesByName.end() ? nullptr : it->second;
}

CTakeControllerNode* CTakeController::FindNodeByName(const char* name) const {
  return name ? FindNode(std::string(name)) : nullptr;
}

void CTakeController::EvaluateNode(CTakeControllerNode* node, const D3DXMATRIX& parentMatrix,
                                   const D3DXVECTOR3& parentScale, const D3DXQUATERNION& parentRotation) {
  SampleAndCompose(node, parentMatrix, parentScale, parentRotation);
  // The children build on this node's finished matrix. They get its blended scale but its target
  // rotation, so a child's own target is free of the parent's rotation blend and is blended once,
  // in its ComputeMatrix.
  for (CTakeControllerNode* child = node->firstChild; child; child = child->nextSibling)
    (child->evaluator ? child->evaluator : EvaluateNode)(child, node->modelMatrix, node->scale, node->targetRotation);
}

void CTakeController::UpdateTree(CTakeControllerNode* node, const D3DXMATRIX& parentMatrix,
                                 const D3DXVECTOR3& parentScale, const D3DXQUATERNION& parentRotation, int level) {
  // A low node cuts off its whole subtree: at level 3, a child of level 5 under a node of level 2
  // is not reached. Skipped nodes keep their last matrix.
  if (!node || node->level < level) return;
  SampleAndCompose(node, parentMatrix, parentScale, parentRotation);
  for (CTakeControllerNode* child = node->firstChild; child; child = child->nextSibling)
    UpdateTree(child, node->modelMatrix, node->scale, node->targetRotation, level);
}

void CTakeController::SetTake(const char* baseNodeName, int32_t take, const D3DXVECTOR3* position,
                              const D3DXQUATERNION* rotation) {
  if (!root) return;
  CTakeControllerNode* named = FindNodeByName(baseNodeName);
  baseNode = named ? named : root;
  // 127 is the largest signed char, so the base node and its path to the root pass any UpdateTree
  // level up to 127.
  for (CTakeControllerNode* n = baseNode; n; n = n->parent) n->level = 127;
  mainTrack.SetTake(take, 0, 0);
  // Needs the cursors already at frame 0, where it measures the base node, and must come before
  // the evaluation that applies the offsets.
  PlaceRoot(rotation, position);
  EvaluateNode(root, rootMatrix, kUnitScale, kIdentityRotation);
}

void CTakeController::PlaceRoot(const D3DXQUATERNION* rotation, const D3DXVECTOR3* position) {
  // Placing the root ends a running blend of the main track; the weight has no effect while
  // blendRemaining is 0.
  mainTrack.blendRemaining = 0;
  mainTrack.weight = 0;
  if (!root) return;
  // Set before the position is worked out, because turning the root can move the base node.
  if (rotation) root->rotationOffset = *rotation;
  if (position) {
    // Zeroed so that the base node is measured without an earlier offset. If it then stands at (2,
    // 0, 9) and position is (5, 0, 9), the offset becomes (3, 0, 0).
    root->translationOffset = D3DXVECTOR3();
    root->translationOffset = *position - TranslationOf(baseNode->CalcCurrentMatrix());
  }
}

void CTakeController::SetRootRotation(const D3DXQUATERNION& rotation) {
  if (!root) return;
  if (mainTrack.blendRemaining != 0) {
    D3DXQUATERNION inverse, d;
    D3DXQuaternionInverse(&inverse, &root->rotationOffset);
    d = inverse * rotation;
    // Stored rotations are model-space, so the nodes below the root need the turn as well: the old
    // root offset times d gives the new one. Otherwise a blend would start from rotations in the
    // old heading.
    for (TakeTrack* track : tracks)
      for (CTakeControllerNode* node : track->nodes) {
        node->rotation = node->rotation * d;
        if (track->blendRemaining != 0) node->previousRotation = node->previousRotation * d;
      }
  }
  D3DXQuaternionNormalize(&root->rotationOffset, &rotation);
  const D3DXVECTOR3 shift =
      TranslationOf(facingNode->CalcBlendedMatrix(rootMatrix)) - TranslationOf(facingNode->modelMatrix);
  root->translationOffset += shift;
  // With the same shift on both ends of the root's blend, its blended translation moves by the
  // whole shift at any weight.
  root->previousTranslation += shift;
}

void CTakeController::ChangeTake(const char* facingNodeName, int32_t take, int32_t blendFrames, bool keepFacing) {
  if (!root) return;
  CTakeControllerNode* named = FindNodeByName(facingNodeName);
  facingNode = named ? named : baseNode;
  // Measured in the same frame as CalcCurrentMatrix, which does not include rootMatrix.
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // Taken before the track changes, since SetTake overwrites the saved pose, the weight and the
  // take that this measurement reads.
  const D3DXMATRIX before = facingNode->CalcBlendedMatrix(identity);
  mainTrack.SetTake(take, 0, blendFrames);
  if (keepFacing) {
    // The first matrix row is the node's x axis; its x and y parts give the heading in the plane
    // across the up axis.
    D3DXVECTOR2 a0(before._11, before._12);
    const D3DXMATRIX after = facingNode->CalcCurrentMatrix();
    D3DXVECTOR2 a1(after._11, after._12);
    D3DXVec2Normalize(&a0, &a0);
    D3DXVec2Normalize(&a1, &a1);
    // Rounding can push the dot product slightly past 1, where acos has no result, hence the
    // clamp.
    float angle = std::acos(std::clamp(D3DXVec2Dot(&a0, &a1), -1.0f, 1.0f));
    // The sign of the cross product tells which way the new take is turned. From a0 = (1, 0) to a1
    // = (0, 1) it is positive, so the angle of 90 degrees becomes -90, which turns a1 back onto
    // a0.
    if (a1.y * a0.x - a0.y * a1.x > 0) angle = -angle;
    const D3DXVECTOR3 up(0, 0, 1);
    D3DXQUATERNION turn;
    D3DXQuaternionRotationAxis(&turn, &up, angle);
    root->rotationOffset = root->rotationOffset * turn;
  }
  // Measured after the turn, which can itself move the facing node, so the difference covers both
  // the turn and the step to the new take's keys.
  root->translationOffset += TranslationOf(before) - TranslationOf(facingNode->CalcCurrentMatrix());
}

// The counts are copies of the list sizes, so this has to run after the track list or a node list
// changes.
void CTakeController::RecountTracks() {
  trackCount = int32_t(tracks.size());
  for (TakeTrack* track : tracks) track->nodeCount = int32_t(track->nodes.size());
}

TakeTrack* CTakeController::AddTrack(const char* nodeName) {
  CTakeControllerNode* node = FindNodeByName(nodeName);
  if (!node) return nullptr;
  auto* track = new TakeTrack();
  ForSubtree(node, [track](CTakeControllerNode* n) {
    // A node left in its old list would have its cursors moved by both tracks. The old track can
    // itself be a partial one.
    if (n->track) std::erase(n->track->nodes, n);
    n->track = track;
    track->nodes.push_back(n);
  });
  tracks.push_back(track);
  RecountTracks();
  // The new track starts at frame 0 of the main take without a blend. The controller keeps
  // ownership, so the returned pointer ends with RemoveTrack, Build or Clear.
  track->SetTake(mainTrack.take, 0, 0);
  return track;
}

void CTakeController::RemoveTrack(TakeTrack* track) {
  if (!track || track == &mainTrack) return;
  auto it = std::find(tracks.begin(), tracks.end(), track);
  if (it == tracks.end()) return;
  // The main track's frame, as its keyed nodes' cursors hold it.
  uint32_t frame = 0;
  for (CTakeControllerNode* n : mainTrack.nodes)
    if (n->HasCursors(mainTrack.take)) {
      frame = n->translationCursors[size_t(mainTrack.take)].frame;
      break;
    }
  // While a node was on the partial track, the main track did not move its cursors, so they are
  // brought to the main frame here. The nodes are re-pointed before the track is deleted.
  for (CTakeControllerNode* n : track->nodes) {
    n->track = &mainTrack;
    mainTrack.nodes.push_back(n);
    MoveCursors(*n, mainTrack.take, frame);
  }
  tracks.erase(it);
  delete track;
  RecountTracks();
}
