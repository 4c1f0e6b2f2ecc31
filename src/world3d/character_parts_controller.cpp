/*
 * Plays a separate motion on one branch of a character's skeleton through an extra track in the
 * owner's body take controller. Create adds the track and hands the controller to the owner,
 * Enable starts a take of its own, and Disable blends the track back to what the owner plays.
 * While enabled, motionNext and takeNext queue a change, ApplyNextMotion starts it, StepFrame
 * moves the frame and key, and AdvanceTakeTime turns the frame into track time. The motion map,
 * frame time and world matrix come from the owner, which must outlive the controller.
 */
#include "world3d/character_parts_controller.h"

#include "platform/system.h"
#include "binding/sqrat_class.h"
#include "binding/value_types.h"

CharacterPartsController* CharacterPartsController::Create(CharacterMotion* owner, const std::string& node,
                                                           const Sqrat::Object& update, const Sqrat::Object& beginTake,
                                                           const Sqrat::Object& endTake,
                                                           const Sqrat::Object& beginKeyFrame) {
  if (!owner) return nullptr;
  // Without a node of that name there is no track to drive: no controller.
  TakeTrack* track = owner->bodyTakes.AddTrack(node.c_str());
  if (!track) return nullptr;
  auto* parts = new CharacterPartsController;
  parts->owner = owner;
  parts->track = track;
  // Starts from the owner's present state; the take length, last key and loop switch keep their
  // defaults until StartTake sets them.
  parts->currentMotion = owner->currentMotion;
  parts->currentTake = owner->currentTake;
  parts->currentKey = owner->currentKey;
  parts->motion = owner->motion;
  parts->take = owner->take;
  parts->takeId = owner->bodyTakeId;
  parts->updateCallback.Assign(owner->instance, update);
  parts->beginTakeCallback.Assign(owner->instance, beginTake);
  parts->endTakeCallback.Assign(owner->instance, endTake);
  parts->beginKeyFrameCallback.Assign(owner->instance, beginKeyFrame);
  if (Sqrat::DefaultVM) {
    parts->instance = Sqrat::Object(parts, Sqrat::DefaultVM);
    parts->instances_.Track(parts->instance);
  }
  // Ownership passes to the owner's list here, so the returned pointer is only borrowed and must
  // not be deleted by the caller.
  owner->partsControllers.emplace_back(parts);
  return parts;
}

CharacterPartsController::~CharacterPartsController() {
  // Scripts that kept the instance get an error naming the class instead of freed memory.
  instances_.EmptyAll();
  // The track belongs to the owner's take controller, so that controller must still exist when
  // this runs.
  if (owner && track) owner->bodyTakes.RemoveTrack(track);
}

void CharacterPartsController::StartTake(int32_t takeIndex) {
  if (!currentMotion || currentMotion->takes.empty()) return;
  const int32_t count = static_cast<int32_t>(currentMotion->takes.size());
  // With three takes, index 3 or -1 gives take 0.
  take = takeIndex >= 0 && takeIndex < count ? takeIndex : 0;
  keyFrame = 0;
  frame = 0;
  currentTake = &currentMotion->takes[size_t(take)];
  CTakeController& takes = owner->bodyTakes;
  takeId = takes.FindTakeIndex(CharacterMotion::TakeNameOf(currentMotion, take));
  takeLength = CharacterMotion::TakeLengthOf(takes, takeId);
  // The blend length is in take time: 5 blend frames at a frame time of 16 make 80. When the
  // controller lacks the take, the track keeps what it plays while the keys still run.
  if (takeId >= 0) track->SetTake(takeId, 0, currentTake->blendFrames * owner->frameTime);
  takeLoops = currentTake->loop != 0;
  lastKey = CharacterMotion::LastKeyOf(currentMotion, take);
  // Comes last because it runs the BeginKeyFrame callback, which then sees the new take's length,
  // loop switch and last key.
  SetKey(0);
}

void CharacterPartsController::SetKey(int32_t key) {
  const MotionFrameEntry* entry = CharacterMotion::KeyOf(currentMotion, take, key);
  // A key the take lacks leaves the current key in place and runs no callback.
  if (!entry) return;
  keyFrame = key;
  currentKey = entry;
  // Unlike the character, only the function name is taken from the key.
  str.funcName = CharacterMotion::FunctionNameOf(*currentKey);
  CharacterMotion::Call(beginKeyFrameCallback);
}

void CharacterPartsController::Enable(int32_t motionId, int32_t takeIndex) {
  bool start = true;
  // A negative id keeps the current motion and starts the given take of it. An unknown id starts
  // nothing, yet BeginTake still runs and the controller is enabled.
  if (motionId >= 0) {
    auto it = owner->motionMap.find(motionId);
    if (it == owner->motionMap.end()) {
      start = false;
    } else {
      currentMotion = it->second;
      motion = motionId;
    }
  }
  if (start) StartTake(takeIndex);
  // Emptied before BeginTake, so a change that callback queues survives for the next
  // ApplyNextMotion, while one queued by the first key's callback is dropped.
  motionNext = takeNext = -1;
  CharacterMotion::Call(beginTakeCallback);
  isEnable = true;
}

void CharacterPartsController::Disable(int32_t blendFrames) {
  if (!isEnable) return;
  const CTakeController& takes = owner->bodyTakes;
  // The track joins the owner's take at the owner's present time, not at its start: owner frame 10
  // at frame time 16 enters at 160, if the take is longer than that.
  const uint32_t time = CharacterMotion::TakeTime(owner->frame, owner->frameTime, owner->takeLength, owner->takeLoops);
  track->SetTake(takes.mainTrack.take, time, blendFrames * owner->frameTime);
  isEnable = false;
}

// There is no isEnable test here, so a call on an enabled controller would replace the take on its
// track.
void CharacterPartsController::FollowOwnerTake(int32_t ownerTakeId, int32_t blendTime) {
  if (ownerTakeId >= 0) track->SetTake(ownerTakeId, 0, blendTime);
  currentMotion = owner->currentMotion;
  currentTake = owner->currentTake;
  // The owner's new take starts on its first key.
  currentKey = CharacterMotion::KeyOf(currentMotion, owner->take, 0);
}

void CharacterPartsController::ApplyNextMotion() {
  if (!isEnable) return;
  for (int32_t round = 0; motionNext >= 0 || takeNext >= 0; ++round) {
    if (round == CharacterMotion::kMaxPendingRounds) {
      platform::MessageBox(owner->motionPath + ": a parts controller's BeginTake queued a motion " +
                               std::to_string(CharacterMotion::kMaxPendingRounds) +
                               " times in one update; the queue was dropped",
                           "Error-Update");
      motionNext = takeNext = -1;
      break;
    }
    // A queued motion uses takeNext as its take, so with takeNext left at -1 it starts take 0.
    if (motionNext >= 0) {
      auto it = owner->motionMap.find(motionNext);
      if (it != owner->motionMap.end()) {
        currentMotion = it->second;
        motion = motionNext;
        StartTake(takeNext);
      }
    } else {
      StartTake(takeNext);
    }
    // Cleared after the start but before BeginTake: a change the callback queues then gets another
    // round, and an unknown motion id cannot keep the loop going.
    motionNext = takeNext = -1;
    CharacterMotion::Call(beginTakeCallback);
  }
}

void CharacterPartsController::StepFrame() {
  if (!isEnable) return;
  const int32_t s = CharacterMotion::StepFrames();
  const int32_t t = owner->frameTime;
  CharacterMotion::Call(updateCallback);
  // A change queued by the update callback suppresses EndTake, since the old take is about to be
  // replaced anyway.
  if (motionNext < 0 && takeNext < 0 && !takeLoops && CharacterMotion::TakeEnded(frame, t, takeLength))
    CharacterMotion::Call(endTakeCallback);
  // EndTake was judged on the frame before this step, while the next key is judged on the frame
  // after it.
  frame += s;
  // The wrap compares with one frame time, not a whole character step.
  const int32_t next = CharacterMotion::NextKey(currentKey, keyFrame, lastKey, frame, t, takeLength, takeLoops, t);
  if (next >= 0) SetKey(next);
}

void CharacterPartsController::AdvanceTakeTime() {
  const int32_t t = owner->frameTime;
  if (isEnable) {
    if (takeId >= 0) track->SetFrame(takeId, CharacterMotion::TakeTime(frame, t, takeLength, takeLoops));
  } else if (owner->bodyTakeId >= 0) {
    track->SetFrame(owner->bodyTakeId, CharacterMotion::TakeTime(owner->frame, t, owner->takeLength, owner->takeLoops));
  }
  // Runs in both states, because the blend started by Disable has to finish after isEnable is
  // false. Two step frames of 16 move it by 32.
  CharacterMotion::BlendStep(*track, t * CharacterMotion::StepFrames());
}

void CharacterPartsController::GetAttackCollision(int32_t volume, int32_t axis, NamespaceGlobal::SqVector3* outPosition,
                                                  NamespaceGlobal::SqVector3* outDirection) {
  // The key is this controller's own, but node matrices and the fallback world matrix are the
  // owner's.
  CharacterMotion::AttackCollision(currentKey, volume, axis, owner->bodyTakes, owner->worldMatrix, outPosition,
                                   outDirection);
}

void BindCharacterPartsController() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  Sqrat::Class<CharacterPartsController, Sqrat::NoConstructor<CharacterPartsController>> cls(vm);
  // Pairs with EmptyAll in the destructor: a script that still holds a destroyed controller gets
  // an error with this name.
  cls.ErrorOnEmptyInstances("CharacterPartsController");
  cls.Var("take", &CharacterPartsController::take)
      .Var("frame", &CharacterPartsController::frame)
      .Var("keyFrame", &CharacterPartsController::keyFrame)
      .Var("isEnable", &CharacterPartsController::isEnable)
      .Var("motionNext", &CharacterPartsController::motionNext)
      .Var("takeNext", &CharacterPartsController::takeNext)
      .Prop("str", &CharacterPartsController::GetStr, &CharacterPartsController::SetStr)
      .Func("Enable", &CharacterPartsController::Enable)
      .Func("Disable", &CharacterPartsController::Disable)
      .Func("GetAttackCollision", &CharacterPartsController::GetAttackCollision);
  Sqrat::RootTable(vm).Bind("CharacterPartsController", cls);
}
