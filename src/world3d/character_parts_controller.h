#pragma once
// A motion of its own on part of a character's body: a partial track of the character's body
// take controller rooted at a named node. Disabled, the track mirrors the character's body
// take; enabled, it plays its own motion, take and keys with its own script callbacks.
#include <cstdint>
#include <string>

#include "act/script_instances.h"
#include "binding/sqrat_object.h"
#include "world3d/character_motion.h"

namespace NamespaceGlobal {
struct SqVector3;
}

class CharacterPartsController {
 public:
  // A controller over the subtree of node, or null when the body take controller has no node
  // of that name. The callbacks are bound to the owner's script instance (a non-function gives
  // an empty callback). The owner keeps it in its parts list.
  static CharacterPartsController* Create(CharacterMotion* owner, const std::string& node,
                                          const Sqrat::Object& update, const Sqrat::Object& beginTake,
                                          const Sqrat::Object& endTake, const Sqrat::Object& beginKeyFrame);
  ~CharacterPartsController();
  CharacterPartsController(const CharacterPartsController&) = delete;
  CharacterPartsController& operator=(const CharacterPartsController&) = delete;

  // Starts its own motion (a missing one keeps the take), then BeginTake; enabled from then on.
  void Enable(int32_t motionId, int32_t takeIndex);
  // Blends the track back to the owner's body take over blendFrames × the owner's frameTime.
  void Disable(int32_t blendFrames);
  // As the character's query, on this controller's current key.
  void GetAttackCollision(int32_t volume, int32_t axis, NamespaceGlobal::SqVector3* outPosition,
                          NamespaceGlobal::SqVector3* outDirection);

  // The owner's steps (only while enabled, except the track time).
  void ApplyNextMotion();
  void StepFrame();
  void AdvanceTakeTime();
  // The owner started a take: a disabled controller's track follows it.
  void FollowOwnerTake(int32_t takeId, int32_t blendTime);

  // The script's view of str.
  CharacterString GetStr() const { return str; }
  void SetStr(const CharacterString* value) {
    if (value) str = *value;
  }

  CharacterMotion* owner = nullptr;
  Sqrat::Object instance;
  TakeTrack* track = nullptr;
  bool isEnable = false;
  MotionRecord* currentMotion = nullptr;
  const MotionTakeEntry* currentTake = nullptr;
  const MotionFrameEntry* currentKey = nullptr;
  int32_t motion = 0;
  int32_t take = 0;
  int32_t takeId = -1;
  int32_t keyFrame = 0;
  int32_t frame = 0;
  int32_t motionNext = -1, takeNext = -1;
  int32_t lastKey = 0;
  int32_t takeLength = 0;
  bool takeLoops = false;
  CharacterString str;
  Sqrat::Function updateCallback, beginTakeCallback, endTakeCallback, beginKeyFrameCallback;

 private:
  CharacterPartsController() = default;
  void StartTake(int32_t takeIndex);
  void SetKey(int32_t key);

  CScriptInstanceList instances_;
};

// Registers "CharacterPartsController" in the root table (the character binding calls it last).
void BindCharacterPartsController();
