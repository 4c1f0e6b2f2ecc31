#pragma once
// The motion half of a character: its motion data with the linked file's motions, the body and
// head take controllers, the current motion, take and key with the key's flags, values and
// function name, the pending motion that scripts queue, the frame step with its callbacks, the
// take time handed to the take controllers and the root rotation. Character derives from it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mesh/motion_data.h"
#include "mesh/take_controller.h"
#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"
#include "world3d/attack_object.h"

class CharacterPartsController;
namespace NamespaceGlobal {
struct SqVector3;
}

// The key's switches as scripts see them ("CharacterFlag"); the eleventh is not visible.
struct CharacterFlag {
  bool isAir = false, enableCancel = false, enableMove = false, counter = false, enableGuard = false,
       isDownOver = false, isDownFace = false, invin = false, parallel = false, targetAtk = false;
  bool noGravity = false;
};

// The key's numbers as scripts see them ("CharacterValue").
struct CharacterValue {
  int32_t atk = 0, atkRank = 0, staminaUse = 0, fatigueUse = 0, shokRate = 0, downRate = 0, cutInRate = 0,
          deplete = 0, se = 0, effect = 0, volume = 0, stateGround = 0, stateAir = 0;
};

// The key's function name as scripts see it ("CharacterString").
struct CharacterString {
  std::string funcName;
};

class CharacterMotion : public AttackObject {
 public:
  // Rounds of queued motions one pending-motion step applies before it gives up.
  static constexpr int32_t kMaxPendingRounds = 64;

  CharacterMotion();
  ~CharacterMotion() override;

  // Loads the motion data and its linked file (whose failure leaves it empty) and builds the
  // motion map, the first file's motions overriding the linked ones of the same id.
  bool LoadMotionData(const char* path);
  // Builds the map from motion data already in memory (the linked data may be null).
  void BuildMotionMap();

  // Immediate start of a motion's take, then BeginTake; a missing motion keeps the take.
  void InitMotion(int32_t motionId, int32_t takeIndex);
  // A motion's take with or without blending; a motion missing from the map does nothing.
  void SetMotion(int32_t motionId, int32_t takeIndex, bool blend);
  // A take of the current motion; an index outside its takes selects take 0.
  void SetTake(int32_t takeIndex, bool blend);
  // Makes a key current: its flags, values and function name, the attack volumes of its hit
  // volumes, then BeginKeyFrame.
  void SetKeyFrame(int32_t key);
  // Applies queued motions until none is pending (a callback may queue the next), at most
  // kMaxPendingRounds rounds; then the parts controllers' step.
  void ApplyNextMotion();
  // Update callback, EndTake when a non-looping take has ended, frame and key advance.
  void StepFrame();
  // The take time on the body (and head) take controller's main track and its blend step.
  void AdvanceTakeTime();
  // The body take controller's root rotation by move type.
  void UpdateRootTransform();
  // Heading in degrees of the forward vector under the body base node's current matrix with
  // the tilt matrix removed.
  float BaseNodeHeading() const;
  // The forward vector under a base node matrix with the tilt matrix removed (not normalised).
  platform::D3DXVECTOR3 UntiltedFacing(const platform::D3DXMATRIX& baseNodeMatrix) const;

  // The place and axis of hit volume `volume` of a key: the frame is the blended matrix of the
  // body node the volume names, else worldMatrix; an index beyond the volumes or an axis other
  // than 0 to 2 writes nothing. Null outputs are skipped.
  static void AttackCollision(const MotionFrameEntry* key, int32_t volume, int32_t axis, const CTakeController& takes,
                              const platform::D3DXMATRIX& worldMatrix, NamespaceGlobal::SqVector3* outPosition,
                              NamespaceGlobal::SqVector3* outDirection);

  // Helpers the character and its parts controllers share.
  // Key k of a motion's take, or null when there is none.
  static const MotionFrameEntry* KeyOf(const MotionRecord* motion, int32_t take, int32_t k);
  // The number of keys of a motion's take minus 1 (-1 without keys).
  static int32_t LastKeyOf(const MotionRecord* motion, int32_t take);
  // The take name of a motion's take (empty when missing).
  static std::string TakeNameOf(const MotionRecord* motion, int32_t take);
  // A take's length in the controller (0 for a take it lacks).
  static int32_t TakeLengthOf(const CTakeController& takes, int32_t takeId);
  // Whether a non-looping take has ended at frame; a frame time of 0 or less ends it at once.
  static bool TakeEnded(int32_t frame, int32_t frameTime, int32_t takeLength);
  // The key after a frame step to frame, or -1 to stay: a looping take advances by its time
  // within the take and wraps from its last key once that time is at most wrapTime; a
  // non-looping one advances until its last key.
  static int32_t NextKey(const MotionFrameEntry* key, int32_t keyFrame, int32_t lastKey, int32_t frame,
                         int32_t frameTime, int32_t takeLength, bool loops, int64_t wrapTime);
  // A key's function name.
  static std::string FunctionNameOf(const MotionFrameEntry& key) {
    return key.functionNames.empty() ? std::string() : key.functionNames[0];
  }

  // The World's frames per character update (2 without a World).
  static int32_t StepFrames();
  // One blend step of a track by d milliseconds of take time.
  static void BlendStep(TakeTrack& track, int32_t d);
  // Take time for a frame count: 0 for a zero length, else frame × frameTime, wrapped when looping.
  static uint32_t TakeTime(int32_t frame, int32_t frameTime, int32_t length, bool loops);

  // Whether a head mesh with its takes is loaded (the character clears it when the head fails).
  bool hasHead = false;
  // Puts the head back on its bone after a take start evaluated its tree at the origin.
  virtual void PlaceHead() {}
  // The rigid body's orientation for move type 3; false without one.
  virtual bool GetBodyRotation(platform::D3DXQUATERNION*) { return false; }
  // Where the "Error-Update" report of a runaway pending-motion loop names the character.
  std::string motionPath;

  std::unique_ptr<MotionData> motionData, linkedMotionData;
  std::map<int32_t, MotionRecord*> motionMap;
  CTakeController bodyTakes, headTakes;

  int32_t frameTime = 16;
  int32_t motion = 0;
  int32_t take = 0;
  int32_t bodyTakeId = 0, headTakeId = -1;
  int32_t takeLength = 0;
  bool takeLoops = false;
  int32_t lastKey = 0;
  int32_t keyFrame = 0;
  MotionRecord* currentMotion = nullptr;
  const MotionTakeEntry* currentTake = nullptr;
  const MotionFrameEntry* currentKey = nullptr;
  int32_t frame = 0;
  int32_t motionNext = -1, takeNext = -1;
  bool enableRotationFromMotion = true;
  CharacterFlag flag;
  CharacterValue val;
  CharacterString str;
  int32_t volume = 0;

  // Placement that the motion steps read and set.
  float direction = 0;       // heading in degrees
  float angle = 0;           // lean about the model's Y axis, degrees
  float headingOffset = 0;   // direction minus the model's measured heading at creation
  platform::D3DXMATRIX tiltMatrix;
  float xUp = 0, yUp = 0, zUp = 1;
  float xForward = 0, yForward = 1, zForward = 0;
  int32_t moveType = 0;

  // Callbacks bound to the character's script instance; empty ones are skipped.
  Sqrat::Function updateCallback, beginTakeCallback, endTakeCallback, beginKeyFrameCallback;
  std::vector<std::unique_ptr<CharacterPartsController>> partsControllers;

  // Runs a callback as a world script call (the world it releases goes after the frame).
  static void Call(Sqrat::Function& callback);

 private:
  bool StartTake(int32_t takeIndex);
};
