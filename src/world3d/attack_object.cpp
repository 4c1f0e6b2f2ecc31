/*
 * Tests an object's attack volumes against the physics world and reports the characters they touch
 * to script. The build methods fill the record lists with this object as owner, and the contact
 * callback uses that owner to drop self-hits and group points by character. Each volume is tested
 * and reported before the next one, so script code runs between tests and can change the lists
 * being walked.
 */
#include "world3d/attack_object.h"

#include <map>

#include "binding/value_types.h"
#include "world3d/ray_queries.h"
#include "world3d/world.h"

namespace {

// Collects, per touched owner, the contact points on its body volumes in contact order.
struct AttackContactCallback : btCollisionWorld::ContactResultCallback {
  AttackContactCallback() {
    // All group bits are set, so this side passes any body whose own mask is not zero; the mask
    // below does the selecting.
    m_collisionFilterGroup = -1;
    m_collisionFilterMask = kMaskAttackContact;
  }

  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                           const btCollisionObjectWrapper* b, int, int) override {
    // Bullet may hand over the tested body as either a or b, so the sides are sorted out before
    // tags or points are read.
    const bool selfIsA = a->getCollisionObject() == self;
    const btCollisionObject* selfObject = selfIsA ? a->getCollisionObject() : b->getCollisionObject();
    const btCollisionObject* other = selfIsA ? b->getCollisionObject() : a->getCollisionObject();
    const auto* selfTag = static_cast<const BodyTag*>(selfObject->getUserPointer());
    const auto* otherTag = static_cast<const BodyTag*>(other->getUserPointer());
    if (!selfTag || !otherTag) return 1;
    // The owner never hits itself, and only character records count.
    if (selfTag->owner == otherTag->owner || otherTag->kind != kTagCharacter) return 1;
    // The point is taken on the other body's surface, not on the attack volume's.
    const btVector3& p = selfIsA ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
    NamespaceGlobal::HitResultInfo hit;
    hit.x = p.x(), hit.y = p.y(), hit.z = p.z();
    hit.index = otherTag->index;
    // The cast is unchecked: it relies on a character record's owner being an AttackObject.
    hits[static_cast<AttackObject*>(otherTag->owner)].push_back(hit);
    return 1;
  }

  const btCollisionObject* self = nullptr;
  // Keyed by pointer, so owners are reported in address order, whatever order they were touched
  // in.
  std::map<AttackObject*, std::vector<NamespaceGlobal::HitResultInfo>> hits;
};

}  // namespace

AttackObject::~AttackObject() { DestroyVolumes(); }

void AttackObject::BuildAttackVolumes(const BoundingList& volumes, CTakeController& takeController) {
  BuildVolumeRecords(volumes, attackVolumes, this, takeController);
  attackCount = static_cast<int32_t>(attackVolumes.size());
}

void AttackObject::BuildBodyVolumes(const BoundingList& volumes, CTakeController& takeController) {
  BuildVolumeRecords(volumes, bodyVolumes, this, takeController);
  bodyCount = static_cast<int32_t>(bodyVolumes.size());
}

void AttackObject::BuildBodyVolumes(CTakeController& takeController, CMeshControllerNode* meshRoot) {
  bodyCount = BuildMeshRecords(takeController, meshRoot, bodyVolumes, this);
}

void AttackObject::DestroyVolumes() {
  DestroyRecords(attackVolumes);
  DestroyRecords(bodyVolumes);
  attackCount = bodyCount = 0;
}

void AttackObject::ContactTestAttack() {
  World* world = GetWorld();
  if (!world || !world->physics.world) return;
  ContactTestAttack(world->physics.world.get(), world->onHitCharacterFunction);
}

// The function is held by value, so a script that replaces the world's function during a call does
// not affect this test.
void AttackObject::ContactTestAttack(btCollisionWorld* world, Sqrat::Function onHitCharacter) {
  if (!world || attackCount <= 0) return;
  AttackContactCallback callback;
  const int32_t n = std::min<int32_t>(attackCount, static_cast<int32_t>(attackVolumes.size()));
  for (int32_t i = 0; i < n; ++i) {
    // A volume without a node or a shape has no place to test from.
    if (!attackVolumes[i].body || !attackVolumes[i].node) continue;
    callback.self = attackVolumes[i].body;
    world->contactTest(attackVolumes[i].body, callback);
    if (callback.hits.empty()) continue;
    // The calls may release characters or rebuild this one's volumes: everything they need is
    // taken first, and each HitResultInfo holds its own copy of its hit.
    HSQUIRRELVM vm = Sqrat::DefaultVM;
    std::vector<std::pair<Sqrat::Object, Sqrat::Array>> calls;
    for (auto& [owner, hits] : callback.hits) {
      Sqrat::Array array(vm, 0);
      for (const NamespaceGlobal::HitResultInfo& hit : hits) array.Append(NewHitResultInfo(vm, hit));
      calls.emplace_back(owner->instance, array);
    }
    // Without this, the next volume would report these owners again. A character touched by two
    // volumes still gets two calls, one per volume.
    callback.hits.clear();
    const Sqrat::Object self = instance;
    WorldScriptCall call;
    for (auto& [other, array] : calls)
      if (!onHitCharacter.IsNull()) onHitCharacter.Execute(self, other, array);
    // A call may have shrunk the list: with n = 3 and a rebuild to 2 volumes, 3 > 2 ends the loop
    // before a stale index is used.
    if (n > static_cast<int32_t>(attackVolumes.size()) || i >= attackCount) break;
  }
}
