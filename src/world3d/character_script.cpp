// The character's script face: its script table, files, Init and callbacks, and the script
// classes "HitResultInfo", "CharacterFlag", "CharacterValue", "CharacterString" and "Character".
#include <cmath>

#include "mesh/mesh.h"
#include "platform/system.h"
#include "binding/sqrat_class.h"
#include "binding/cloned.h"
#include "world2d/actor_2d.h"
#include "world3d/character.h"
#include "world3d/character_parts_controller.h"
#include "world3d/character_manager.h"
#include "world3d/world_script_call.h"

using NamespaceGlobal::SqVector3;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

namespace {

// Null until set; AttachScript then runs no script files.
bool (*g_scriptRunner)(const std::string&, const Sqrat::Object&) = nullptr;
// Null until set; ActivateInput then does nothing.
ICharacterInput* (*g_inputFactory)() = nullptr;

constexpr float kRadians = 0.017453292f;

}  // namespace

// Set this before the first AttachScript. Without a runner the script table stays empty, so no
// Init is found and the error box appears.
void SetCharacterScriptRunner(bool (*runner)(const std::string&, const Sqrat::Object&)) { g_scriptRunner = runner; }
// Each object the factory returns is owned by the character that asked for it, so the factory must
// hand out a new one on every call.
void SetCharacterInputFactory(ICharacterInput* (*factory)()) { g_inputFactory = factory; }

// Builds the script side in a fixed order: a fresh table u, a new instance with its slots, the
// motion's script files run into u, Init called with data, and last the callbacks. It may run
// again for the same character, since the table, the instance and the mesh controller array are
// all replaced.
void Character::AttachScript(const Sqrat::Object& data) {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  if (!vm) return;
  u = Sqrat::Table(vm);
  // The old instance is detached while it can still be reached, before the next line replaces it.
  DetachScriptInstance(instance);
  // The instance wraps this existing object; script does not construct a character of its own.
  instance = Sqrat::Object(this, vm);
  instance.RawSetValue("u", u);
  // Views of the character's own key data (they do not own it).
  instance.RawSetValue("flag", Sqrat::Object(&flag, vm));
  instance.RawSetValue("val", Sqrat::Object(&val, vm));
  instance.RawSetValue("str", Sqrat::Object(&str, vm));
  // A new empty array on every attach, so controllers listed by an earlier script do not carry
  // over.
  meshCtrl = Sqrat::Array(vm, 0);
  instance.RawSetValue("meshCtrl", meshCtrl);
  if (motionData && g_scriptRunner)
    for (const std::string& file : motionData->scriptFiles) g_scriptRunner(file, u);

  bool initialised = false;
  // Looked up only after the files have run, since they are what fills u. A missing Init, or a
  // slot that is not a function, counts as a failure just like a call that raises an error.
  const Sqrat::Object init = u.GetSlot("Init");
  if (init.GetType() == OT_CLOSURE || init.GetType() == OT_NATIVECLOSURE) {
    // sq_call removes the arguments but leaves the closure on the stack, so the saved top is
    // restored after success and failure alike.
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, init.GetObject());
    sq_pushobject(vm, instance.GetObject());
    sq_pushobject(vm, data.GetObject());
    // Lives to the end of this block, so it spans both the call and the report of a failure.
    WorldScriptCall call;
    // The two parameters are the instance, which becomes "this" inside Init, and data. No return
    // value is kept, so success means only that no error was raised.
    initialised = SQ_SUCCEEDED(sq_call(vm, 2, SQFalse, SQTrue));
    if (!initialised) Sqrat::ReportFailedCall(vm, init.GetObject());
    sq_settop(vm, top);
  }
  // A failure is shown but does not stop the attach: the callbacks below are still assigned.
  if (!initialised) platform::MessageBox(motionPath, "Error-Init()");
  // These are looked up after Init has run, so Init can still define or replace the functions in
  // u. A function put into u later is not picked up here.
  updateCallback.Assign(instance, u.GetSlot("Update"));
  beginTakeCallback.Assign(instance, u.GetSlot("BeginTake"));
  endTakeCallback.Assign(instance, u.GetSlot("EndTake"));
  beginKeyFrameCallback.Assign(instance, u.GetSlot("BeginKeyFrame"));
}

// Makes the input at most once; a second call keeps the existing one. If the factory returns null,
// the character stays without input and the script slot is left as it was.
void Character::ActivateInput() {
  if (input || !g_inputFactory) return;
  input.reset(g_inputFactory());
  if (!input) return;
  inputObject = input->ScriptObject();
  // The slot can be filled only when AttachScript has already made the instance.
  if (!instance.IsNull()) instance.RawSetValue("input", inputObject);
}

// Creates the path list and the navigation position once, then locates the character. Calling it
// again keeps the path list and only refreshes the position.
void Character::ActivatePass() {
  if (!pathList) pathList = std::make_unique<PathList>();
  if (!navHit) navHit = std::make_unique<NavHit>();
  LocateOnNavigation();
}

// Does nothing until ActivatePass has run or while there is no navigation. The lookup runs along
// the character's own up direction, whereas FindPass looks up its goal along world z.
void Character::LocateOnNavigation() {
  if (pathList && navigation && navHit) navigation->Locate(*navHit, vPos, Up());
}

// The vector is stored as given, without normalising; null leaves the old direction.
void Character::ScriptSetForward(SqVector3* forward) {
  if (forward) xForward = forward->x, yForward = forward->y, zForward = forward->z;
}

// A missing character gives 0, the same answer as one standing on the same point, so callers that
// care must check for null themselves.
float Character::GetDistanceCharacter(Character* other) const {
  if (!other) return 0;
  const D3DXVECTOR3 d = other->vPos - vPos;
  return D3DXVec3Length(&d);
}

float Character::GetDistanceVector3(SqVector3* point) const {
  return point ? GetDistancePoint(point->x, point->y, point->z) : 0;
}

float Character::GetDistancePoint(float x, float y, float z) const {
  const D3DXVECTOR3 d(x - vPos.x, y - vPos.y, z - vPos.z);
  return D3DXVec3Length(&d);
}

// Tests the single point vPos, not the body's volume. Squares are compared to save the root, and
// the surface counts as a hit: an offset of (3, 4, 0) with r 5 gives 25 <= 25.
bool Character::IsHitSphere(float x, float y, float z, float r) const {
  const D3DXVECTOR3 d(vPos.x - x, vPos.y - y, vPos.z - z);
  return D3DXVec3LengthSq(&d) <= r * r;
}

// Tests vPos against a cube of edge length size, centred on the point and turned about z. Instead
// of turning the cube, the offset is turned back by the angle and compared with half the edge.
// With size 10 and offset (6, 0, 0), angle 0 misses as 6 > 5, while angle 45 gives about 4.24 and
// -4.24 and hits.
bool Character::IsHitBox(float x, float y, float z, float size, float angleDegrees) const {
  const float a = -angleDegrees * kRadians;
  const float dx = vPos.x - x, dy = vPos.y - y, dz = vPos.z - z;
  const float rx = dx * std::cos(a) - dy * std::sin(a);
  const float ry = dx * std::sin(a) + dy * std::cos(a);
  const float half = size / 2;
  return std::fabs(rx) <= half && std::fabs(ry) <= half && std::fabs(dz) <= half;
}

void Character::ScriptGetAttackCollision(int32_t volumeIndex, int32_t axis, SqVector3* outPosition,
                                         SqVector3* outDirection) {
  AttackCollision(currentKey, volumeIndex, axis, bodyTakes, worldMatrix, outPosition, outDirection);
}

// The result goes through a local vector because script uses its own vector type. With either
// pointer null, out is left untouched.
void Character::ScriptGetTargetLocalDirection(SqVector3* target, SqVector3* out) {
  if (!target || !out) return;
  D3DXVECTOR3 d;
  GetTargetLocalDirection(D3DXVECTOR3(target->x, target->y, target->z), &d);
  out->x = d.x, out->y = d.y, out->z = d.z;
}

void Character::ScriptWarp(SqVector3* position) {
  if (position) Warp(D3DXVECTOR3(position->x, position->y, position->z));
}

// Writes the field only, whereas ScriptWarp goes through Warp. Null is ignored here and in the two
// setters below.
void Character::SetVPos(SqVector3* v) {
  if (v) vPos = D3DXVECTOR3(v->x, v->y, v->z);
}
void Character::SetVVel(SqVector3* v) {
  if (v) vVel = D3DXVECTOR3(v->x, v->y, v->z);
}
void Character::SetVDir(SqVector3* v) {
  if (v) vDir = D3DXVECTOR3(v->x, v->y, v->z);
}

namespace {

// Both node offsets switch the node to the scripted samplers.
void UseScriptedSampler(CTakeControllerNode* node) {
  // The choice follows hasKeys, so a node without keys gets the static variant. The switch is one
  // way here: setting an offset back to zero does not restore the former sampler.
  node->sampler = node->hasKeys ? &CTakeControllerNode::SampleKeyedScripted : &CTakeControllerNode::SampleStaticScripted;
}

}  // namespace

// Angles are in degrees: a turns about z, b about y and c about x, applied in the order a, c, b.
// Each call replaces the former offset instead of adding to it, and an unknown node name is
// ignored.
void Character::SetNodeRotation(const std::string& node, float a, float b, float c) {
  CTakeControllerNode* n = bodyTakes.FindNodeByName(node.c_str());
  if (!n) return;
  UseScriptedSampler(n);
  D3DXQuaternionRotationYawPitchRoll(&n->rotationOffset, b * kRadians, c * kRadians, a * kRadians);
}

// Replaces the translation offset and leaves the rotation offset as it is, so the two can be set
// in either order.
void Character::SetNodeTranslation(const std::string& node, float x, float y, float z) {
  CTakeControllerNode* n = bodyTakes.FindNodeByName(node.c_str());
  if (!n) return;
  UseScriptedSampler(n);
  n->translationOffset = D3DXVECTOR3(x, y, z);
}

// Searches the body mesh, not the takes that the offset setters use. The cast gives null both for
// an unknown name and for a node of another kind, and either is ignored.
void Character::SetNodeVisible(const std::string& node, bool visible) {
  auto* n = dynamic_cast<CMeshControllerNodeEx*>(bodyMesh.FindNodeByName(node.c_str()));
  if (!n) return;
  const CMesh* mesh = n->SourceMesh();
  // A node whose mesh is absent or not renderable stays hidden even when script asks to show it.
  n->Show(visible && mesh && mesh->renderable);
}

// Must run before the first AttachScript, which wraps the character and its flag, val and str
// objects as instances of the classes registered here. The quoted names are what scripts use, so a
// C++ member can be renamed freely but its string cannot.
void BindCharacter() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  Sqrat::RootTable root(vm);
  // "HitResultInfo" is the value class both worlds hand their hits in; it is registered with
  // the value classes, before either world binds.

  Sqrat::Class<CharacterFlag> flag(vm);
  flag.Var("isAir", &CharacterFlag::isAir)
      .Var("enableCancel", &CharacterFlag::enableCancel)
      .Var("enableMove", &CharacterFlag::enableMove)
      .Var("counter", &CharacterFlag::counter)
      .Var("enableGuard", &CharacterFlag::enableGuard)
      .Var("isDownOver", &CharacterFlag::isDownOver)
      .Var("isDownFace", &CharacterFlag::isDownFace)
      .Var("invin", &CharacterFlag::invin)
      .Var("parallel", &CharacterFlag::parallel)
      .Var("targetAtk", &CharacterFlag::targetAtk);
  root.Bind("CharacterFlag", flag);

  Sqrat::Class<CharacterValue> value(vm);
  value.Var("atk", &CharacterValue::atk)
      .Var("atkRank", &CharacterValue::atkRank)
      .Var("staminaUse", &CharacterValue::staminaUse)
      .Var("fatigueUse", &CharacterValue::fatigueUse)
      .Var("shokRate", &CharacterValue::shokRate)
      .Var("downRate", &CharacterValue::downRate)
      .Var("cutInRate", &CharacterValue::cutInRate)
      .Var("deplete", &CharacterValue::deplete)
      .Var("se", &CharacterValue::se)
      .Var("effect", &CharacterValue::effect)
      .Var("volume", &CharacterValue::volume)
      .Var("stateGround", &CharacterValue::stateGround)
      .Var("stateAir", &CharacterValue::stateAir);
  root.Bind("CharacterValue", value);

  Sqrat::Class<CharacterString> string(vm);
  string.Var("funcName", &CharacterString::funcName);
  root.Bind("CharacterString", string);

  // Script cannot construct a Character; it receives the instances that AttachScript makes.
  Sqrat::Class<Character, Sqrat::NoConstructor<Character>> character(vm);
  character.ErrorOnEmptyInstances("Character");
  // Several entries bind a Script variant under the plain name, such as Warp to ScriptWarp,
  // because those take script vectors by pointer and check them for null.
  character.Func("Release", &Character::Release)
      .Func("Activate", &Character::ScriptActivate)
      .Func("ActivateInput", &Character::ActivateInput)
      .Func("ActivatePass", &Character::ActivatePass)
      .Func("SetCollisionFilter", &Character::SetCollisionFilter)
      .Func("SetForward", &Character::ScriptSetForward)
      .Func("SetMoveType", &Character::SetMoveType)
      .Func("SetForce", &Character::SetForce)
      .Func("GetDistanceCharacter", &Character::GetDistanceCharacter)
      .Func("GetDistanceVector3", &Character::GetDistanceVector3)
      .Func("GetDistancePoint", &Character::GetDistancePoint)
      .Func("IsHitSphere", &Character::IsHitSphere)
      .Func("IsHitBox", &Character::IsHitBox)
      .Func("GetAttackCollision", &Character::ScriptGetAttackCollision)
      .Func("GetRelativeDirection", &Character::GetRelativeDirection)
      .Func("GetTargetLocalDirection", &Character::ScriptGetTargetLocalDirection)
      .Func("InitMotion", &Character::InitMotion)
      .Func("SetMotion", &Character::SetMotion)
      .Func("SetTake", &Character::SetTake)
      .Func("SetNodeRotation", &Character::SetNodeRotation)
      .Func("SetNodeTranslation", &Character::SetNodeTranslation)
      .Func("SetNodeVisible", &Character::SetNodeVisible)
      .Func("Warp", &Character::ScriptWarp)
      .Func("Jump", &Character::Jump)
      .Func("FindPass", &Character::FindPass)
      .Func("SearchBySight", &Character::SearchBySight)
      .Func("SearchBySound", &Character::SearchBySound)
      .Func("SearchItem", &Character::SearchItem)
      .Func("SearchVehicle", &Character::SearchVehicle)
      .Func("HoldItem", &Character::HoldItem)
      .Func("ReleaseItem", &Character::ReleaseItem)
      .Func("GetOnVehicle", &Character::GetOnVehicle)
      .Func("HoldCharacter", &Character::ScriptHoldCharacter)
      .Func("ReleaseCharacter", &Character::ReleaseCharacter)
      .Func("HoldHand", &Character::HoldHand)
      .Func("ReleaseHand", &Character::ReleaseHand)
      .Func("IsHoldHand", &Character::IsHoldHand)
      .Func("CreateVoice", &Character::CreateVoice)
      .Func("PlayVoice", &Character::PlayVoice)
      .Func("PlayVoice3D", &Character::PlayVoice3D)
      .Func("CreatePartsController", &Character::CreatePartsController);
  // A Var gives script direct access to the field, with no check on what is written. A Prop goes
  // through its accessors, which lets vPos, vVel and vDir ignore a null vector.
  character.Var("isActive", &Character::isActive)
      .Var("isVisible", &Character::isVisible)
      .Var("name", &Character::name)
      .Var("group", &Character::group)
      .Var("moveType", &Character::moveType)
      .Var("collisionSize", &Character::collisionSize)
      .Var("mass", &Character::mass)
      .Prop("x", &Character::GetX, &Character::SetX)
      .Prop("y", &Character::GetY, &Character::SetY)
      .Prop("z", &Character::GetZ, &Character::SetZ)
      .Prop("vPos", &Character::GetVPos, &Character::SetVPos)
      .Prop("vx", &Character::GetVx, &Character::SetVx)
      .Prop("vy", &Character::GetVy, &Character::SetVy)
      .Prop("vz", &Character::GetVz, &Character::SetVz)
      .Prop("vVel", &Character::GetVVel, &Character::SetVVel)
      .Prop("dx", &Character::GetDx, &Character::SetDx)
      .Prop("dy", &Character::GetDy, &Character::SetDy)
      .Prop("dz", &Character::GetDz, &Character::SetDz)
      .Prop("vDir", &Character::GetVDir, &Character::SetVDir)
      .Var("xPass", &Character::xPass)
      .Var("yPass", &Character::yPass)
      .Var("zPass", &Character::zPass)
      .Var("distPass", &Character::distPass)
      .Var("xUp", &Character::xUp)
      .Var("yUp", &Character::yUp)
      .Var("zUp", &Character::zUp)
      .Var("xForward", &Character::xForward)
      .Var("yForward", &Character::yForward)
      .Var("zForward", &Character::zForward)
      .Var("motion", &Character::motion)
      .Var("take", &Character::take)
      .Var("frame", &Character::frame)
      .Var("keyFrame", &Character::keyFrame)
      .Var("frameTime", &Character::frameTime)
      .Var("enableRotationFromMotion", &Character::enableRotationFromMotion)
      .Var("motionNext", &Character::motionNext)
      .Var("takeNext", &Character::takeNext)
      .Var("direction", &Character::direction)
      .Var("directionFace", &Character::directionFace)
      .Var("angle", &Character::angle)
      .Var("height", &Character::height)
      .Var("isFitGround", &Character::isFitGround)
      .Var("groundState", &Character::groundState)
      .Var("groundPitch", &Character::groundPitch)
      .Var("bumpType", &Character::bumpType)
      .Var("bumpHeight", &Character::bumpHeight)
      .Var("bumpDirection", &Character::bumpDirection)
      .Var("volume", &Character::volume)
      .Var("sightRatio", &Character::sightRatio)
      .Var("volumeRatio", &Character::volumeRatio)
      .Var("meshName", &Character::meshName)
      .Var("meshIndexBody", &Character::meshIndexBody)
      .Var("meshIndexHead", &Character::meshIndexHead)
      .Var("takeIndexBody", &Character::takeIndexBody)
      .Var("takeIndexHead", &Character::takeIndexHead)
      .Var("useMeshCollision", &Character::useMeshCollision);
  // A Squirrel instance cannot gain slots its class lacks, so each one that C++ later fills with
  // RawSetValue is declared here as null. This has to happen before the first instance exists,
  // since that locks the class.
  for (const char* member : {"flag", "val", "str", "u", "refFrom", "refTo", "meshCtrl", "input"})
    Sqrat::Object::RawSetNull(character, member);
  root.Bind("Character", character);
  BindCharacterPartsController();
}
