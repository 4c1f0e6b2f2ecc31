#pragma once
// A Character of the 3D world: a skinned figure (body mesh, optional head mesh, each with its
// take controller) described by a motion data file, moving as a kinematic walker or a rigid
// body, driven by its own script table and callbacks. Owned by the world's CharacterManager.
// This header and its motion half (character_motion.h) say everything a character holds; its
// work is split over character.cpp (life, frame and drawing), character_physics.cpp,
// character_script.cpp and character_queries.cpp.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include "mesh/mesh_controller_ex.h"
#include "mesh/motion_data.h"
#include "mesh/take_controller.h"
#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"
#include "binding/value_types.h"
#include "world3d/bone_chain.h"
#include "world3d/character_motion.h"
#include "world3d/character_voice.h"
#include "world3d/collision_node.h"
#include "world3d/navigation_mesh.h"
#include "world3d/render_object_manager.h"

class btKinematicCharacterControllerEx;
class CharacterManager;
class Vehicle;

// A character's own input object, made by the script host (which owns the Input class): the
// character updates it every frame and hands its script object to the character's instance.
class ICharacterInput {
 public:
  virtual ~ICharacterInput() = default;
  virtual void Update() = 0;
  virtual Sqrat::Object ScriptObject() = 0;
};
// Installed by the script host; without it ActivateInput does nothing.
void SetCharacterInputFactory(ICharacterInput* (*factory)());

class Character : public CRenderObjectBase, public CharacterMotion {
 public:
  Character();
  ~Character() override;

  // The creation sequence; false leaves the character for the manager to release.
  bool Create(const char* name, const char* motionPath, CollisionNode* collisionRoot, NavigationMesh* navigation,
              const platform::D3DXVECTOR3* position, const Sqrat::Object& data);
  bool LoadMesh(int32_t part, int32_t index, CMeshControllerEx& controller);
  bool LoadTakes(CMeshControllerEx& controller, CTakeController& takes, int32_t part, int32_t index);
  void InitPose();

  void Update() override;
  void OnRelease() override;
  void UpdateTransform() override;
  // The head's take tree evaluated on the body's head bone, where it is drawn.
  void PlaceHead() override;
  void Render() override;
  platform::D3DXVECTOR3* GetPosition() override { return &vPos; }
  // After the physics step: position, world matrix, up vector and ground state.
  void SyncFromPhysics();
  // A held character stands on its holder's node.
  void FollowHolder();
  void Release() { CRenderObjectBase::isActive = false; }

  // Physics (character_physics.cpp).
  void BuildShape();
  void SetMoveType(int32_t type);
  void SetCollisionFilter(int32_t group, int32_t mask);
  void SetInWorld(bool in);
  void ReleasePhysics();
  void UpdateCollisionState();
  void SetForce(float fx, float fy, float fz, float px, float py, float pz);
  void Jump(float speed);
  void Warp(const platform::D3DXVECTOR3& position);
  void Activate(bool active);
  // The ghost's place for a foot position.
  btVector3 GhostOrigin(const platform::D3DXVECTOR3& foot) const;
  // How far the shape's centre sits above the feet, along the up vector.
  float CentreHeight() const { return shapeHeight / 2 + radius; }
  btDiscreteDynamicsWorld* DynamicsWorld() const;
  // The dynamics world's downward gravity (1960 without one), as the walker takes it.
  float GravityDown() const;

  // The rigid body's orientation (move type 3).
  bool GetBodyRotation(platform::D3DXQUATERNION* out) override;
  platform::D3DXVECTOR3 Up() const { return platform::D3DXVECTOR3(xUp, yUp, zUp); }
  void SetUpVector(const platform::D3DXVECTOR3& up) { xUp = up.x, yUp = up.y, zUp = up.z; }
  platform::D3DXVECTOR3 Forward() const { return platform::D3DXVECTOR3(xForward, yForward, zForward); }

  // Script face (character_script.cpp).
  void AttachScript(const Sqrat::Object& data);
  void ActivateInput();
  void ActivatePass();
  void SetNodeRotation(const std::string& node, float a, float b, float c);
  void SetNodeTranslation(const std::string& node, float x, float y, float z);
  void SetNodeVisible(const std::string& node, bool visible);

  // Script methods that only read or forward (character_script.cpp).
  void ScriptActivate(bool active) { Activate(active); }
  void ScriptSetForward(NamespaceGlobal::SqVector3* forward);
  float GetDistanceCharacter(Character* other) const;
  float GetDistanceVector3(NamespaceGlobal::SqVector3* point) const;
  float GetDistancePoint(float x, float y, float z) const;
  bool IsHitSphere(float x, float y, float z, float r) const;
  bool IsHitBox(float x, float y, float z, float size, float angleDegrees) const;
  void ScriptGetAttackCollision(int32_t volume, int32_t axis, NamespaceGlobal::SqVector3* outPosition,
                                NamespaceGlobal::SqVector3* outDirection);
  float GetRelativeDirection(float from, float to) const;
  void ScriptGetTargetLocalDirection(NamespaceGlobal::SqVector3* target, NamespaceGlobal::SqVector3* out);
  void ScriptWarp(NamespaceGlobal::SqVector3* position);
  void ScriptHoldCharacter(Character* other, const std::string& node) { HoldCharacter(other, node); }
  Sqrat::Object SearchItem(float range);
  Sqrat::Object SearchVehicle(float range);
  void HoldItem(Sqrat::Object item, const std::string& node);
  void ReleaseItem(Sqrat::Object item);
  bool GetOnVehicle(Vehicle* vehicle);
#define KN_CHARACTER_COMPONENT(vector, Name, axis) \
  float Get##Name() const { return vector.axis; } \
  void Set##Name(float value) { vector.axis = value; }
  KN_CHARACTER_COMPONENT(vPos, X, x) KN_CHARACTER_COMPONENT(vPos, Y, y) KN_CHARACTER_COMPONENT(vPos, Z, z)
  KN_CHARACTER_COMPONENT(vVel, Vx, x) KN_CHARACTER_COMPONENT(vVel, Vy, y) KN_CHARACTER_COMPONENT(vVel, Vz, z)
  KN_CHARACTER_COMPONENT(vDir, Dx, x) KN_CHARACTER_COMPONENT(vDir, Dy, y) KN_CHARACTER_COMPONENT(vDir, Dz, z)
#undef KN_CHARACTER_COMPONENT
  NamespaceGlobal::SqVector3 GetVPos() const { return {vPos.x, vPos.y, vPos.z}; }
  void SetVPos(NamespaceGlobal::SqVector3* v);
  NamespaceGlobal::SqVector3 GetVVel() const { return {vVel.x, vVel.y, vVel.z}; }
  void SetVVel(NamespaceGlobal::SqVector3* v);
  NamespaceGlobal::SqVector3 GetVDir() const { return {vDir.x, vDir.y, vDir.z}; }
  void SetVDir(NamespaceGlobal::SqVector3* v);

  // Queries and actions (character_queries.cpp).
  bool FindPass(float x, float y, float z, int32_t maxDistance);
  Sqrat::Object SearchBySight(float range, float halfAngle, float yaw, float pitch, int32_t mask);
  Sqrat::Object SearchBySound(float range, int32_t mask);
  void GetTargetLocalDirection(const platform::D3DXVECTOR3& target, platform::D3DXVECTOR3* out) const;
  void HoldCharacter(Character* other, const std::string& node);
  void ReleaseCharacter();
  bool IsHeld() const { return !heldBy.expired(); }

  // Arms, hands, voices and parts controllers (character_limbs.cpp).
  void BuildArmChains();
  // Hand-holding targets and the automatic release, before the tree is evaluated.
  void UpdateHands();
  // Both arm chains, after the tree is evaluated.
  void SolveArms();
  void HoldHand(Character* partner);
  void ReleaseHand();
  bool IsHoldHand() const { return !handPartner.expired(); }
  void CreateVoice(const std::string& listFile);
  void PlayVoice(const std::string& key, int32_t priority);
  void PlayVoice3D(const std::string& key, int32_t priority);
  Sqrat::Object CreatePartsController(const std::string& node, Sqrat::Object update, Sqrat::Object beginTake,
                                      Sqrat::Object endTake, Sqrat::Object beginKeyFrame);
  BoneChain leftArm, rightArm;
  CharacterVoice voice;

  // Identity and script.
  CharacterManager* manager = nullptr;
  std::string name;
  bool isActive = false;
  bool isVisible = true;
  int32_t group = -1;
  Sqrat::Object u;
  Sqrat::Object meshCtrl;
  Sqrat::Object inputObject;
  std::unique_ptr<ICharacterInput> input;

  // Figure.
  CMeshControllerEx bodyMesh, headMesh;
  std::string meshName;
  int32_t meshIndexBody = 0, meshIndexHead = -1, takeIndexBody = 0, takeIndexHead = -1;
  CTakeControllerNode* headNode = nullptr;
  platform::D3DXMATRIX headMatrix;
  std::vector<platform::D3DXMATRIX> attachmentMatrices;

  // Placement and movement.
  platform::D3DXVECTOR3 vPos{0, 0, 0}, vVel{0, 0, 0}, vDir{0, 0, 0};
  float height = 0, directionFace = 0, groundPitch = 0;
  float xPass = 0, yPass = 0, zPass = 0;
  int32_t distPass = 0;
  bool isFitGround = true;
  int32_t groundState = 0;
  int32_t bumpType = 0, bumpHeight = 0;
  float bumpDirection = 0;
  float volumeRatio = 1.0f, sightRatio = 1.0f;
  std::unique_ptr<NavHit> navHit;
  std::unique_ptr<PathList> pathList;

  // Links between characters.
  std::shared_ptr<Character*> self;
  std::weak_ptr<Character*> heldBy;  // null while nobody holds this character
  CTakeControllerNode* holdNode = nullptr;
  std::weak_ptr<Character*> handPartner;
  Sqrat::Object refFrom, refTo;

  // Physics: the character's shape, walker or rigid body, and its collision filter.
  CollisionNode* collisionRoot = nullptr;
  NavigationMesh* navigation = nullptr;
  float radius = 30, shapeHeight = 100, stepHeight = 25;
  float mass = 1.0f;
  int32_t collisionSize = 0;
  bool useMeshCollision = false;
  int16_t groupArgument = -1, maskArgument = -1;
  int16_t bodyGroup = 0x80, attackGroup = 0x800;
  bool inWorld = false;
  std::unique_ptr<btConvexShape> shape;
  std::unique_ptr<btPairCachingGhostObject> ghost;
  std::unique_ptr<btKinematicCharacterControllerEx> controller;
  std::unique_ptr<btRigidBody> rigidBody;
  std::unique_ptr<btMotionState> motionState;
  float fallSpeed = 5500;
  BodyTag bodyTag;
  // Ground contacts classified for bumps by their triangle's attribute code; nothing records
  // them yet, so the bump fields stay 0.
  struct GroundContact {
    const btCollisionObject* object = nullptr;
    int32_t triangle = 0;
    int32_t code = 0;
    float distance = 0;
    btVector3 normal{0, 0, 1};
  };
  std::vector<GroundContact> groundContacts;

  // Drawing.
  int8_t detailMask = 1;
  bool isNear = false;
  // The foot position as the sound threads read it, published under the manager's name lock.
  platform::D3DXVECTOR3 publishedPosition{0, 0, 0};

 private:
  void SetDefaults();
  void UpdateMovement(const platform::D3DXVECTOR3& rootMotion);
  void ShiftRootTo(const platform::D3DXVECTOR3& position);
  // Once the path list exists, the navigation mesh cell under the feet.
  void LocateOnNavigation();
};

// Registers "HitResultInfo", "CharacterFlag", "CharacterValue", "CharacterString" and
// "Character" in the root table.
void BindCharacter();
// Runs one of a character's script files with its script table as environment; the script
// host installs it.
void SetCharacterScriptRunner(bool (*runner)(const std::string& path, const Sqrat::Object& environment));
