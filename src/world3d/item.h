#pragma once
// A thing lying in the 3D world as a small rigid body that characters pick up and hold: a
// weapon, a tool, a bottle. Held, it follows a node of its holder's body and is out of the
// physics world; dropped, or when its holder goes, it falls back where it was. Its game values
// come from the first key of its kind and are only kept for the scripts.
#include <cstdint>
#include <memory>
#include <string>

#include "mesh/mesh_controller_ex.h"
#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"
#include "world3d/render_object_manager.h"

class btDiscreteDynamicsWorld;
class btRigidBody;
class Character;
class CTakeControllerNode;
class MotionData;

class Item : public CRenderObjectBase {
 public:
  Item();
  ~Item() override;

  // Model, body and values of the kind's motion record; false when the model does not load
  // or gives no body.
  bool Init(const std::string& name, const MotionData& motionData, int32_t recordIndex,
            const platform::D3DXVECTOR3& position);

  void Update() override {}
  void OnRelease() override;
  void UpdateTransform() override;
  void Render() override;

  // Items are never updated, so the manager lets go of a released one only at the next Reset:
  // until then it is neither drawn, found nor held, and it leaves the physics world and its
  // holder's hands, and the script's instance, at once.
  void Release();
  bool IsHeld() const { return attachedNode != nullptr; }
  // The holder while it lives, else null.
  Character* Holder() const;

  std::weak_ptr<Character*> owner;
  CTakeControllerNode* attachedNode = nullptr;
  Sqrat::Object instance;
  platform::D3DXMATRIX worldMatrix, offsetMatrix, renderMatrix;
  bool isVisible = true;
  int32_t id = 0;
  std::string name;
  std::string iconImageName;
  int32_t type = 0;
  int32_t life = 0;
  int32_t lifeMax = 0;
  int32_t atk = 0;
  int32_t def = 0;
  int32_t breakRate = 0;
  int32_t seType = 0;
  int32_t hitCount = 0;
  bool forceEquip = false;
  bool carry = false;
  float x = 0, y = 0, z = 0;
  CMeshControllerEx meshController;
  btRigidBody* body = nullptr;
  // The physics world the body was made for; it outlives the item (the world lets go of its
  // items before its physics).
  btDiscreteDynamicsWorld* dynamicsWorld = nullptr;

 private:
  friend CTakeControllerNode* AttachItem(Character* holder, Item* item, const std::string& nodeName);
  // The body back into the physics world at the item's placement.
  void ReturnToWorld();
  // The body out of the physics world (unless held) and deleted.
  void DestroyBody();
};

// Whether the items a character holds are drawn: while it is active and visible.
bool ShowsHeldItems(const Character& holder);

// Attaches the item to the holder's body node of that name, first detaching it from any
// holder; with no holder, or a node the holder lacks, the item is left free where it was.
// The node, or null.
CTakeControllerNode* AttachItem(Character* holder, Item* item, const std::string& nodeName);
