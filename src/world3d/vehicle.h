#pragma once
// Vehicles: a mesh on a chassis rigid body carried by four ray-cast wheels. The kinds come
// from one fixed motion data file; a kind's mesh names the wheel mounting points, the front
// left wheel (whose height gives every wheel's radius) and the camera point of a rider.
#include <cstdint>
#include <memory>

#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#include <btBulletDynamicsCommon.h>

#include "mesh/mesh_controller_ex.h"
#include "mesh/motion_data.h"
#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"
#include "world3d/collision_node.h"
#include "world3d/render_object_manager.h"

// The chassis body of a vehicle mesh: a compound of one box over the bounds of the mesh's
// first geometry node, mass 1000, placed at its principal axes; offset maps the chassis
// transform back to the mesh (mesh world = offset × chassis). Null when the mesh has no
// geometry node.
btRigidBody* CreateVehicleBody(platform::D3DXMATRIX* offset, CMeshControllerEx& meshController);

class Vehicle : public CRenderObjectBase {
 public:
  static constexpr const char* kWheelNodes[4] = {"Point_wheel_FL", "Point_wheel_FR", "Point_wheel_BL",
                                                 "Point_wheel_BR"};

  Vehicle() = default;
  ~Vehicle() override;

  // Loads the kind's mesh and builds chassis, raycaster and wheels in the dynamics world at
  // position; false when the mesh does not load or lacks a wheel node.
  bool Init(int32_t recordIndex, const platform::D3DXVECTOR3& position, const MotionData& data,
            btDiscreteDynamicsWorld* dynamicsWorld);
  // Engine force and brake on the rear wheels, steering on the front ones.
  void Update() override;
  void OnRelease() override;
  void UpdateTransform() override;
  void Render() override;

  // Script method: the vehicle leaves the world at the next update.
  void Release() { isActive = false; }
  // Speed along the direction the wheels roll (the mesh's +x), units per second.
  float GetSpeed() const;

  int32_t kindIndex = -1;
  platform::D3DXMATRIX worldMatrix, offsetMatrix, renderMatrix, cameraMatrix;
  platform::D3DXVECTOR3 position{0, 0, 0};
  platform::D3DXVECTOR3 cameraPoint{0, 0, 0};
  CMeshControllerEx meshController;
  btRigidBody* chassis = nullptr;
  BodyTag tag;
  btDefaultVehicleRaycaster* raycaster = nullptr;
  btRaycastVehicle* raycastVehicle = nullptr;
  // Applied to the wheels every frame; they keep their start values (nothing in the running
  // game drives a vehicle), so it stands braked unless other bodies push it.
  float engineForce = 0;
  float steering = 0;
  float brake = 100;
  Sqrat::Object instance;

 private:
  void DestroyPhysics();
  btDiscreteDynamicsWorld* dynamicsWorld_ = nullptr;
};

// Registers "Vehicle" in the root table.
void BindVehicle();
