/*
 * Plays a motion by time, picks the key whose frame entry is due and poses a mesh at that time.
 * SetMotion chooses the record, SetTake the take and its length, and SetKeyFrame the entry and the
 * time of the following one. Update then advances time, moves at most one key per call and hands
 * the frame to Pose. The world matrix enters only in Pose, so it has to be set before Update.
 */
#include "world2d/animation_controller_3d.h"

#include <climits>

using platform::D3DXMATRIX;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

namespace {
const std::map<int32_t, MotionRecord*> kNoMotions;
constexpr float kHalfPi = 1.57079632679489661923f;
}  // namespace

// motionTable is read from motionSet, which is declared and so initialised before it, because the
// argument is already moved from; without a set it points at an empty map, so SetMotion can search
// it without a null check.
AnimationController3D::AnimationController3D(Actor2D* owner, std::shared_ptr<const MotionDataEntry> motions)
    : AnimationControllerBase(owner), motionSet(std::move(motions)),
      motionTable(motionSet ? &motionSet->motions : &kNoMotions) {
  platform::D3DXMatrixIdentity(&worldMatrix);
  if (takeController.AddTakeFile(kTakeFile)) takeController.Build();
  if (meshController.Load(kMeshFile, "data/", false)) {
    meshController.BindTakeController(&takeController);
    meshController.LoadMaterials("data/");
    meshController.LoadTextures("data/");
  }
  meshSprite.SetMesh(&meshController);
  meshSprite.ResetTransform();
  const D3DXVECTOR3 position(0, 0, 0);
  const D3DXQUATERNION rotation(0, 0, 0, 1);
  takeController.SetTake("", 0, &position, &rotation);
}

AnimationController3D::~AnimationController3D() {
  meshController.BindTakeController(nullptr);
  meshController.Clear();
  takeController.Clear();
}

// An unknown or negative id keeps the current motion but still restarts it at newTake, if it has
// that take.
void AnimationController3D::SetMotion(int32_t id, int32_t newTake) {
  if (id >= 0) {
    auto it = motionTable->find(id);
    if (it != motionTable->end() && it->second) {
      motion = id;
      currentMotion = it->second;
    }
  }
  SetTake(newTake);
}

void AnimationController3D::SetTake(int32_t t) {
  if (!currentMotion) return;
  // A take the motion does not have leaves the controller where it is.
  if (t < 0 || size_t(t) >= currentMotion->takes.size() || size_t(t) >= currentMotion->keys.size()) return;
  take = t;
  currentTakeRecord = &currentMotion->takes[size_t(t)];
  takeIndex = size_t(t) < currentMotion->takeNames.size() ? takeController.FindTakeIndex(currentMotion->takeNames[size_t(t)])
                                                          : -1;
  takeLength = 0;
  if (takeIndex >= 0) {
    takeController.ChangeTake("", takeIndex, 0, false);
    if (size_t(takeIndex) < takeController.takeLengths.size()) takeLength = takeController.takeLengths[size_t(takeIndex)] * 100;
  }
  // lastKey must be known before SetKeyFrame(0), which checks against it. A take without keys
  // gives -1, so currentFrame stays null and Update does nothing.
  lastKey = int32_t(currentMotion->keys[size_t(t)].size()) - 1;
  time = 0;
  currentFrame = nullptr;
  SetKeyFrame(0);
  takeStarted = true;
}

void AnimationController3D::SetKeyFrame(int32_t k) {
  if (!currentMotion || !currentTakeRecord || k < 0 || k > lastKey) return;
  const auto& frames = currentMotion->keys[size_t(take)];
  key = k;
  currentFrame = frames[size_t(k)].get();
  nextKeyTime = k < lastKey && frames[size_t(k) + 1] ? frames[size_t(k) + 1]->startFrame * 100 : takeLength;
  UpdateCollisionTransforms();
}

int32_t AnimationController3D::GetFrameFlag(int32_t i) {
  if (!currentFrame || i < 0 || size_t(i) >= currentFrame->flags.size()) return 0;
  return currentFrame->flags[size_t(i)] ? 1 : 0;
}

int32_t AnimationController3D::GetFrameValue(int32_t i) {
  if (!currentFrame || i < 0 || size_t(i) >= currentFrame->values.size()) return 0;
  return currentFrame->values[size_t(i)];
}

void AnimationController3D::Update() {
  if (!currentFrame) return;
  if (takeStarted) {
    takeStarted = false;
    return;
  }
  int32_t t;
  // With takeLength 6000, time 5500 and speed 1600 give 7100, which wraps to 1100; the sum is
  // 64-bit so that it cannot overflow.
  if (takeLength > 0) {
    // Only the position within the take counts, so time is kept within it.
    t = int32_t((int64_t(time) + speed) % takeLength);
    time = t;
  } else {
    time = int32_t(std::min<int64_t>(INT_MAX, int64_t(time) + speed));
    t = time;
  }
  if (lastKey > 0) {
    if (currentTakeRecord->loop) {
      // The last key has no later start to wait for: it ends once time has wrapped to before its
      // own start, as when time 1100 follows a key starting at frame 40.
      if (takeLength > 0 && ((key != lastKey && t >= nextKeyTime) || (key == lastKey && t < currentFrame->startFrame * 100)))
        SetKeyFrame((key + 1) % (lastKey + 1));
    } else if (t >= nextKeyTime && key != lastKey) {
      SetKeyFrame(key + 1);
    }
  }
  Pose(t / 100);
}

void AnimationController3D::Pose(int32_t frame) {
  if (takeIndex < 0 || !takeController.root) return;
  takeController.mainTrack.SetFrame(takeIndex, uint32_t(frame));
  D3DXMATRIX upright, placed;
  platform::D3DXMatrixRotationYawPitchRoll(&upright, 0, kHalfPi, 0);
  D3DXQUATERNION rotation;
  platform::D3DXQuaternionRotationYawPitchRoll(&rotation, 0, kHalfPi, 0);
  // The quarter turn comes first and the actor's matrix second, so the mesh is turned in its own
  // space before it is placed.
  placed = upright * worldMatrix;
  CTakeController::EvaluateNode(takeController.root, placed, D3DXVECTOR3(1, 1, 1), rotation);
}

void AnimationController3D::Draw(const D3DXMATRIX&) {
  if (!currentFrame || !meshController.root) return;
  meshController.UpdateWorldMatrix();
  meshSprite.RenderAt(0, 0, 0);
}
