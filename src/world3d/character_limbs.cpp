// A character's arm chains and hand holding, its voices and its parts controllers.
#include "world3d/character.h"
#include "world3d/character_parts_controller.h"
#include "world3d/world.h"

using platform::D3DXVECTOR3;

// Both chains are replaced before building, so a rebuild keeps nothing of the old ones. An arm
// whose Build fails gets no twist bones.
void Character::BuildArmChains() {
  rightArm = BoneChain();
  leftArm = BoneChain();
  if (rightArm.Build(&bodyTakes, "Bip01 R UpperArm", "Bip01 R Hand")) {
    rightArm.AddTwist("Bip01 R UpperArm", "Bip01 RUpArmTwist");
    rightArm.AddTwist("Bip01 R Forearm", "Bip01 R ForeTwist");
  }
  if (leftArm.Build(&bodyTakes, "Bip01 L UpperArm", "Bip01 L Hand")) {
    leftArm.AddTwist("Bip01 L UpperArm", "Bip01 LUpArmTwist");
    leftArm.AddTwist("Bip01 L Forearm", "Bip01 L ForeTwist");
  }
}

// Runs on the character that took the hand, since only its handPartner is set. It gives its own
// left arm and the partner's right arm their targets.
void Character::UpdateHands() {
  std::shared_ptr<Character*> partnerLink = handPartner.lock();
  if (!partnerLink) {
    // The partner was released: the hand that held it comes back to the take.
    if (leftArm.enabled) leftArm.Enable(false);
    return;
  }
  Character* partner = *partnerLink;
  // Tested before new targets are set, so a pair that has moved or turned too far lets go instead
  // of stretching.
  if (HandHoldBreaks(vPos, direction, partner->vPos, partner->direction)) {
    ReleaseHand();
    return;
  }
  // The hold itself goes on when a chain is unusable; just the targets are left as they were.
  if (!leftArm.IsUsable() || !partner->rightArm.IsUsable()) return;
  HandHoldTargets(leftArm.positions[2], partner->rightArm.positions[2], leftArm.Reach(), partner->rightArm.Reach(),
                  &leftArm.target, &partner->rightArm.target);
}

void Character::SolveArms() {
  leftArm.Solve();
  rightArm.Solve();
}

// Ignores null, the character itself and a partner without a self link. The link is weak, so it
// does not keep the partner's link alive.
void Character::HoldHand(Character* partner) {
  if (!partner || partner == this || !partner->self) return;
  leftArm.Enable(true);
  partner->rightArm.Enable(true);
  handPartner = partner->self;
}

// The partner is looked up before the link is reset, because its right arm can be freed only
// through that link. A partner already gone is skipped.
void Character::ReleaseHand() {
  leftArm.Enable(false);
  if (std::shared_ptr<Character*> partnerLink = handPartner.lock()) (*partnerLink)->rightArm.Enable(false);
  handPartner.reset();
}

void Character::CreateVoice(const std::string& listFile) { voice.Create(listFile); }

void Character::PlayVoice(const std::string& key, int32_t priority) { voice.Play(key, priority); }

void Character::PlayVoice3D(const std::string& key, int32_t priority) {
  World* world = GetWorld();
  // The camera's eye is the listener's place, so nothing plays without a world.
  if (world) voice.Play3D(key, priority, vPos, world->camera.vEye);
}

Sqrat::Object Character::CreatePartsController(const std::string& node, Sqrat::Object update,
                                               Sqrat::Object beginTake, Sqrat::Object endTake,
                                               Sqrat::Object beginKeyFrame) {
  CharacterPartsController* parts =
      CharacterPartsController::Create(this, node, update, beginTake, endTake, beginKeyFrame);
  // A controller that could not be created comes back to the script as an empty object.
  return parts ? parts->instance : Sqrat::Object();
}
