/*
 * Runs a figure made of an animated body and an optional head mesh, moved by a character
 * controller or a rigid body. Create loads the files and sets the first pose. Update advances the
 * animation and hands its root motion, together with vVel, to the controller as a walk direction.
 * SyncFromPhysics reads the resulting placement back into vPos and shifts the animation tree onto
 * it, and UpdateTransform poses the bones and chooses the detail band that Render passes on.
 * OnRelease cuts the links to other characters and to scripts.
 */
#include "world3d/character.h"

#include <cmath>

#include "mesh/mesh_root_ex.h"
#include "render/manager/render_manager.h"
#include "render/renderer.h"
#include "world2d/actor_2d.h"
#include "world3d/character_manager.h"
#include "world3d/kinematic_character_controller.h"
#include "world3d/world.h"

using platform::D3DXMATRIX;
using platform::D3DXPLANE;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

namespace {

// Multiplying by this turns radians into degrees, the reverse of the constant of the same name in
// camera.cpp.
constexpr float kDegrees = 57.29577951f;
constexpr float kRadians = 0.017453292f;
constexpr const char* kHeadBone = "Bip01 Head";

// Yaw in degrees from -180 to 180, counted from +x towards +y; z plays no part.
float HeadingOf(const D3DXVECTOR3& v) { return std::atan2(v.y, v.x) * kDegrees; }

// The folder part of a path, with its separator ("" when it has none).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

Character::Character() {
  D3DXMatrixIdentity(&headMatrix);
  D3DXMatrixIdentity(&tiltMatrix);
  bodyTag.kind = kTagCharacter;
  // The stored pointer is that of the AttackObject part, whose address can differ from that of the
  // Character, so a reader has to treat it as that type.
  bodyTag.owner = static_cast<AttackObject*>(this);
}

Character::~Character() {
  input.reset();
  pathList.reset();
  navHit.reset();
  ReleasePhysics();
  DestroyVolumes();
  // The meshes let go of the take controllers before anything is cleared, so neither mesh stays
  // bound to a tree that is going away.
  bodyMesh.BindTakeController(nullptr);
  headMesh.BindTakeController(nullptr);
  bodyMesh.Clear();
  headMesh.Clear();
  bodyTakes.Clear();
  headTakes.Clear();
}

void Character::SetDefaults() {
  meshName.clear();
  takeIndexBody = meshIndexBody = 0;
  // A negative index means no head: LoadTakes refuses it, and Create then leaves the head out.
  takeIndexHead = meshIndexHead = -1;
  motion = take = motionNext = takeNext = 0;
  hasHead = false;
  frame = keyFrame = 0;
  frameTime = 16;
  vVel = vDir = D3DXVECTOR3(0, 0, 0);
  direction = directionFace = angle = height = 0;
  xPass = yPass = zPass = 0;
  distPass = 0;
  SetUpVector(D3DXVECTOR3(0, 0, 1));
  // The local forward axis is +y. InitPose measures how far the animated pose really faces from
  // the wanted heading.
  xForward = 0, yForward = 1, zForward = 0;
  moveType = 0;
  mass = 1.0f;
  collisionSize = 0;
  groupArgument = maskArgument = -1;
  useMeshCollision = false;
  isFitGround = true;
  groundState = 0;
  bumpHeight = 0;
  bumpDirection = 0;
  volumeRatio = sightRatio = 1.0f;
  isActive = false;
  isVisible = true;
  enableRotationFromMotion = true;
  group = -1;
}

bool Character::Create(const char* characterName, const char* path, CollisionNode* root, NavigationMesh* mesh,
                       const D3DXVECTOR3* position, const Sqrat::Object& data) {
  if (characterName) name = characterName;
  motionPath = path ? path : "";
  // Has to come before LoadMotionData, since running later it would overwrite whatever the file
  // supplies.
  SetDefaults();
  if (!LoadMotionData(motionPath.c_str())) return false;
  if (position) vPos = *position;
  // A shared handle around the plain pointer: others can hold it weakly, as heldBy does for a
  // holder, and see it expire once OnRelease resets it.
  self = std::make_shared<Character*>(this);
  collisionRoot = root;
  navigation = mesh;
  AttachScript(data);
  // Without a body, creation ends while isActive is still false, so Render draws nothing. The mesh
  // is loaded first because LoadTakes needs its root.
  if (!LoadMesh(0, meshIndexBody, bodyMesh) || !LoadTakes(bodyMesh, bodyTakes, 0, takeIndexBody)) return false;
  // A head sits on the body's "Bip01 Head" bone: a body without one gets no head, as when
  // the head's files fail.
  if (!LoadMesh(1, meshIndexHead, headMesh) || !LoadTakes(headMesh, headTakes, 1, takeIndexHead) ||
      !bodyTakes.FindNodeByName(kHeadBone)) {
    headMesh.BindTakeController(nullptr);
    headMesh.Clear();
    headTakes.Clear();
    takeIndexHead = meshIndexHead = -1;
  }
  hasHead = headMesh.root != nullptr;
  InitPose();
  InitMotion(motionNext, takeNext);
  BuildShape();
  isActive = true;
  return true;
}

bool Character::LoadMesh(int32_t part, int32_t index, CMeshControllerEx& controller) {
  for (const MotionFileEntry& entry : motionData->meshList) {
    // The first entry that fits decides: if its file fails, no later entry is tried.
    if (entry.flag != 0 || entry.part != part || entry.index != index) continue;
    // Recorded before the load, so the file name is known even when loading fails. An index
    // without an entry is recorded as "null".
    if (manager) manager->RecordMeshFile(part, name, entry.fileName);
    const std::string folder = FolderOf(entry.fileName);
    if (!controller.LoadEx(entry.fileName.c_str(), folder.c_str(), folder.c_str(), nullptr, true)) return false;
    // Without an initialised renderer the mesh still loads, only without textures.
    if (CRenderer::Instance().IsInitialized()) controller.LoadTextures(folder.c_str());
    return true;
  }
  if (manager) manager->RecordMeshFile(part, name, "null");
  return false;
}

bool Character::LoadTakes(CMeshControllerEx& controller, CTakeController& takes, int32_t part, int32_t index) {
  if (index < 0 || !controller.root) return false;
  int32_t added = 0;
  // Unlike the mesh, takes are gathered from all fitting entries, and one file that loads is
  // enough for success.
  for (const MotionFileEntry& entry : motionData->takeList)
    if (entry.part == part && entry.index == index && takes.AddTakeFile(entry.fileName.c_str())) ++added;
  if (added == 0) return false;
  takes.Build();
  controller.BindTakeController(&takes);
  return true;
}

bool Character::GetBodyRotation(D3DXQUATERNION* out) {
  // Characters without a rigid body get false, and out stays untouched.
  if (!rigidBody || !out) return false;
  const btQuaternion q = rigidBody->getWorldTransform().getRotation();
  *out = D3DXQUATERNION(q.x(), q.y(), q.z(), q.w());
  return true;
}

void Character::InitPose() {
  D3DXQUATERNION rotation;
  const D3DXVECTOR3 zAxis(0, 0, 1);
  D3DXQuaternionRotationAxis(&rotation, &zAxis, direction * kRadians);
  bodyTakes.SetTake("center", 0, &vPos, &rotation);
  if (bodyTakes.baseNode) {
    const D3DXMATRIX m = bodyTakes.baseNode->CalcCurrentMatrix();
    D3DXVECTOR3 facing;
    const D3DXVECTOR3 forward = Forward();
    D3DXVec3TransformNormal(&facing, &forward, &m);
    D3DXVec3Normalize(&facing, &facing);
    // The gap between the wanted heading and the one the posed base node shows: direction 90 with
    // a pose facing 80 gives 10.
    headingOffset = direction - HeadingOf(facing);
  }
  if (headMesh.root) {
    const D3DXVECTOR3 zero(0, 0, 0);
    const D3DXQUATERNION identity(0, 0, 0, 1);
    // The head's own take stays at the origin without rotation, because PlaceHead supplies its
    // placement from the bone.
    headTakes.SetTake("", 0, &zero, &identity);
  }
  headNode = bodyTakes.FindNodeByName(kHeadBone);
  if (headNode) headMatrix = headNode->CalcCurrentMatrix();
  // The head follows its bone at every detail level, also when no body mesh binds the bone.
  if (headNode && headMesh.root) CTakeControllerNode::RaiseLevel(headNode, 127);
  // Slot 0 belongs to the head, and Update refreshes it each time.
  attachmentMatrices.assign(1, headMatrix);
  PlaceHead();
  BuildArmChains();
}

void Character::Update() {
  // Input is updated even while the character is inactive; everything after the next line is not.
  if (input) input->Update();
  if (!isActive) return;
  if (pathList && navigation && navHit) {
    if (!pathList->steps.empty()) {
      navigation->FollowPath(*pathList, vPos, *navHit);
      // The point to walk to is the middle of the two target points: x values 10 and 30 give 20.
      // Once the steps run out, the last point stays.
      xPass = (pathList->target0[0] + pathList->target1[0]) * 0.5f;
      yPass = (pathList->target0[1] + pathList->target1[1]) * 0.5f;
      zPass = (pathList->target0[2] + pathList->target1[2]) * 0.5f;
    }
    distPass = pathList->cost;
  }
  UpdateRecordTransforms(*this, DynamicsWorld());
  ContactTestAttack();
  ApplyNextMotion();
  UpdateCollisionState();
  StepFrame();
  // The second call takes up a motion requested during StepFrame, so it need not wait for the next
  // Update.
  ApplyNextMotion();
  UpdateRootTransform();

  D3DXVECTOR3 rootMotion(0, 0, 0);
  if (bodyTakes.baseNode) {
    // Root motion is the distance the base node covers while the take time advances. Motion
    // changes are done by now; otherwise the jump from one take to another would count as walking.
    const D3DXVECTOR3 before = TranslationOf(bodyTakes.baseNode->CalcCurrentMatrix());
    AdvanceTakeTime();
    const D3DXMATRIX current = bodyTakes.baseNode->CalcCurrentMatrix();
    rootMotion = TranslationOf(current) - before;
    vDir = UntiltedFacing(current);
    D3DXVec3Normalize(&vDir, &vDir);
    if (enableRotationFromMotion) direction = HeadingOf(vDir);
  }
  // Without a head bone, the face and the head attachment follow the body.
  if (!headNode) {
    directionFace = direction;
    headMatrix = worldMatrix;
  } else {
    headMatrix = headNode->CalcCurrentMatrix();
    D3DXVECTOR3 face;
    // The bone's local y axis is taken as the direction of the face.
    const D3DXVECTOR3 y(0, 1, 0);
    D3DXVec3TransformNormal(&face, &y, &headMatrix);
    directionFace = HeadingOf(face);
  }
  if (attachmentMatrices.empty()) attachmentMatrices.resize(1);
  attachmentMatrices[0] = headMatrix;
  if (voice.HasChannel()) voice.SetPosition(D3DXVECTOR3(headMatrix._41, headMatrix._42, headMatrix._43));
  // Comes last because it needs this update's root motion.
  UpdateMovement(rootMotion);
}

void Character::UpdateMovement(const D3DXVECTOR3& rootMotion) {
  if (!controller) return;
  // vVel is scaled by the frame count, while root motion already covers the whole update: velocity
  // 3 over 2 frames plus root motion 1 gives 7.
  const float f = float(StepFrames());
  D3DXVECTOR3 walk;
  switch (moveType) {
    case 1:
      walk = vVel * f + rootMotion;
      break;
    case 2: {
      D3DXVECTOR3 tilted;
      // Turns the velocity from the upright frame into the tilted one; root motion is added as it
      // is.
      D3DXVec3TransformNormal(&tilted, &vVel, &tiltMatrix);
      walk = tilted * f + rootMotion;
      break;
    }
    // A rigid body moves by itself here, and SyncFromPhysics reads its placement back.
    case 3:
      return;
    default:
      // Under gravity the controller handles the fall, so vVel.z is left out and only the
      // animation adds height. Without gravity the full velocity counts.
      if (!flag.noGravity) {
        controller->setGravity(GravityDown());
        controller->setFallSpeed(fallSpeed);
        walk = D3DXVECTOR3(vVel.x * f + rootMotion.x, vVel.y * f + rootMotion.y, rootMotion.z);
      } else {
        controller->setGravity(0);
        controller->setFallSpeed(0);
        walk = vVel * f + rootMotion;
      }
      break;
  }
  controller->setWalkDirection(btVector3(walk.x, walk.y, walk.z));
}

void Character::ShiftRootTo(const D3DXVECTOR3& position) {
  if (!bodyTakes.root || !bodyTakes.baseNode) return;
  // Measures the gap between the blended base node and the wanted place, so the root is moved by a
  // difference instead of being set to a position.
  const D3DXVECTOR3 d = position - TranslationOf(bodyTakes.baseNode->CalcBlendedMatrix(bodyTakes.rootMatrix));
  bodyTakes.root->translationOffset += d;
  // Both values get the same shift, which leaves the difference between them as it was.
  bodyTakes.root->previousTranslation += d;
}

void Character::SyncFromPhysics() {
  groundPitch = 0;
  // A held character is placed by FollowHolder, so physics must not write its position.
  if (IsHeld()) return;
  if (moveType == 3 && rigidBody) {
    // The motion state's placement is the feet; the body's centre sits above them.
    const btTransform& t = static_cast<btDefaultMotionState*>(motionState.get())->m_graphicsWorldTrans;
    worldMatrix = ToMatrix(t);
    vPos = TranslationOf(worldMatrix);
    const btVector3& v = rigidBody->getLinearVelocity();
    vVel = D3DXVECTOR3(v.x(), v.y(), v.z());
    // With row vectors, the matrix rows are the local axes in the world: the first gives the
    // direction, the third the up vector.
    vDir = D3DXVECTOR3(worldMatrix._11, worldMatrix._12, worldMatrix._13);
    SetUpVector(D3DXVECTOR3(worldMatrix._31, worldMatrix._32, worldMatrix._33));
    ShiftRootTo(vPos);
    return;
  }
  if (!ghost || !controller) return;
  const btVector3 origin = ghost->getWorldTransform().getOrigin();
  const btVector3& up = controller->up;
  // The ghost's origin is its centre, while vPos is the feet: a centre at z 90 with a centre
  // height of 90 gives 0.
  const btVector3 foot = origin - up * CentreHeight();
  vPos = D3DXVECTOR3(foot.x(), foot.y(), foot.z());
  SetUpVector(D3DXVECTOR3(up.x(), up.y(), up.z()));
  D3DXMATRIX rotation, translation;
  // This function's yaw turns about y and its roll about z, so the heading goes in as roll. The
  // roll is applied first, then the lean by angle.
  D3DXMatrixRotationYawPitchRoll(&rotation, angle * kRadians, 0, direction * kRadians);
  D3DXMatrixTranslation(&translation, vPos.x, vPos.y, vPos.z);
  // Applied from left to right: turn, tilt to the up vector, then move to the feet.
  worldMatrix = rotation * tiltMatrix * translation;
  ShiftRootTo(vPos);
  LocateOnNavigation();
  if (inWorld) {
    // The states are 0 standing, 2 touching ground that is too steep, 1 falling or at rest in the
    // air, and 3 rising. Standing is tested first and wins over a steep contact.
    if (controller->onGround())
      groundState = 0;
    else if (controller->steepContact)
      groundState = 2;
    else if (controller->verticalVelocity <= 0)
      groundState = 1;
    else
      groundState = 3;
    // Rounding can take the dot product of unit vectors past 1, where acos returns NaN. Level
    // ground gives 0 degrees, and a normal leaning 30 degrees gives 30.
    const btScalar c = btClamped(controller->lastGroundNormal.dot(up), btScalar(-1), btScalar(1));
    groundPitch = std::acos(c) * kDegrees;
  } else {
    groundState = 1;
  }
}

void Character::FollowHolder() {
  // The lock comes back empty once the holder is released, and this character then stays where it
  // is.
  std::shared_ptr<Character*> holder = heldBy.lock();
  if (!holdNode || !holder) return;
  const D3DXVECTOR3 at = TranslationOf(holdNode->CalcBlendedMatrix((*holder)->bodyTakes.rootMatrix));
  vPos = at;
  // The controller is moved along too; otherwise its ghost would stay behind at the old place.
  if (controller) controller->warp(GhostOrigin(vPos));
  ShiftRootTo(vPos);
  LocateOnNavigation();
}

void Character::UpdateTransform() {
  UpdateHands();
  const float r = CentreHeight();
  const D3DXVECTOR3 centre = vPos + Up() * r;
  World* world = GetWorld();
  float d = 0;
  float moveRatio = 1;
  // One plane is enough to set this. The margin of 2 * r keeps figures at the edge of the picture:
  // with r 90, the centre has to be more than 180 units outside.
  bool outOfView = false;
  if (world) {
    const D3DXVECTOR3 toEye = centre - world->camera.vEye;
    d = D3DXVec3Length(&toEye);
    moveRatio = world->camera.moveRatio;
    // The planes' normals point out of the view: well beyond one, the figure is not seen.
    for (const D3DXPLANE& plane : world->camera.frustumPlanes)
      if (plane.a * centre.x + plane.b * centre.y + plane.c * centre.z + plane.d > 2 * r) outOfView = true;
  }
  // Without a world d stays 0, so the character counts as near.
  isNear = d < 3000;
  const auto* meshRoot = dynamic_cast<const CMeshRootEx*>(bodyMesh.root ? bodyMesh.root->source : nullptr);
  int level;
  if (outOfView) {
    // Unseen: only the bones that carry meshes (or the whole body far away) are posed, and
    // nothing is drawn at any band.
    level = isNear && meshRoot ? int(int8_t(meshRoot->maxLodMask & 0xFF)) : 127;
    detailMask = int8_t(0xFF);
  } else {
    detailMask = 1;
    // The distance bands apply only above this ratio and with a mesh root of the extended type;
    // otherwise band 0 is drawn at any distance.
    if (moveRatio > 0.75f && meshRoot) {
      const float nearBand[3] = {meshRoot->lodNear0, meshRoot->lodNear1, meshRoot->lodNear2};
      const float farBand[3] = {meshRoot->lodFar0, meshRoot->lodFar1, meshRoot->lodFar2};
      detailMask = 0;
      for (int k = 0; k < 3; ++k)
        if (nearBand[k] <= d && d < farBand[k]) {
          // The first band holding d wins, and its far end is excluded: with bands 0 to 1000 and
          // 1000 to 3000, a distance of 1000 gives mask 2. A distance in no band leaves the mask
          // 0.
          detailMask = int8_t(1 << k);
          break;
        }
    }
    level = detailMask;
  }
  if (bodyTakes.root)
    CTakeController::UpdateTree(bodyTakes.root, bodyTakes.rootMatrix, D3DXVECTOR3(1, 1, 1),
                                D3DXQUATERNION(0, 0, 0, 1), level);
  // Arms and head build on the bone matrices UpdateTree has just written, so they have to come
  // after it.
  SolveArms();
  PlaceHead();
}

void Character::PlaceHead() {
  // The bone's matrix and rotation serve as the parent of the head's take tree, which is how the
  // head follows the neck.
  if (headMesh.root && headTakes.root && headNode)
    CTakeController::EvaluateNode(headTakes.root, headNode->modelMatrix, D3DXVECTOR3(1, 1, 1), headNode->rotation);
}

void Character::Render() {
  if (!isActive || !isVisible) return;
  RenderManager& renderer = RenderManager::Instance();
  bodyMesh.UpdateWorldMatrix();
  // Head and body share the band and nearness found by the last UpdateTransform, so they change
  // detail together.
  if (RenderNode* node = bodyMesh.RenderTree()) renderer.AddMeshController(node, detailMask, isNear);
  if (headMesh.root) {
    headMesh.UpdateWorldMatrix();
    if (RenderNode* node = headMesh.RenderTree()) renderer.AddMeshController(node, detailMask, isNear);
  }
}

void Character::OnRelease() {
  // Whoever this character holds goes back to the world first: its link to us ends here.
  ReleaseCharacter();
  if (std::shared_ptr<Character*> holder = heldBy.lock()) {
    // The holder's script sees its hands empty, as after its own ReleaseCharacter.
    Character& h = **holder;
    h.refTo = Sqrat::Object();
    if (!h.instance.IsNull()) h.instance.RawSetValue("refTo", h.refTo);
  }
  ReleasePhysics();
  if (manager) manager->ForgetName(this);
  // A partner's arm would otherwise go on reaching for a hand that is gone.
  ReleaseHand();
  voice.Release();
  heldBy.reset();
  holdNode = nullptr;
  // From here on, weak links to this character find nothing.
  self.reset();
  updateCallback.Release();
  beginTakeCallback.Release();
  endTakeCallback.Release();
  beginKeyFrameCallback.Release();
  // Scripts may keep the instance and its views: from now on using them is a reported error.
  if (!instance.IsNull())
    for (const char* view : {"flag", "val", "str"}) {
      // The views are looked up through the instance, so they are detached before the instance
      // itself.
      Sqrat::Object member = instance.GetSlot(view);
      DetachScriptInstance(member);
    }
  DetachScriptInstance(instance);
  // Emptying these gives up the references held to script objects, which could otherwise keep
  // those objects alive.
  meshCtrl = Sqrat::Object();
  u = Sqrat::Object();
  refFrom = refTo = Sqrat::Object();
  inputObject = Sqrat::Object();
}
