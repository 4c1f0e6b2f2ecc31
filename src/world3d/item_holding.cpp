// Items in characters' hands: a character finds the free items near it, takes one onto a node
// of its body and lets it go again; the item reads what it needs of its holder.
#include <algorithm>
#include <utility>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "mesh/take_controller.h"
#include "binding/sqrat_class.h"
#include "world3d/character.h"
#include "world3d/item.h"
#include "world3d/world.h"

namespace {

// The item a script value names; null for anything but a live item's instance.
Item* ItemOf(const Sqrat::Object& value) {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  const Sqrat::ClassTypeFields& fields = Sqrat::ClassType<Item>::Data();
  if (!vm || !fields.initialized || value.GetType() != OT_INSTANCE) return nullptr;
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, fields.classObject);
  sq_pushobject(vm, value.GetObject());
  const bool isItem = sq_instanceof(vm) == SQTrue;
  sq_settop(vm, top);
  return isItem ? static_cast<Item*>(value.GetInstance()) : nullptr;
}

}  // namespace

bool ShowsHeldItems(const Character& holder) { return holder.isActive && holder.isVisible; }

CTakeControllerNode* AttachItem(Character* holder, Item* item, const std::string& nodeName) {
  if (!item || !item->body) return nullptr;
  if (item->attachedNode) item->ReturnToWorld();
  item->owner.reset();
  if (!holder) return nullptr;
  CTakeControllerNode* node = holder->bodyTakes.FindNode(nodeName);
  if (!node) return nullptr;
  item->attachedNode = node;
  CTakeControllerNode::RaiseLevel(node, 127);
  item->owner = holder->self;
  item->body->activate();
  if (item->dynamicsWorld) item->dynamicsWorld->removeRigidBody(item->body);
  return node;
}

Sqrat::Object Character::SearchItem(float range) {
  std::vector<std::pair<float, Item*>> found;
  if (World* world = GetWorld())
    for (Item* item : world->items.UpdateList()) {
      if (item->IsHeld() || !item->CRenderObjectBase::isActive) continue;
      const float dx = item->x - vPos.x, dy = item->y - vPos.y, dz = item->z - vPos.z;
      const float squared = dx * dx + dy * dy + dz * dz;
      if (squared <= range * range) found.emplace_back(squared, item);
    }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Sqrat::Array array(Sqrat::DefaultVM, 0);
  for (const auto& entry : found) array.Append(entry.second->instance);
  return array;
}

void Character::HoldItem(Sqrat::Object item, const std::string& node) { AttachItem(this, ItemOf(item), node); }

void Character::ReleaseItem(Sqrat::Object item) { AttachItem(nullptr, ItemOf(item), std::string()); }
