#pragma once
// The part of characters and objects that takes part in attacks: the owner's script instance
// and world matrix, the bodies of the current key's hit volumes (attack volumes) and the owner's
// own collision bodies (body volumes), and the contact test that reports the characters the
// attack volumes touch to the world script's OnHitCharacter.
#include <cstdint>
#include <vector>

#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"
#include "world3d/collision_object_record.h"

class btCollisionWorld;

class AttackObject {
 public:
  AttackObject() { platform::D3DXMatrixIdentity(&worldMatrix); }
  virtual ~AttackObject();
  AttackObject(const AttackObject&) = delete;
  AttackObject& operator=(const AttackObject&) = delete;

  // The address of the owner's position.
  virtual platform::D3DXVECTOR3* GetPosition() = 0;

  // Replaces the attack volumes by the bodies of a key's hit volumes on the take controller.
  void BuildAttackVolumes(const BoundingList& volumes, CTakeController& takeController);
  // Replaces the body volumes by records of the hit volumes or of the skinned collision meshes.
  void BuildBodyVolumes(const BoundingList& volumes, CTakeController& takeController);
  void BuildBodyVolumes(CTakeController& takeController, CMeshControllerNode* meshRoot);
  void DestroyVolumes();

  // The attack contact test in the one World's physics world, reporting to its OnHitCharacter.
  void ContactTestAttack();
  // The same against a given world and function (either may be missing: nothing happens).
  void ContactTestAttack(btCollisionWorld* world, Sqrat::Function onHitCharacter);

  Sqrat::Object instance;
  platform::D3DXMATRIX worldMatrix;
  int32_t group = -1;
  std::vector<CollisionObjectRecord> attackVolumes;
  std::vector<CollisionObjectRecord> bodyVolumes;
  int32_t attackCount = 0;
  int32_t bodyCount = 0;
};
