/*
 * Runs an item that either lies in the physics world or is held by a character. Init loads the
 * mesh, makes the body and reads the item's values from its motion record. While a holder exists,
 * UpdateTransform copies the matrix of the attached node; otherwise it reads the body's placement,
 * first returning the body to the world if the holder has gone. A non-null attachedNode thus also
 * means that the body is outside the physics world, and the removal code depends on that.
 */
#include "world3d/item.h"

#include <btBulletDynamicsCommon.h>

#include "mesh/motion_data.h"
#include "mesh/take_controller.h"
#include "render/manager/render_manager.h"
#include "render/renderer.h"
#include "binding/sqrat_class.h"
#include "world3d/model_bodies.h"
#include "world3d/world.h"
#include "world3d/world_physics.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {

// Items lie on the terrain and meet nothing else; no query finds them.
constexpr int kItemGroup = 0x08;
// Bullet's default test needs a match both ways. Terrain with group 0x01 and mask 0x799 qualifies,
// as 0x799 contains the item group 0x08; two items do not, since 0x08 & 0x01 is 0.
constexpr int kItemMask = 0x01;
// The pass that draws what characters hold.
constexpr int32_t kHeldItemPass = 20;

// The pointer is borrowed from the World and is null when there is none; callers test for that.
btDiscreteDynamicsWorld* DynamicsWorld() {
  World* world = GetWorld();
  return world ? world->physics.world.get() : nullptr;
}

int32_t ValueOf(const MotionFrameEntry* key, size_t n) {
  return key && n < key->values.size() ? key->values[n] : 0;
}

bool FlagOf(const MotionFrameEntry* key, size_t n) { return key && n < key->flags.size() && key->flags[n]; }

}  // namespace

Item::Item() {
  D3DXMatrixIdentity(&worldMatrix);
  D3DXMatrixIdentity(&offsetMatrix);
  D3DXMatrixIdentity(&renderMatrix);
}

Item::~Item() {
  DestroyBody();
  Sqrat::Object::DetachInstance(instance);
}

// Clears body at the end, so Release, OnRelease and the destructor can each call it without
// destroying the body twice.
void Item::DestroyBody() {
  if (!body) return;
  // A held item's body is already out of the physics world.
  if (!attachedNode && dynamicsWorld) dynamicsWorld->removeRigidBody(body);
  DestroyRigidBody(body);
  body = nullptr;
}

// recordIndex must name an existing record, as it is not checked here. A bad mesh index, a failed
// load or a missing body returns false before anything has entered the physics world.
bool Item::Init(const std::string& itemName, const MotionData& data, int32_t recordIndex, const D3DXVECTOR3& at) {
  const MotionRecord& row = *data.motions[size_t(recordIndex)];
  const int32_t entry = row.motionValue0;
  if (entry < 0 || size_t(entry) >= data.meshList.size()) return false;
  if (!meshController.LoadEx(data.meshList[size_t(entry)].fileName.c_str(), nullptr, nullptr, nullptr, true))
    return false;
  if (CRenderer::Instance().IsInitialized()) meshController.LoadTextures(nullptr);
  // Also fills offsetMatrix, which ReturnToWorld later inverts to place the body.
  body = CreateItemBody(meshController, &offsetMatrix);
  if (!body) return false;

  dynamicsWorld = DynamicsWorld();
  D3DXMatrixTranslation(&worldMatrix, at.x, at.y, at.z);
  body->setWorldTransform(ToTransform(worldMatrix));
  // The placement is read back from the motion state before the first physics step.
  body->getMotionState()->setWorldTransform(body->getWorldTransform());
  body->setDamping(0.5f, 0.5f);
  if (dynamicsWorld) dynamicsWorld->addRigidBody(body, kItemGroup, kItemMask);
  x = at.x, y = at.y, z = at.z;

  // A kind without a first key, or with fewer values, reads 0 and false for what it lacks.
  const MotionFrameEntry* key = !row.keys.empty() && !row.keys[0].empty() ? row.keys[0][0].get() : nullptr;
  // The order of the values is fixed by the data. A key with just the values 5 and 2 gives atk = 5
  // and type = 2, and the other numbers are 0.
  id = recordIndex;
  atk = ValueOf(key, 0);
  type = ValueOf(key, 1);
  lifeMax = ValueOf(key, 2);
  breakRate = ValueOf(key, 3);
  def = ValueOf(key, 4);
  seType = ValueOf(key, 5);
  hitCount = ValueOf(key, 6);
  forceEquip = FlagOf(key, 1);
  carry = FlagOf(key, 2);
  name = itemName;
  iconImageName = key && !key->functionNames.empty() ? key->functionNames[0] : std::string();

  instance = Sqrat::Object(this, Sqrat::DefaultVM);
  isVisible = true;
  return true;
}

// The weak pointer guards a slot that holds the character's pointer, so the result is null both
// when nobody holds the item and when the holder's slot has gone.
Character* Item::Holder() const {
  std::shared_ptr<Character*> holder = owner.lock();
  return holder ? *holder : nullptr;
}

// Needs a body that is outside the world. It is placed before it is added, so that its first
// bounds are at the new spot, and attachedNode is cleared so that DestroyBody will take it out
// again.
void Item::ReturnToWorld() {
  D3DXMATRIX inverse, place;
  D3DXMatrixInverse(&inverse, nullptr, &offsetMatrix);
  D3DXMatrixMultiply(&place, &inverse, &worldMatrix);
  body->setWorldTransform(ToTransform(place));
  body->getMotionState()->setWorldTransform(body->getWorldTransform());
  if (dynamicsWorld) dynamicsWorld->addRigidBody(body, kItemGroup, kItemMask);
  attachedNode = nullptr;
}

void Item::UpdateTransform() {
  // The node is read only while the holder exists, since the pointer by itself does not show
  // whether the node is still there.
  if (attachedNode && Holder()) {
    worldMatrix = attachedNode->modelMatrix;
  } else {
    // A holder that went leaves the item where it last saw the holder's node.
    if (attachedNode) ReturnToWorld();
    if (body) {
      // The drawn placement is used, not the body's own transform, so the body must carry a
      // btDefaultMotionState.
      auto* motion = static_cast<btDefaultMotionState*>(body->getMotionState());
      worldMatrix = ToMatrix(motion->m_graphicsWorldTrans);
    }
  }
  x = worldMatrix._41, y = worldMatrix._42, z = worldMatrix._43;
}

void Item::Render() {
  if (!isVisible || !meshController.root) return;
  renderMatrix = worldMatrix;
  meshController.root->UpdateWorldMatrix(renderMatrix);
  RenderNode* node = meshController.RenderTree();
  if (!node) return;
  RenderManager& manager = RenderManager::Instance();
  // A held item is queued twice, in the ordinary way and for the held item pass, and not at all
  // while its holder does not show held items.
  if (Character* holder = Holder()) {
    if (!ShowsHeldItems(*holder)) return;
    manager.AddMeshNode(node, 0, 0, 0);
    manager.AddMeshNodeToPass(node, kHeldItemPass, 0, 0, 0);
  } else {
    manager.AddMeshNode(node, 0, 0, 0);
  }
}

void Item::Release() {
  isActive = false;
  // Must come before attachedNode is cleared: DestroyBody reads it to tell whether the body is
  // still in the world, and would otherwise try to remove a held item's body that is not there.
  DestroyBody();
  attachedNode = nullptr;
  owner.reset();
  Sqrat::Object::DetachInstance(instance);
}

void Item::OnRelease() {
  DestroyBody();
  owner.reset();
  Sqrat::Object::DetachInstance(instance);
}
