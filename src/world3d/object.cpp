/*
 * Init builds an object from a motion record and picks three member pointers: typeHandler moves it
 * and tests for hits, transformHandler and renderHandler suit its model. Update runs the type
 * handler, which calls the script before it moves anything. UpdateTransform then combines
 * localMatrix and position into renderMatrix, and Render queues the model with that matrix, so the
 * calls belong in this order. The script's init function runs halfway through Init, because the
 * type, mass, scale and velocity it sets decide which body, ghost or shape is made next. Sweep,
 * ray and ghost tests all end in ReportHit.
 */
#include "world3d/object.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include "act/act.h"
#include "act/act_data.h"
#include "act/act_key.h"
#include "layout2d/2d_layout.h"
#include "mesh/motion_data.h"
#include "platform/system.h"
#include "render/manager/render_manager.h"
#include "render/renderer.h"
#include "binding/sqrat_class.h"
#include "mesh/sq_mesh_controller.h"
#include "world2d/actor_2d.h"
#include "world3d/collision_object_record.h"
#include "world3d/object_manager.h"
#include "world3d/world.h"
#include "world3d/world_physics.h"

using NamespaceGlobal::SqVector3;
using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {

constexpr float kDegrees = 0.017453292f;
// Objects test against flag-0x02 terrain and characters' body volumes.
constexpr int kObjectGroup = 0x10;
constexpr int kObjectQueryMask = 0x7801;

D3DXMATRIX Translation(const D3DXVECTOR3& p) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, p.x, p.y, p.z);
  return m;
}

btVector3 ToBt(const D3DXVECTOR3& v) { return btVector3(v.x, v.y, v.z); }

// RotX(roll) × RotY(pitch) × RotZ(yaw), angles in degrees.
D3DXMATRIX Rotation(const D3DXVECTOR3& yawPitchRoll, float pitchSign) {
  // Vectors are rows here, so the leftmost matrix acts first: roll, then pitch, then yaw.
  // pitchSign chooses the sense of the pitch alone: with -1 a pitch of 30 turns by -30 degrees.
  // Init passes 1 and PlainMove passes -1.
  D3DXMATRIX rx, ry, rz, m;
  D3DXMatrixRotationX(&rx, yawPitchRoll.z * kDegrees);
  D3DXMatrixRotationY(&ry, pitchSign * yawPitchRoll.y * kDegrees);
  D3DXMatrixRotationZ(&rz, yawPitchRoll.x * kDegrees);
  D3DXMatrixMultiply(&m, &rx, &ry);
  D3DXMatrixMultiply(&m, &m, &rz);
  return m;
}

btDiscreteDynamicsWorld* DynamicsWorld() {
  World* world = GetWorld();
  return world ? world->physics.world.get() : nullptr;
}

// The script instance of what a hit body belongs to: a character's records carry their
// attack object, terrain nodes their controller node (whose MeshController may be missing).
Sqrat::Object OwnerInstance(const BodyTag& tag) {
  // The owner is a void pointer, so the tag's kind alone decides the cast. ReportHit lets only
  // characters and the two terrain kinds reach this point; an Object's own tag holds an Object and
  // fits neither cast.
  if (!tag.owner) return Sqrat::Object();
  if (tag.kind == kTagCharacter) return static_cast<AttackObject*>(tag.owner)->instance;
  auto* node = static_cast<CMeshControllerNodeEx*>(tag.owner);
  return node->scriptObject ? node->scriptObject->self : Sqrat::Object();
}

// Relies on each tested body's user pointer being a BodyTag or null. A null result makes ReportHit
// return without a call.
const BodyTag* TagOf(const btCollisionObject* object) {
  return object ? static_cast<const BodyTag*>(object->getUserPointer()) : nullptr;
}

// × the camera's billboard turn.
void TurnToCamera(D3DXMATRIX& m) {
  if (World* world = GetWorld()) D3DXMatrixMultiply(&m, &m, &world->camera.billboardMatrix);
}

}  // namespace

// The body or ghost keeps a pointer to the tag inside this object, so the object must stay at its
// address while either exists.
Object::Object() {
  D3DXMatrixIdentity(&volumeMatrix);
  D3DXMatrixIdentity(&localMatrix);
  D3DXMatrixIdentity(&renderMatrix);
  tag.kind = kTagObject;
  tag.owner = this;
}

Object::~Object() {
  DestroyPhysics();
  DetachScriptInstance(instance);
}

uint32_t Object::Colour() const { return TrailColour(alpha, red, green, blue); }

// Returns false before any script instance exists when the model is unusable. recordIndex and
// manager.motionData are not checked here; ObjectManager::Create checks the data and takes the
// index from its own table.
bool Object::Init(const std::string& objectName, const SqVector3* at, const SqVector3* turn,
                  const Sqrat::Object& initFunction, const Sqrat::Object& update, const Sqrat::Object& userArgument,
                  ObjectManager& manager, int32_t recordIndex) {
  const MotionData& data = *manager.motionData;
  const MotionRecord& row = *data.motions[size_t(recordIndex)];
  const int32_t entry = row.motionValue0;
  if (entry < 0 || size_t(entry) >= data.meshList.size()) return false;
  const MotionFileEntry& model = data.meshList[size_t(entry)];
  modelKind = model.flag;
  // Points into the manager's motion data rather than copying it, so the object must be gone
  // before the manager drops that data.
  baseMatrix = &row.motionMatrix;
  if (modelKind == kMeshModel) {
    if (!meshController.LoadEx(model.fileName.c_str(), nullptr, nullptr, nullptr, true)) return false;
    if (CRenderer::Instance().IsInitialized()) meshController.LoadTextures(nullptr);
    transformHandler = &Object::MeshTransform;
    renderHandler = &Object::MeshRender;
  } else if (modelKind == kActModel) {
    actEntry = manager.ActEntryOf(entry);
    if (!actEntry) return false;
    transformHandler = &Object::ActTransform;
    renderHandler = &Object::ActRender;
  } else {
    return false;
  }

  instance = Sqrat::Object(this, Sqrat::DefaultVM);
  name = objectName;
  time = 0;
  lifeTime = -1;
  enableBillboard = false;
  isVisible = true;
  scale = D3DXVECTOR3(1, 1, 1);
  blue = green = red = alpha = 1;
  if (at) position = D3DXVECTOR3(at->x, at->y, at->z);
  if (turn) rotation = D3DXVECTOR3(turn->x, turn->y, turn->z);
  mass = 0.01f;
  type = 2;
  velocity = D3DXVECTOR3(0, 0, 0);

  // The position and rotation are already set when the script runs, and everything derived from
  // them is computed afterwards, so the script can still change them. The collision shape does not
  // exist yet, so SetCollisionScaling has no effect from here.
  if (initFunction.GetType() == OT_CLOSURE) {
    WorldScriptCall scriptCall;
    Sqrat::Function call;
    call.Assign(instance, initFunction);
    call.Execute(userArgument);
  }
  if (!update.IsNull()) updateFunction.Assign(instance, update);

  D3DXMATRIX s, r = Rotation(rotation, 1.0f);
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  D3DXMATRIX sr;
  D3DXMatrixMultiply(&sr, &s, &r);
  D3DXMatrixMultiply(&localMatrix, baseMatrix, &sr);
  const D3DXMATRIX place = Translation(position);
  D3DXMatrixMultiply(&worldMatrix, &sr, &place);

  // A record without a hit volume in its first key forces type -1, whatever the script chose. That
  // includes the ray type 4, although a ray needs no shape: such an object only moves.
  const bool hasKey = !row.keys.empty() && !row.keys[0].empty() && row.keys[0][0];
  if (!hasKey || row.keys[0][0]->hitVolumes.empty()) type = -1;

  D3DXMATRIX volumeLocal;
  D3DXMatrixIdentity(&volumeLocal);
  D3DXMATRIX volumeWorld;  // L × R × Translation(position)
  // Captures by reference, so it must run after MakeVolumeShape has filled volumeLocal; before
  // that the volume would sit at the object's origin.
  auto placeVolume = [&] {
    D3DXMATRIX lr;
    D3DXMatrixMultiply(&lr, &volumeLocal, &r);
    D3DXMatrixMultiply(&volumeWorld, &lr, &place);
  };
  btDiscreteDynamicsWorld* dynamics = DynamicsWorld();
  physicsWorld = dynamics;
  typeHandler = &Object::PlainHandler;
  if (type >= 1 && type <= 3) {
    shape = MakeVolumeShape(manager, recordIndex, &volumeLocal);
    if (shape) {
      placeVolume();
      if (type == 1) {
        // The body is centred on the volume, while the object's origin may lie elsewhere. The
        // inverse translation, given as the motion state's centre of mass offset, leads back to
        // that origin. With no rotation and a volume 10 up, the offset is -10: a body at height 10
        // reads back as an object at height 0.
        D3DXMatrixInverse(&volumeMatrix, nullptr, &volumeLocal);
        btTransform offset;
        offset.setIdentity();
        offset.setOrigin(btVector3(volumeMatrix._41, volumeMatrix._42, volumeMatrix._43));
        auto* motion = new btDefaultMotionState(btTransform::getIdentity(), offset);
        btVector3 inertia(0, 0, 0);
        // Bullet treats a body of zero mass as static and expects zero inertia for it.
        if (mass != 0) shape->calculateLocalInertia(mass, inertia);
        body = new btRigidBody(mass, motion, shape, inertia);
        body->setUserPointer(&tag);
        // The body's own mask is 0x01, narrower than kObjectQueryMask, which serves the sweep, ray
        // and ghost tests.
        if (dynamics) dynamics->addRigidBody(body, kObjectGroup, 0x01);
        body->setWorldTransform(ToTransform(volumeWorld));
        // The placement is read back from the motion state before the first physics step.
        motion->setWorldTransform(body->getWorldTransform());
        // The velocity is handed over once. PhysicsHandler never reads it again, so later script
        // changes to it do not steer the body.
        body->setLinearVelocity(ToBt(velocity));
        // Bullet by default multiplies the restitutions of the two bodies, so this factor has no
        // effect against a body whose own is 0.
        body->setRestitution(3.0f);
        typeHandler = &Object::PhysicsHandler;
      } else {
        volumeMatrix = volumeLocal;
        if (type == 3) {
          // The ghost is not added to the world here; GhostHandler adds it for the length of each
          // test.
          ghost = new btPairCachingGhostObject;
          ghost->setCollisionShape(shape);
          ghost->setUserPointer(&tag);
          ghost->setWorldTransform(ToTransform(volumeWorld));
          typeHandler = &Object::GhostHandler;
        } else {
          typeHandler = &Object::SweepHandler;
        }
      }
    }
  } else if (type == 4) {
    typeHandler = &Object::RayHandler;
  }
  if (shape) shape->setMargin(2.0f);
  // Fills renderMatrix at once, so the object can be drawn before its first Update.
  UpdateTransform();
  return true;
}

// Dereferences the first key and its first volume unchecked. Init guarantees both by setting type
// to -1 when either is absent.
btCollisionShape* Object::MakeVolumeShape(const ObjectManager& manager, int32_t recordIndex,
                                          D3DXMATRIX* volumeLocal) const {
  const MotionRecord& row = *manager.motionData->motions[size_t(recordIndex)];
  const CBounding* volume = row.keys[0][0]->hitVolumes.front().get();
  if (!volume) return nullptr;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  return CreateVolumeShape(*volume, volumeLocal, identity);
}

// The body or ghost leaves the world first, then is deleted, and the shape goes last because both
// refer to it. Pointers are cleared on the way, so OnRelease followed by the destructor deletes
// nothing twice.
void Object::DestroyPhysics() {
  if (body) {
    if (body->getBroadphaseHandle() && physicsWorld) physicsWorld->removeRigidBody(body);
    delete body->getMotionState();
    delete body;
    body = nullptr;
  }
  if (ghost) {
    if (ghost->getBroadphaseHandle() && physicsWorld) physicsWorld->removeCollisionObject(ghost);
    delete ghost;
    ghost = nullptr;
  }
  delete shape;
  shape = nullptr;
}

void Object::OnRelease() {
  DestroyPhysics();
  updateFunction.Release();
  releaseFunction.Release();
  DetachScriptInstance(instance);
}

void Object::Update() {
  (this->*typeHandler)();
  // A lifeTime of 3 ends in the third Update; 0 or a negative value never counts down. The release
  // function runs only on this path, since the script's Release() just clears isActive.
  if (lifeTime > 0 && --lifeTime == 0) {
    if (!releaseFunction.IsNull()) {
      WorldScriptCall call;
      releaseFunction.Execute();
      releaseFunction.Release();
    }
    isActive = false;
  }
}

// Each type handler calls this first, so a velocity or position set by the script already counts
// in the same tick.
void Object::CallUpdateFunction() {
  if (updateFunction.IsNull()) return;
  WorldScriptCall call;
  updateFunction.Execute();
}

// Velocity is in units per Update, with no time step applied. The position is added to worldMatrix
// alone and kept out of localMatrix, because the transform handlers add it themselves.
void Object::PlainMove() {
  position += velocity;
  D3DXMATRIX s, sr;
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  const D3DXMATRIX r = Rotation(rotation, -1.0f);
  D3DXMatrixMultiply(&sr, &s, &r);
  D3DXMatrixMultiply(&localMatrix, baseMatrix, &sr);
  worldMatrix = localMatrix;
  worldMatrix._41 += position.x, worldMatrix._42 += position.y, worldMatrix._43 += position.z;
}

void Object::PlainHandler() {
  CallUpdateFunction();
  PlainMove();
}

void Object::PhysicsHandler() {
  CallUpdateFunction();
  // Reads the motion state's graphics transform, which already has the centre of mass offset
  // applied. The position is overwritten from it below, so a script moves a physics object with
  // Warp and not by setting x, y or z.
  auto* motion = static_cast<btDefaultMotionState*>(body->getMotionState());
  worldMatrix = ToMatrix(motion->m_graphicsWorldTrans);
  D3DXMATRIX s, sb;
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  D3DXMatrixMultiply(&sb, &s, baseMatrix);
  D3DXMatrixMultiply(&localMatrix, &sb, &worldMatrix);
  // Without clearing the translation, MeshTransform and ActTransform would add the position a
  // second time.
  localMatrix._41 = localMatrix._42 = localMatrix._43 = 0;
  position = D3DXVECTOR3(worldMatrix._41, worldMatrix._42, worldMatrix._43);
}

// Hits on other objects are dropped, as are hits without a tag or with no OnHit function set. The
// index passed to the script is the character record's, and 0 for terrain.
void Object::ReportHit(const BodyTag* hit, const D3DXVECTOR3& point, bool terrainAtOwnPosition) {
  World* world = GetWorld();
  if (!hit || !world || world->onHitFunction.IsNull()) return;
  int32_t index = 0;
  if (hit->kind == kTagCharacter) {
    index = hit->index;
  } else if (hit->kind != kTagStaticTerrain && hit->kind != kTagDynamicTerrain) {
    return;
  }
  // The script gets a Vector3 of its own: it may keep it after the call.
  const D3DXVECTOR3 at = terrainAtOwnPosition && hit->kind == kTagStaticTerrain ? position : point;
  const Sqrat::Object where = NewVector3(Sqrat::DefaultVM, at.x, at.y, at.z);
  try {
    WorldScriptCall call;
    world->onHitFunction.ExecuteOrThrow(instance, OwnerInstance(*hit), hit->kind, index, where);
  } catch (...) {
    // Releasing the function after an error makes the later calls return early, so a broken OnHit
    // shows one message instead of one per hit.
    platform::MessageBox("OnHit", "Error-OnHit()");
    world->onHitFunction.Release();
  }
}

// Sweeps the shape unrotated from the current position to the next, so it has to run before
// PlainMove changes the position. A shape that is not convex skips the test and the object just
// moves.
void Object::SweepHandler() {
  CallUpdateFunction();
  btDiscreteDynamicsWorld* dynamics = DynamicsWorld();
  auto* convex = dynamic_cast<btConvexShape*>(shape);
  if (dynamics && convex) {
    const D3DXVECTOR3 to = position + velocity;
    btTransform from(btMatrix3x3::getIdentity(), ToBt(position)), end(btMatrix3x3::getIdentity(), ToBt(to));
    btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), end.getOrigin());
    result.m_collisionFilterGroup = kObjectGroup;
    result.m_collisionFilterMask = kObjectQueryMask;
    dynamics->convexSweepTest(convex, from, end, result);
    // The reported point lies on the path of the position, not on the surface that was hit: from 0
    // with velocity 10 and fraction 0.25 it is 2.5. The hit does not shorten the move; OnHit can
    // change the velocity, which PlainMove then uses in this same tick.
    if (result.hasHit())
      ReportHit(TagOf(result.m_hitCollisionObject), position + velocity * result.m_closestHitFraction, false);
  }
  PlainMove();
}

// Tests the same path as SweepHandler but as a thin line, so it needs no shape.
void Object::RayHandler() {
  CallUpdateFunction();
  if (btDiscreteDynamicsWorld* dynamics = DynamicsWorld()) {
    const btVector3 from = ToBt(position), to = ToBt(position + velocity);
    btCollisionWorld::ClosestRayResultCallback result(from, to);
    result.m_collisionFilterGroup = kObjectGroup;
    result.m_collisionFilterMask = kObjectQueryMask;
    dynamics->rayTest(from, to, result);
    if (result.hasHit())
      ReportHit(TagOf(result.m_collisionObject), position + velocity * result.m_closestHitFraction, false);
  }
  PlainMove();
}

// Moves first and tests at the new place, unlike the sweep and the ray. It does not call
// PlainMove, so localMatrix keeps the scale and rotation it got in Init.
void Object::GhostHandler() {
  CallUpdateFunction();
  position += velocity;
  ghost->setWorldTransform(btTransform(btMatrix3x3::getIdentity(), ToBt(position)));
  btDiscreteDynamicsWorld* dynamics = DynamicsWorld();
  if (!dynamics) return;
  // Adding the ghost makes the broadphase collect its overlaps, and the dispatch below computes
  // contacts for those pairs alone, without waiting for a physics step.
  dynamics->addCollisionObject(ghost, kObjectGroup, kObjectQueryMask);
  btDispatcher* dispatcher = dynamics->getDispatcher();
  btHashedOverlappingPairCache* pairs = ghost->getOverlappingPairCache();
  dispatcher->dispatchAllCollisionPairs(pairs, dynamics->getDispatchInfo(), dispatcher);
  btManifoldArray manifolds;
  // A copy: an OnHit call may create or release bodies, which changes the pair cache.
  btBroadphasePairArray pairArray = pairs->getOverlappingPairArray();
  for (int i = 0; i < pairArray.size(); ++i) {
    const btBroadphasePair& pair = pairArray[i];
    auto* object0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* object1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    const btCollisionObject* other = object0 == ghost ? object1 : object0;
    // The copied pair may be outdated, so its algorithm is taken from the live cache. A pair that
    // has vanished yields no manifolds and therefore no hit.
    manifolds.clear();
    if (btBroadphasePair* live = pairs->findPair(pair.m_pProxy0, pair.m_pProxy1); live && live->m_algorithm)
      live->m_algorithm->getAllContactManifolds(manifolds);
    // Negative distance means penetration. Of contacts at 0.1, -0.5 and -2 the last one supplies
    // the point, taken on the ghost's side; mere touching at 0 reports nothing.
    float deepest = 0;
    D3DXVECTOR3 point(0, 0, 0);
    for (int m = 0; m < manifolds.size(); ++m) {
      const btPersistentManifold* manifold = manifolds[m];
      const bool ghostIsA = manifold->getBody0() == ghost;
      for (int p = 0; p < manifold->getNumContacts(); ++p) {
        const btManifoldPoint& contact = manifold->getContactPoint(p);
        if (contact.getDistance() < deepest) {
          deepest = contact.getDistance();
          const btVector3& w = ghostIsA ? contact.getPositionWorldOnA() : contact.getPositionWorldOnB();
          point = D3DXVECTOR3(w.x(), w.y(), w.z());
        }
      }
    }
    if (deepest < 0) ReportHit(TagOf(other), point, true);
  }
  if (ghost && ghost->getBroadphaseHandle()) dynamics->removeCollisionObject(ghost);
}

void Object::MeshTransform() {
  renderMatrix = localMatrix;
  // The turn must come before the position is added, or it would swing the object around the world
  // origin.
  if (enableBillboard) TurnToCamera(renderMatrix);
  renderMatrix._41 += position.x, renderMatrix._42 += position.y, renderMatrix._43 += position.z;
}

void Object::MeshRender() {
  if (!isVisible || !meshController.root) return;
  meshController.root->UpdateWorldMatrix(renderMatrix);
  if (RenderNode* node = meshController.RenderTree()) RenderManager::Instance().AddMeshNode(node, 0, 0, 0);
}

void Object::ActTransform() {
  // Every call adds a point to the trail, so calling UpdateTransform more than once per frame
  // would thicken it with repeated points.
  if (trail) {
    renderMatrix = Translation(position);
    trail->AddPoint(position);
    return;
  }
  const CAct* act = actEntry ? actEntry->act : nullptr;
  D3DXMATRIX offset;
  D3DXMatrixTranslation(&offset, act ? act->offsetX : 0, act ? act->offsetY : 0, 0);
  // The act's offset is applied before localMatrix, so it scales and rotates with the object.
  D3DXMatrixMultiply(&renderMatrix, &offset, &localMatrix);
  if (enableBillboard) TurnToCamera(renderMatrix);
  renderMatrix._41 += position.x, renderMatrix._42 += position.y, renderMatrix._43 += position.z;
}

// The player belongs to the manager's entry and is shared by all objects of the kind, so the frame
// is set from this object's time right before the key is read.
void Object::ActRender() {
  if (!isVisible || !actEntry || !actEntry->player || !actEntry->act) return;
  CActPlayer& player = *actEntry->player;
  // Guards the division below. With a resolution of 100, a time of 250 selects frame 2.
  const int32_t resolution = actEntry->act->resolutionMs > 0 ? actEntry->act->resolutionMs : 1;
  player.SetCurrentFrame(time / resolution);
  CActKey* key = player.GetCurrentKey(0);
  auto* layout = key ? dynamic_cast<C2DLayout*>(key->layout) : nullptr;
  if (!layout) return;
  RenderManager& manager = RenderManager::Instance();
  if (trail) {
    if (World* world = GetWorld())
      trail->Update(layout, Colour(), world->camera.viewProjection, world->camera.inverseViewProjection);
    manager.AddBillboard(layout->blend, trail.get(), renderMatrix, 0);
  } else {
    billboard.sprite = layout;
    manager.AddBillboard(layout->blend, &billboard, renderMatrix, Colour());
  }
}

// The orientation is kept and only the origin changes; a null argument is ignored.
void Object::Warp(SqVector3* to) {
  if (!to) return;
  position = D3DXVECTOR3(to->x, to->y, to->z);
  if (body) {
    btTransform t = body->getWorldTransform();
    t.setOrigin(ToBt(position));
    body->setWorldTransform(t);
    // The next placement read comes from the motion state.
    body->getMotionState()->setWorldTransform(t);
  }
  if (ghost) {
    btTransform t = ghost->getWorldTransform();
    t.setOrigin(ToBt(position));
    ghost->setWorldTransform(t);
  }
}

// The old function is dropped first, so passing anything but a closure simply clears it.
void Object::SetReleaseFunction(Sqrat::Object function) {
  releaseFunction.Release();
  if (function.GetType() == OT_CLOSURE) releaseFunction.Assign(instance, function);
}

void Object::SetCollisionScaling(float x, float y, float z) {
  if (shape) shape->setLocalScaling(btVector3(x, y, z));
}

// Replaces any earlier trail along with its points. Only the act handlers look at it, so it
// changes nothing for a mesh object.
void Object::CreateTrail(int32_t segments) { trail = std::make_unique<Trail>(segments); }
