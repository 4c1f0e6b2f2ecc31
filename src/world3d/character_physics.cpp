// The character's presence in the dynamics world: its shape, the kinematic walker or rigid
// body of its move type, its collision filter, and the per-frame contact pass.
#include <algorithm>
#include <cmath>
#include <set>

#include "mesh/bounding.h"
#include "mesh/sq_mesh_controller.h"
#include "world3d/character.h"
#include "world3d/kinematic_character_controller.h"
#include "world3d/world.h"

using platform::D3DXVECTOR3;

namespace {

constexpr float kDefaultRadius = 30, kDefaultShapeHeight = 100, kDefaultStepHeight = 25;
constexpr float kMaxSlope = 1.0471976f;  // 60 degrees
constexpr float kDegrees = 57.29577951f;

// Length of the first three elements of a row in a flat 4×4 matrix; the fourth is ignored. A row
// of 0, 3, 4 gives 5.
float RowLength(const float* m, int row) {
  return std::sqrt(m[row * 4] * m[row * 4] + m[row * 4 + 1] * m[row * 4 + 1] + m[row * 4 + 2] * m[row * 4 + 2]);
}

// Collects the owners (mesh controller nodes) of the bodies the ghost touches, once each.
struct MeshContactCallback : btCollisionWorld::ContactResultCallback {
  // Bullet tests these two values against the other body's filter, so only bodies with 0x20 in
  // both their group and their mask are reported.
  explicit MeshContactCallback(const btCollisionObject* me) : me(me) {
    m_collisionFilterGroup = 0x20;
    m_collisionFilterMask = 0x20;
  }
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper* a, int, int,
                           const btCollisionObjectWrapper* b, int, int) override {
    const btCollisionObject* objectA = a->getCollisionObject();
    const btCollisionObject* objectB = b->getCollisionObject();
    // The tested object can arrive on either side of the pair, so the other one is picked by
    // comparison.
    const btCollisionObject* other = objectA == me ? objectB : objectA;
    void* owner = TagOwner(other);
    if (owner && owner != TagOwner(me)) owners.insert(owner);
    return 1;
  }
  const btCollisionObject* me;
  std::set<void*> owners;
};

}  // namespace

btDiscreteDynamicsWorld* Character::DynamicsWorld() const {
  return collisionRoot ? collisionRoot->dynamicsWorld : nullptr;
}

// Gravity as a positive downward number: a world gravity of -980 on Z gives 980. The constant
// serves a character without a dynamics world.
float Character::GravityDown() const {
  btDiscreteDynamicsWorld* world = DynamicsWorld();
  return world ? -world->getGravity().z() : 1960.0f;
}

// The shape's centre for a given foot position. shapeHeight is only the capsule's straight part,
// so height 100 and radius 30 put the centre 80 above the feet; a sphere has height 0 and sits one
// radius up.
btVector3 Character::GhostOrigin(const D3DXVECTOR3& foot) const {
  return btVector3(foot.x, foot.y, foot.z + shapeHeight / 2 + radius);
}

// The first secondary volume decides the shape. The order matters: SetMoveType builds the walker
// or rigid body from the finished shape and step height, and the world is entered last, once
// volumes and filter are ready.
void Character::BuildShape() {
  radius = kDefaultRadius;
  shapeHeight = kDefaultShapeHeight;
  stepHeight = kDefaultStepHeight;
  const CBounding* first = motionData && !motionData->secondaryVolumes.empty()
                               ? motionData->secondaryVolumes.front().get()
                               : nullptr;
  const D3DXVECTOR3 s = bodyTakes.baseNode ? bodyTakes.baseNode->scale : D3DXVECTOR3(1, 1, 1);
  const auto* sphere = dynamic_cast<const CBoundingSphere*>(first);
  const auto* box = dynamic_cast<const CBoundingBox*>(first);
  if (sphere) {
    radius = s.x * sphere->radius;
    shapeHeight = 0;
    shape = std::make_unique<btSphereShape>(radius);
  } else if (box) {
    // Row lengths count as full edges. Edges of 40, 60 and 180 give radius 20 and straight part
    // 140, so the capsule is 180 tall with its caps. It stands along Z whichever edge is longest.
    const float lengths[3] = {RowLength(box->matrix, 0) * s.x, RowLength(box->matrix, 1) * s.y,
                              RowLength(box->matrix, 2) * s.z};
    const float smallest = std::min({lengths[0], lengths[1], lengths[2]});
    const float largest = std::max({lengths[0], lengths[1], lengths[2]});
    radius = smallest / 2;
    shapeHeight = std::max(largest - smallest, 0.0f);
    shape = std::make_unique<btCapsuleShapeZ>(radius, shapeHeight);
  } else {
    // No volume (or one of another kind): the default sphere, its centre a radius above the
    // feet like every other shape's.
    shapeHeight = 0;
    shape = std::make_unique<btSphereShape>(radius);
  }
  stepHeight = radius;
  SetMoveType(moveType);
  if (!useMeshCollision) {
    if (motionData) BuildBodyVolumes(motionData->collisionVolumes, bodyTakes);
  } else {
    BuildBodyVolumes(bodyTakes, bodyMesh.root);
  }
  SetCollisionFilter(groupArgument, maskArgument);
  // SetMoveType only restores an earlier presence in the world, so a first build has to enter it
  // here.
  SetInWorld(true);
}

void Character::SetMoveType(int32_t type) {
  const bool wasIn = inWorld;
  // The world holds plain pointers to the objects that may be freed below, so they leave it first
  // and the last line puts their successors back.
  SetInWorld(false);
  moveType = type;
  const float gravity = GravityDown();
  if (type != 3) {
    // Values outside 0..3 walk as type 0 does.
    rigidBody.reset();
    motionState.reset();
    // A change between walking types keeps the existing controller, so the step height chosen at
    // its creation stays; gravity and fall speed are set again below.
    if (!controller && shape) {
      shape->setMargin(2.0f);
      ghost = std::make_unique<btPairCachingGhostObject>();
      btTransform t;
      t.setIdentity();
      t.setOrigin(GhostOrigin(vPos));
      ghost->setWorldTransform(t);
      ghost->setCollisionShape(shape.get());
      ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
      ghost->setUserPointer(&bodyTag);
      controller = std::make_unique<btKinematicCharacterControllerEx>(ghost.get(), shape.get(),
                                                                      type == 2 ? kDefaultStepHeight : stepHeight);
      controller->setMaxSlope(kMaxSlope);
      controller->stepDownSnap = 16;
      controller->setUseGhostSweepTest(false);
    }
    if (controller) {
      if (type == 1) {
        controller->setGravity(0);
        controller->setFallSpeed(0);
      } else {
        controller->setGravity(gravity);
        controller->setFallSpeed(fallSpeed);
        if (type == 2) controller->setEstimation(true);
      }
    }
  } else {
    btTransform start = ToTransform(worldMatrix);
    // Rotation comes from the world matrix, position from vPos, which is the foot point.
    start.setOrigin(btVector3(vPos.x, vPos.y, vPos.z));
    // The controller points at the ghost, so it goes first.
    controller.reset();
    ghost.reset();
    if (!rigidBody && shape) {
      btVector3 inertia(0, 0, 0);
      shape->calculateLocalInertia(mass, inertia);
      btTransform offset;
      offset.setIdentity();
      // Bullet applies the inverse of this offset to get the body's start. With up (0, 0, 1) and a
      // centre height of 80, the body's centre starts 80 above the feet, and the motion state
      // itself keeps reporting the foot point.
      offset.setOrigin(btVector3(xUp, yUp, zUp) * -CentreHeight());
      motionState = std::make_unique<btDefaultMotionState>(start, offset);
      rigidBody = std::make_unique<btRigidBody>(mass, motionState.get(), shape.get(), inertia);
      rigidBody->setUserPointer(&bodyTag);
      rigidBody->setLinearVelocity(btVector3(0, 0, 0));
    }
  }
  D3DXMatrixIdentity(&tiltMatrix);
  if (wasIn) SetInWorld(true);
}

void Character::SetCollisionFilter(int32_t groupValue, int32_t maskValue) {
  // A negative size means no size groups. Above 3, the shifted attack bit would no longer fit a
  // positive int16_t.
  collisionSize = std::min(collisionSize, 3);
  const bool sized = collisionSize >= 0;
  bodyGroup = int16_t(sized ? 0x80 << collisionSize : 0);
  attackGroup = int16_t(sized ? 0x800 << collisionSize : 0);
  groupArgument =
      int16_t(groupValue < 0 ? (sized ? ((((0x1F << collisionSize) & 0xF) << 11) | 1) : 1) : groupValue);
  // The default 0x790 is the four body size groups, 0x80 to 0x400, plus 0x10. It is the mask of
  // the attack-group volumes, not of the body.
  maskArgument = int16_t(maskValue < 0 ? 0x790 : maskValue);
  // Bullet takes the filter when an object is added, so a new one needs a removal and a fresh add.
  if (inWorld) {
    SetInWorld(false);
    SetInWorld(true);
  }
}

void Character::SetInWorld(bool in) {
  btDiscreteDynamicsWorld* world = DynamicsWorld();
  // Without a world nothing changes, inWorld included.
  if (in == inWorld || !world) return;
  if (in) {
    if (rigidBody) world->addRigidBody(rigidBody.get(), bodyGroup, groupArgument);
    if (ghost) {
      world->addCollisionObject(ghost.get(), bodyGroup, groupArgument);
      // The controller is not tested because it is created and reset together with the ghost.
      world->addAction(controller.get());
    }
    AddRecords(bodyVolumes, world, attackGroup, maskArgument);
  } else {
    if (rigidBody) world->removeRigidBody(rigidBody.get());
    if (ghost) {
      world->removeAction(controller.get());
      world->removeCollisionObject(ghost.get());
    }
    RemoveRecords(bodyVolumes, world);
  }
  inWorld = in;
}

void Character::ReleasePhysics() {
  SetInWorld(false);
  // Needed when the world is already gone, as SetInWorld then returns early. Below, users go
  // before what they point to, with the shape last.
  inWorld = false;
  DestroyVolumes();
  rigidBody.reset();
  motionState.reset();
  controller.reset();
  ghost.reset();
  shape.reset();
}

void Character::Activate(bool active) {
  SetInWorld(active);
  isActive = active;
}

void Character::UpdateCollisionState() {
  // Only the height is reset; bumpType and bumpDirection keep older values, so they mean something
  // only while bumpHeight is above 0.
  bumpHeight = 0;
  Sqrat::Array touched(Sqrat::DefaultVM, 0);
  btDiscreteDynamicsWorld* world = DynamicsWorld();
  if (moveType == 0 && ghost && world && inWorld) {
    MeshContactCallback callback(ghost.get());
    world->contactTest(ghost.get(), callback);
    for (void* owner : callback.owners) {
      auto* node = static_cast<CMeshControllerNodeEx*>(owner);
      if (node->scriptObject) touched.Append(node->scriptObject->self);
    }
    // Bumps from recorded ground contacts: the highest code wins, a later equal one too.
    static const struct {
      int32_t code, height, type;
    } kBumps[] = {{100, 50, 0}, {101, 100, 0}, {102, 150, 0}, {103, 200, 0}, {110, 100, 1}, {111, 150, 1}};
    btVector3 normal(0, 0, 1);
    for (const GroundContact& contact : groundContacts) {
      const auto* tag = static_cast<const BodyTag*>(contact.object->getUserPointer());
      const auto* node = tag ? static_cast<const CMeshControllerNodeEx*>(tag->owner) : nullptr;
      // Ground that has a script object, carries no tag or is farther than 10000 gives no bump.
      if (!node || node->scriptObject || contact.distance > 10000) continue;
      // Heights are compared, not codes: 103 (200) beats 111 (150), while 110 after 101 wins the
      // tie at 100 and sets type 1.
      for (const auto& bump : kBumps)
        if (bump.code == contact.code && bump.height >= bumpHeight) {
          bumpHeight = bump.height, bumpType = bump.type;
          normal = contact.normal;
        }
    }
    // The heading points against the ground normal's horizontal part, into the slope: a normal
    // leaning towards -Y gives 90 degrees.
    if (bumpHeight > 0) bumpDirection = std::atan2(-normal.y(), -normal.x()) * kDegrees;
  }
  meshCtrl = touched;
  if (!instance.IsNull()) instance.RawSetValue("meshCtrl", meshCtrl);
  // Emptied for every move type, so the next pass sees only contacts recorded after this one.
  groundContacts.clear();
}

void Character::SetForce(float fx, float fy, float fz, float px, float py, float pz) {
  if (!rigidBody) return;
  // Replaces a force set earlier instead of adding to it. The body is woken because a sleeping one
  // would not move, and Bullet drops forces after a simulation step, so a steady push needs
  // repeated calls.
  rigidBody->clearForces();
  rigidBody->activate();
  rigidBody->applyForce(btVector3(fx, fy, fz), btVector3(px, py, pz));
}

void Character::Jump(float speed) {
  if (!controller) return;
  // Set first, since jump() is given no speed. Move type 3 has no controller and ignores the call.
  controller->setJumpSpeed(speed);
  controller->jump();
}

void Character::Warp(const D3DXVECTOR3& position) {
  vPos = position;
  ShiftRootTo(position);
  btTransform t;
  // The rotation is identity, so a warped rigid body also loses its orientation; its velocity is
  // left alone.
  t.setIdentity();
  t.setOrigin(GhostOrigin(position));
  if (controller) controller->warp(t.getOrigin());
  if (rigidBody) {
    rigidBody->setWorldTransform(t);
    // Keeps the motion state in line with the body, so a read before the next simulation step
    // already gives the new place.
    if (motionState) motionState->setWorldTransform(t);
  }
  LocateOnNavigation();
}
