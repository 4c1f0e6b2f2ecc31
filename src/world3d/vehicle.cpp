#include "world3d/vehicle.h"

#include <BulletCollision/CollisionShapes/btCompoundShape.h>

#include "mesh/mesh.h"
#include "render/manager/render_manager.h"
#include "binding/sqrat_class.h"
#include "world3d/model_bodies.h"
#include "world3d/world_physics.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {

constexpr float kChassisMass = 1000;
// The wheel tuning, the engine force and the brake are given as the physics library counts
// them, in metres and newtons; the world is measured in centimetres, so its lengths and forces
// are a hundred times larger. Without the factor the suspension could carry a hundredth of the
// chassis's weight and the vehicle would sink through the ground.
constexpr float kUnitsPerMetre = 100;
// The world also pulls twice as hard as the earth the tuning was made for (1960 units/s², that
// is 19.6 m/s²): the suspension's force limit grows with it, or on uneven ground, with two
// wheels carrying the chassis, the springs would give way and the vehicle sink through.
constexpr float kGravityRatio = 2;
constexpr float kSuspensionRestLength = 0.05f;
constexpr const char* kFrontLeftWheelMesh = "前輪左";
constexpr const char* kCameraNode = "Point_camera";

btRaycastVehicle::btVehicleTuning WheelTuning() {
  btRaycastVehicle::btVehicleTuning tuning;
  tuning.m_suspensionStiffness = 40;
  tuning.m_suspensionCompression = 4;
  tuning.m_suspensionDamping = 10;
  tuning.m_maxSuspensionTravelCm = 50 * kUnitsPerMetre;
  tuning.m_frictionSlip = 1.0f;
  tuning.m_maxSuspensionForce = 6000 * kUnitsPerMetre * kGravityRatio;
  return tuning;
}

}  // namespace

btRigidBody* CreateVehicleBody(D3DXMATRIX* offset, CMeshControllerEx& meshController) {
  CMeshControllerNode* node = FirstMeshNode(meshController.root);
  if (!node) return nullptr;
  const CMesh& mesh = *node->SourceMesh();
  const D3DXVECTOR3 half = (mesh.boxMax - mesh.boxMin) * 0.5f, centre = (mesh.boxMax + mesh.boxMin) * 0.5f;
  auto* box = new btBoxShape(btVector3(half.x + 0.05f, half.y + 0.05f, half.z + 0.05f));
  D3DXMATRIX placement;
  D3DXMatrixTranslation(&placement, centre.x, centre.y, centre.z);
  placement = placement * node->worldMatrix;
  auto* compound = new btCompoundShape;
  compound->addChildShape(ToTransform(placement), box);

  btScalar masses[1] = {kChassisMass};
  btTransform principal;
  btVector3 inertia;
  compound->calculatePrincipalAxisTransform(masses, principal, inertia);
  compound->updateChildTransform(0, principal.inverse() * compound->getChildTransform(0));

  btVector3 localInertia(0, 0, 0);
  compound->calculateLocalInertia(kChassisMass, localInertia);
  auto* motionState = new btDefaultMotionState(principal);
  auto* body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(kChassisMass, motionState, compound, localInertia));
  D3DXMATRIX p = ToMatrix(principal);
  D3DXMatrixInverse(offset, nullptr, &p);
  return body;
}

Vehicle::~Vehicle() {
  DestroyPhysics();
  Sqrat::Object::DetachInstance(instance);
}

void Vehicle::DestroyPhysics() {
  if (dynamicsWorld_) {
    if (raycastVehicle) dynamicsWorld_->removeAction(raycastVehicle);
    if (chassis) dynamicsWorld_->removeRigidBody(chassis);
  }
  delete raycastVehicle;
  raycastVehicle = nullptr;
  delete raycaster;
  raycaster = nullptr;
  DestroyRigidBody(chassis);
  chassis = nullptr;
  dynamicsWorld_ = nullptr;
}

bool Vehicle::Init(int32_t recordIndex, const D3DXVECTOR3& at, const MotionData& data,
                   btDiscreteDynamicsWorld* dynamicsWorld) {
  kindIndex = recordIndex;
  if (!dynamicsWorld || recordIndex < 0 || size_t(recordIndex) >= data.motions.size()) return false;
  const int32_t meshIndex = data.motions[size_t(recordIndex)]->motionValue0;
  if (meshIndex < 0 || size_t(meshIndex) >= data.meshList.size()) return false;
  if (!meshController.LoadEx(data.meshList[size_t(meshIndex)].fileName.c_str(), nullptr, nullptr, nullptr, true))
    return false;
  D3DXMatrixIdentity(&meshController.worldMatrix);
  meshController.UpdateWorldMatrix();

  // Every wheel needs its mounting point and the front left wheel's mesh its size; without
  // them the vehicle could not stand on anything.
  CMeshControllerNode* wheelMesh = meshController.FindNodeByName(kFrontLeftWheelMesh);
  if (!wheelMesh || !wheelMesh->SourceMesh()) return false;
  CMeshControllerNode* wheelNodes[4];
  for (int i = 0; i < 4; ++i)
    if (!(wheelNodes[i] = meshController.FindNodeByName(kWheelNodes[i]))) return false;

  chassis = CreateVehicleBody(&offsetMatrix, meshController);
  if (!chassis) return false;
  dynamicsWorld_ = dynamicsWorld;
  // Entered with its own group and mask: entered with the default ones and filtered after, it
  // would keep the pairs the default filter made on entry (the terrain's whole box always
  // overlaps it) and collide with the ground it should only find through its wheels.
  dynamicsWorld->addRigidBody(chassis, 0x02, 0x03);
  chassis->setFriction(1.0f);
  tag.kind = kTagVehicle;
  tag.owner = this;
  chassis->setUserPointer(&tag);

  D3DXMATRIX centreOfMass;
  D3DXMatrixInverse(&centreOfMass, nullptr, &offsetMatrix);
  const D3DXVECTOR3 c = TranslationOf(centreOfMass);

  btRaycastVehicle::btVehicleTuning tuning = WheelTuning();
  raycaster = new btDefaultVehicleRaycaster(dynamicsWorld);
  raycastVehicle = new btRaycastVehicle(tuning, chassis, raycaster);
  chassis->setActivationState(DISABLE_DEACTIVATION);
  dynamicsWorld->addAction(raycastVehicle);
  raycastVehicle->setCoordinateSystem(0, 2, 1);

  const CMesh& wheel = *wheelMesh->SourceMesh();
  const float radius = (wheel.boxMax.y - wheel.boxMin.y) * 0.5f;
  for (int i = 0; i < 4; ++i) {
    const D3DXVECTOR3 p = TranslationOf(wheelNodes[i]->worldMatrix);
    const btVector3 connection(p.x - c.x, p.y - c.y, p.z + kSuspensionRestLength - c.z);
    raycastVehicle->addWheel(connection, btVector3(0, 0, -1), btVector3(0, -1, 0), kSuspensionRestLength, radius,
                             tuning, i < 2);
  }
  raycastVehicle->resetSuspension();

  if (CMeshControllerNode* camera = meshController.FindNodeByName(kCameraNode))
    cameraMatrix = camera->worldMatrix;
  else
    D3DXMatrixIdentity(&cameraMatrix);

  D3DXMatrixTranslation(&worldMatrix, at.x, at.y, at.z);
  chassis->setWorldTransform(ToTransform(centreOfMass * worldMatrix));
  chassis->getMotionState()->setWorldTransform(chassis->getWorldTransform());
  UpdateTransform();

  instance = Sqrat::Object(this, Sqrat::DefaultVM);
  engineForce = 0, steering = 0, brake = 100;
  return true;
}

void Vehicle::Update() {
  if (!raycastVehicle) return;
  for (int i : {2, 3}) {
    raycastVehicle->applyEngineForce(engineForce * kUnitsPerMetre, i);
    raycastVehicle->setBrake(brake * kUnitsPerMetre, i);
  }
  for (int i : {0, 1}) raycastVehicle->setSteeringValue(steering, i);
}

void Vehicle::UpdateTransform() {
  if (!raycastVehicle) return;
  worldMatrix = offsetMatrix * ToMatrix(raycastVehicle->getChassisWorldTransform());
  position = TranslationOf(worldMatrix);
  const D3DXMATRIX camera = cameraMatrix * worldMatrix;
  cameraPoint = TranslationOf(camera);
}

void Vehicle::Render() {
  renderMatrix = worldMatrix;
  if (CMeshControllerNodeEx* root = meshController.RootEx()) root->UpdateWorldMatrix(renderMatrix);
  if (RenderNode* node = meshController.RenderTree()) RenderManager::Instance().AddMeshNode(node, 0, 0, 0);
}

void Vehicle::OnRelease() {
  DestroyPhysics();
  // A script that kept the instance gets an error on using it, not the next vehicle made.
  Sqrat::Object::DetachInstance(instance);
}

float Vehicle::GetSpeed() const {
  if (!chassis) return 0;
  // The wheels roll along the mesh's +x: their axles lie along y.
  const btVector3 forward(worldMatrix._11, worldMatrix._12, worldMatrix._13);
  return chassis->getLinearVelocity().dot(forward.length2() > 0 ? forward.normalized() : forward);
}

void BindVehicle() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  Sqrat::Class<Vehicle, Sqrat::NoConstructor<Vehicle>> vehicle(vm);
  // Scripts only release a vehicle: it stands braked where it was made unless pushed.
  vehicle.Func("Release", &Vehicle::Release).ErrorOnEmptyInstances("Vehicle");
  Sqrat::RootTable(vm).Bind("Vehicle", vehicle);
}
