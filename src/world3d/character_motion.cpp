/*
 * Plays a character's motions: a motion has takes, a take has keys, and one frame counter drives
 * them. Changes wait in motionNext and takeNext until ApplyNextMotion blends them in; StepFrame
 * then counts frames and moves from key to key, and AdvanceTakeTime hands the resulting time to
 * the body and head take controllers. Times and take lengths share one unit, a frame being worth
 * frameTime of it. In each of these steps the parts controllers come after their owner.
 */
#include "world3d/character_motion.h"

#include <cmath>

#include "mesh/bounding.h"
#include "platform/system.h"
#include "binding/value_types.h"
#include "world3d/character_parts_controller.h"
#include "world3d/world.h"

using platform::D3DXMATRIX;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kRadians = kPi / 180.0f;

D3DXQUATERNION RotationZ(float degrees) {
  D3DXQUATERNION q;
  const D3DXVECTOR3 z(0, 0, 1);
  D3DXQuaternionRotationAxis(&q, &z, degrees * kRadians);
  return q;
}

}  // namespace

// UntiltedFacing inverts this matrix, so it has to be valid before UpdateRootTransform first sets
// it.
CharacterMotion::CharacterMotion() { D3DXMatrixIdentity(&tiltMatrix); }

CharacterMotion::~CharacterMotion() {
  // The controllers' tracks belong to the body take controller, which outlives them here.
  partsControllers.clear();
}

int32_t CharacterMotion::StepFrames() {
  World* world = GetWorld();
  return world ? world->stepFrames : 2;
}

bool CharacterMotion::LoadMotionData(const char* path) {
  // The map and the current pointers refer to records owned by the motion data, so they are
  // dropped before it is. After a failed load no motion is left to play.
  motionMap.clear();
  currentMotion = nullptr;
  currentTake = nullptr;
  currentKey = nullptr;
  motionData.reset();
  linkedMotionData.reset();
  if (!path) return false;
  motionPath = path;
  auto data = std::make_unique<MotionData>();
  if (!data->LoadFile(path)) return false;
  motionData = std::move(data);
  if (!motionData->linkedFile.empty()) {
    auto linked = std::make_unique<MotionData>();
    // A linked file that does not load is no failure; the character simply has its own motions
    // alone.
    if (linked->LoadFile(motionData->linkedFile.c_str())) linkedMotionData = std::move(linked);
  }
  BuildMotionMap();
  return true;
}

// The character's own motions win over linked ones: emplace leaves an id that is already there, so
// if both files have motion 5 the character's own record is used.
void CharacterMotion::BuildMotionMap() {
  motionMap.clear();
  if (motionData)
    for (const auto& record : motionData->motions)
      if (record) motionMap[record->id] = record.get();
  if (linkedMotionData)
    for (const auto& record : linkedMotionData->motions)
      if (record) motionMap.emplace(record->id, record.get());
}

// Makes a take current and starts it from frame 0. An index out of range falls back to take 0:
// with three takes, 3 and -1 both give 0. False, with nothing changed, when there is no motion or
// it has no takes.
bool CharacterMotion::StartTake(int32_t takeIndex) {
  if (!currentMotion || currentMotion->takes.empty()) return false;
  const int32_t count = static_cast<int32_t>(currentMotion->takes.size());
  take = takeIndex >= 0 && takeIndex < count ? takeIndex : 0;
  keyFrame = 0;
  frame = 0;
  currentTake = &currentMotion->takes[size_t(take)];
  const std::string name = TakeNameOf(currentMotion, take);
  // Body and head are each searched by the take's name, since the same take may have another index
  // in each controller. The length comes from the body alone and serves the head too.
  bodyTakeId = bodyTakes.FindTakeIndex(name);
  takeLength = TakeLengthOf(bodyTakes, bodyTakeId);
  headTakeId = hasHead ? headTakes.FindTakeIndex(name) : -1;
  return true;
}

void CharacterMotion::SetTake(int32_t takeIndex, bool blend) {
  // Kept before StartTake replaces currentTake, because the old take may govern how the change is
  // made.
  const MotionTakeEntry* previous = currentTake;
  if (!StartTake(takeIndex)) return;
  if (!blend) {
    const D3DXQUATERNION rotation = RotationZ(direction);
    if (bodyTakeId >= 0) bodyTakes.SetTake("center", bodyTakeId, GetPosition(), &rotation);
    if (headTakeId >= 0) {
      // The head starts at the origin without rotation, as PlaceHead then sets it on the body.
      // That needs the body's new take to be in place already.
      const D3DXVECTOR3 zero(0, 0, 0);
      const D3DXQUATERNION identity(0, 0, 0, 1);
      headTakes.SetTake("", headTakeId, &zero, &identity);
      PlaceHead();
    }
    for (auto& parts : partsControllers)
      if (!parts->isEnable) parts->FollowOwnerTake(bodyTakeId, 0);
  } else {
    // Frames become time units: 10 blend frames at a frame time of 160 give 1600.
    const int32_t blendTime = currentTake->blendFrames * frameTime;
    // The old take decides if its hand-over switch is set, otherwise the new one if its take-over
    // switch is. With neither, the node name stays empty and the facing is not kept.
    const MotionTakeEntry* governing =
        previous && previous->handOverSwitch ? previous : (currentTake->takeOverSwitch ? currentTake : nullptr);
    std::string facing;
    bool keepFacing = false;
    if (governing) {
      if (governing->leadSwitches[0] || governing->leadSwitches[2]) facing = governing->baseNodeName;
      keepFacing = governing->leadSwitches[2] != 0;
    }
    UpdateRootTransform();
    if (bodyTakeId >= 0) {
      bodyTakes.ChangeTake(facing.c_str(), bodyTakeId, blendTime, keepFacing);
      // The change can alter which way the base node points, so direction is read back from it and
      // later root rotations agree with the figure.
      if (bodyTakes.baseNode) direction = BaseNodeHeading();
    }
    if (headTakeId >= 0) headTakes.ChangeTake("", headTakeId, blendTime, false);
    for (auto& parts : partsControllers)
      if (!parts->isEnable) parts->FollowOwnerTake(bodyTakeId, blendTime);
  }
  // SetKeyFrame runs a script callback, so the loop flag and last key are set before it.
  takeLoops = currentTake->loop != 0;
  lastKey = LastKeyOf(currentMotion, take);
  SetKeyFrame(0);
}

// A negative id changes just the take of the current motion. An unknown id is ignored and the
// present take plays on.
void CharacterMotion::SetMotion(int32_t motionId, int32_t takeIndex, bool blend) {
  if (motionId >= 0) {
    auto it = motionMap.find(motionId);
    if (it == motionMap.end()) return;
    currentMotion = it->second;
    motion = motionId;
  }
  SetTake(takeIndex, blend);
}

void CharacterMotion::InitMotion(int32_t motionId, int32_t takeIndex) {
  auto it = motionId >= 0 ? motionMap.find(motionId) : motionMap.end();
  if (it != motionMap.end()) {
    currentMotion = it->second;
    motion = motionId;
  }
  if (motionId < 0 || it != motionMap.end()) SetTake(takeIndex, false);
  // Cleared before the callback, so that a motion queued by BeginTake survives until the next
  // ApplyNextMotion. The callback runs even when the id was unknown.
  motionNext = takeNext = -1;
  Call(beginTakeCallback);
}

void CharacterMotion::SetKeyFrame(int32_t key) {
  // A take without keys has no key to make current.
  const MotionFrameEntry* entry = KeyOf(currentMotion, take, key);
  if (!entry) return;
  keyFrame = key;
  currentKey = entry;
  // These two tables follow the order in which the key stores its flags and values, so reordering
  // an entry changes which field it fills.
  bool* flags[11] = {&flag.isAir,     &flag.enableCancel, &flag.enableMove, &flag.counter,
                     &flag.enableGuard, &flag.isDownOver, &flag.isDownFace, &flag.invin,
                     &flag.parallel,  &flag.targetAtk,    &flag.noGravity};
  // A key with fewer flags leaves the remaining ones as the earlier key set them; the values below
  // behave the same way.
  for (size_t i = 0; i < 11 && i < currentKey->flags.size(); ++i) *flags[i] = currentKey->flags[i];
  int32_t* values[13] = {&val.atk,      &val.atkRank,  &val.staminaUse, &val.fatigueUse, &val.shokRate,
                         &val.downRate, &val.cutInRate, &val.deplete,    &val.se,         &val.effect,
                         &val.volume,   &val.stateGround, &val.stateAir};
  for (size_t i = 0; i < 13 && i < currentKey->values.size(); ++i) *values[i] = currentKey->values[i];
  str.funcName = FunctionNameOf(*currentKey);
  // A key with fewer than eleven values keeps the volume it had.
  volume = val.volume;
  // Built before the callback, so the script already finds this key's hit volumes.
  BuildAttackVolumes(currentKey->hitVolumes, bodyTakes);
  Call(beginKeyFrameCallback);
}

void CharacterMotion::ApplyNextMotion() {
  // BeginTake may queue a further motion, which is applied in the next round of the same update,
  // until the queue stays empty.
  for (int32_t round = 0;; ++round) {
    if (motionNext < 0 && takeNext < 0) break;
    if (round == kMaxPendingRounds) {
      // A BeginTake that always queues another motion would hold the game thread here.
      platform::MessageBox(motionPath + ": BeginTake queued a motion " + std::to_string(kMaxPendingRounds) +
                               " times in one update; the queue was dropped",
                           "Error-Update");
      motionNext = takeNext = -1;
      break;
    }
    if (motionNext >= 0) {
      auto it = motionMap.find(motionNext);
      if (it != motionMap.end()) {
        currentMotion = it->second;
        motion = motionNext;
        // When just a motion was queued takeNext is -1, which StartTake turns into take 0.
        SetTake(takeNext, true);
      }
    } else {
      SetTake(takeNext, true);
    }
    // Reset before BeginTake, or whatever it queues would be lost.
    motionNext = takeNext = -1;
    Call(beginTakeCallback);
  }
  for (auto& parts : partsControllers) parts->ApplyNextMotion();
}

void CharacterMotion::StepFrame() {
  const int32_t s = StepFrames();
  const int32_t t = frameTime;
  Call(updateCallback);
  // Tested before the frame advances, and skipped if the update callback has already queued a
  // change. The frame keeps counting past the end, so EndTake is called again on each step until
  // the take changes.
  if (motionNext < 0 && takeNext < 0 && !takeLoops && TakeEnded(frame, t, takeLength)) Call(endTakeCallback);
  frame += s;
  // At most one key is passed per step. The last argument is the time one step covers, used to
  // notice that a loop has wrapped.
  const int32_t next = NextKey(currentKey, keyFrame, lastKey, frame, t, takeLength, takeLoops, int64_t(s) * t);
  if (next >= 0) SetKeyFrame(next);
  for (auto& parts : partsControllers) parts->StepFrame();
}

const MotionFrameEntry* CharacterMotion::KeyOf(const MotionRecord* record, int32_t takeIndex, int32_t k) {
  if (!record || takeIndex < 0 || size_t(takeIndex) >= record->keys.size()) return nullptr;
  const auto& keys = record->keys[size_t(takeIndex)];
  return k >= 0 && size_t(k) < keys.size() ? keys[size_t(k)].get() : nullptr;
}

// The result is -1 for a missing take or one without keys, and NextKey then never moves.
int32_t CharacterMotion::LastKeyOf(const MotionRecord* record, int32_t takeIndex) {
  if (!record || takeIndex < 0 || size_t(takeIndex) >= record->keys.size()) return -1;
  return static_cast<int32_t>(record->keys[size_t(takeIndex)].size()) - 1;
}

std::string CharacterMotion::TakeNameOf(const MotionRecord* record, int32_t takeIndex) {
  if (!record || takeIndex < 0 || size_t(takeIndex) >= record->takeNames.size()) return std::string();
  return record->takeNames[size_t(takeIndex)];
}

int32_t CharacterMotion::TakeLengthOf(const CTakeController& takes, int32_t takeId) {
  return takeId >= 0 && size_t(takeId) < takes.takeLengths.size() ? takes.takeLengths[size_t(takeId)] : 0;
}

bool CharacterMotion::TakeEnded(int32_t frame, int32_t frameTime, int32_t takeLength) {
  // A frame time of 0 (or less) would never reach the end otherwise; it also divides nothing.
  return frameTime <= 0 || frame >= takeLength / frameTime;
}

// Gives the key to change to, or -1 to stay. Without loops, a key with endFrame 100 ends at 1600,
// so at 160 a frame it is left at frame 10, and the last key is never left.
int32_t CharacterMotion::NextKey(const MotionFrameEntry* key, int32_t keyFrame, int32_t lastKey, int32_t frame,
                                 int32_t t, int32_t takeLength, bool loops, int64_t wrapTime) {
  if (!key || lastKey < 0) return -1;
  const int64_t end = int64_t(key->endFrame) * 16;
  if (loops) {
    if (takeLength <= 0 || t <= 0) return -1;
    const int64_t p = (int64_t(frame) * t) % takeLength;
    // The last key gives way to key 0 once the time has wrapped. A step can jump over 0, so a time
    // within one step of it counts: with length 4800, frame time 160 and two frames a step, frame
    // 31 gives 160, which is within 320.
    if (keyFrame == lastKey ? p <= wrapTime : end <= p) return (keyFrame + 1) % (lastKey + 1);
    return -1;
  }
  return keyFrame != lastKey && end <= int64_t(frame) * t ? keyFrame + 1 : -1;
}

// A loop wraps: frame 35 at 160 is 5600, which in a length of 4800 becomes 800. Without loops the
// time runs on past the end, held to what 32 bits can carry.
uint32_t CharacterMotion::TakeTime(int32_t frame, int32_t frameTime, int32_t length, bool loops) {
  if (length == 0) return 0;
  int64_t time = int64_t(frame) * frameTime;
  if (time < 0) time = 0;
  if (loops && length > 0) time %= length;
  return static_cast<uint32_t>(std::min<int64_t>(time, UINT32_MAX));
}

void CharacterMotion::BlendStep(TakeTrack& track, int32_t d) {
  if (d <= 0 || track.blendRemaining < d) {
    track.blendRemaining = 0;
    track.weight = 1.0f;
  } else {
    // Spreads the rest of the weight evenly over the steps left. From weight 0 with 960 remaining
    // and steps of 320, it goes to 1/3, 2/3 and then 1.
    track.weight += (1.0f - track.weight) / (float(track.blendRemaining) / float(d));
    track.blendRemaining -= d;
  }
}

void CharacterMotion::AdvanceTakeTime() {
  const int32_t d = frameTime * StepFrames();
  const uint32_t time = TakeTime(frame, frameTime, takeLength, takeLoops);
  if (bodyTakeId >= 0) bodyTakes.mainTrack.SetFrame(bodyTakeId, time);
  BlendStep(bodyTakes.mainTrack, d);
  if (hasHead && headTakeId >= 0) {
    headTakes.mainTrack.SetFrame(headTakeId, time);
    BlendStep(headTakes.mainTrack, d);
  }
  for (auto& parts : partsControllers) parts->AdvanceTakeTime();
}

// Takes the tilt back out of the node's matrix, so that the facing lies as it would for an upright
// figure and its x and y give a plain heading.
D3DXVECTOR3 CharacterMotion::UntiltedFacing(const D3DXMATRIX& baseNodeMatrix) const {
  D3DXMATRIX inverseTilt, m;
  D3DXMatrixInverse(&inverseTilt, nullptr, &tiltMatrix);
  D3DXMatrixMultiply(&m, &baseNodeMatrix, &inverseTilt);
  const D3DXVECTOR3 forward(xForward, yForward, zForward);
  D3DXVECTOR3 facing;
  D3DXVec3TransformNormal(&facing, &forward, &m);
  return facing;
}

float CharacterMotion::BaseNodeHeading() const {
  if (!bodyTakes.baseNode) return direction;
  const D3DXVECTOR3 facing = UntiltedFacing(bodyTakes.baseNode->CalcCurrentMatrix());
  // Degrees from -180 to 180: a facing along x gives 0, one along y gives 90.
  return std::atan2(facing.y, facing.x) / kRadians;
}

void CharacterMotion::UpdateRootTransform() {
  D3DXQUATERNION rotation(0, 0, 0, 1);
  if (moveType == 3) {
    // Without a body rotation the root keeps the one it had.
    if (!GetBodyRotation(&rotation)) return;
  } else if (moveType == 2) {
    D3DXVECTOR3 up(xUp, yUp, zUp);
    // At unit length the z component is the cosine of the angle between up and the z axis.
    D3DXVec3Normalize(&up, &up);
    const float c = up.z;
    D3DXQUATERNION q1, turn;
    // Close to upright the cross product below would be almost zero and give no usable axis, so
    // the tilt is left out.
    if (c >= 0.999f) {
      D3DXQuaternionRotationYawPitchRoll(&rotation, angle * kRadians, 0, direction * kRadians);
      D3DXMatrixIdentity(&tiltMatrix);
    } else {
      if (c > -0.999f) {
        const D3DXVECTOR3 z(0, 0, 1);
        D3DXVECTOR3 axis;
        D3DXVec3Cross(&axis, &z, &up);
        D3DXQuaternionRotationAxis(&q1, &axis, std::acos(c));
      } else {
        // Upside down the cross product vanishes too, so the figure is turned half round about its
        // forward axis.
        const D3DXVECTOR3 forward(xForward, yForward, zForward);
        D3DXQuaternionRotationAxis(&q1, &forward, kPi);
      }
      D3DXMatrixRotationQuaternion(&tiltMatrix, &q1);
      D3DXQuaternionRotationAxis(&turn, &up, direction * kRadians);
      // The tilt applies first and the heading second, about the tilted up vector, so the figure
      // turns on the surface it stands on.
      D3DXQuaternionMultiply(&rotation, &q1, &turn);
    }
  } else {
    // The first argument turns about y and the last about z, so the heading goes in last. Only
    // this case adds headingOffset.
    D3DXQuaternionRotationYawPitchRoll(&rotation, angle * kRadians, 0, (headingOffset + direction) * kRadians);
  }
  bodyTakes.SetRootRotation(rotation);
}

// Gives an attack volume's world position and one of its axes. Both outputs stay untouched when
// the key, volume or axis does not exist, and either may be null.
void CharacterMotion::AttackCollision(const MotionFrameEntry* key, int32_t volume, int32_t axis,
                                      const CTakeController& takes, const D3DXMATRIX& worldMatrix,
                                      NamespaceGlobal::SqVector3* outPosition, NamespaceGlobal::SqVector3* outDirection) {
  if (!key || volume < 0 || size_t(volume) >= key->hitVolumes.size() || !key->hitVolumes[size_t(volume)]) return;
  // Only three unit axes exist.
  if (axis < 0 || axis > 2) return;
  const CBounding& v = *key->hitVolumes[size_t(volume)];
  const std::string* name = nullptr;
  if (v.GetType() == CBounding::kSphere) name = &static_cast<const CBoundingSphere&>(v).name;
  else if (v.GetType() == CBounding::kBox) name = &static_cast<const CBoundingBox&>(v).name;
  else return;
  const CTakeControllerNode* node = takes.FindNode(*name);
  // A volume whose node is not found is placed by the character's world matrix.
  const D3DXMATRIX frame = node ? node->CalcBlendedMatrix(takes.rootMatrix) : worldMatrix;
  D3DXMATRIX f = frame;
  D3DXVECTOR3 position;
  if (v.GetType() == CBounding::kSphere) {
    const auto& sphere = static_cast<const CBoundingSphere&>(v);
    const D3DXVECTOR3 centre(sphere.x, sphere.y, sphere.z);
    D3DXVec3TransformCoord(&position, &centre, &frame);
  } else {
    const D3DXMATRIX box(static_cast<const CBoundingBox&>(v).matrix);
    // A box has its own matrix, so the chosen axis turns with the box; for a sphere it is the
    // node's axis.
    D3DXMatrixMultiply(&f, &box, &frame);
    position = D3DXVECTOR3(f._41, f._42, f._43);
  }
  if (outPosition) outPosition->x = position.x, outPosition->y = position.y, outPosition->z = position.z;
  if (outDirection) {
    const D3DXVECTOR3 unit(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
    D3DXVECTOR3 d;
    // The result is not normalised, so any scale in the matrix shows in the direction's length.
    D3DXVec3TransformNormal(&d, &unit, &f);
    outDirection->x = d.x, outDirection->y = d.y, outDirection->z = d.z;
  }
}

void CharacterMotion::Call(Sqrat::Function& callback) {
  if (callback.IsNull()) return;
  // Lives until Execute has returned, so it spans the whole script call.
  WorldScriptCall call;
  callback.Execute();
}
