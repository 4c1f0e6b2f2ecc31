/*
 * Turns a motion data file into a table of vehicle kinds and makes vehicles from it. Load has to
 * succeed before Create can find a kind, and ReleaseAll forgets the table again.
 */
#include "world3d/vehicle_manager.h"

#include "world3d/vehicle.h"
#include "world3d/world_physics.h"

template class TRenderObjectManager<Vehicle>;

VehicleManager::VehicleManager() = default;
VehicleManager::~VehicleManager() = default;

bool VehicleManager::Load(const char* fileName) {
  kinds.clear();
  motionData = std::make_unique<MotionData>();
  if (!motionData->LoadFile(fileName)) {
    motionData.reset();
    return false;
  }
  // emplace keeps an existing key: with id 7 at records 2 and 5, kind 7 stays on record 2.
  for (size_t i = 0; i < motionData->motions.size(); ++i) kinds.emplace(motionData->motions[i]->id, int32_t(i));
  return true;
}

Vehicle* VehicleManager::Create(int32_t kind, const platform::D3DXVECTOR3& position) {
  auto found = kinds.find(kind);
  if (found == kinds.end() || !motionData) return nullptr;
  Vehicle* vehicle = TObjectManagerBase<Vehicle>::Create();
  if (!vehicle->Init(found->second, position, *motionData, physics ? physics->world.get() : nullptr)) {
    RemoveObject(vehicle, UpdateList());
    return nullptr;
  }
  AddToRenderList(vehicle);
  return vehicle;
}

void VehicleManager::ReleaseAll() {
  TRenderObjectManager<Vehicle>::ReleaseAll();
  motionData.reset();
  kinds.clear();
}
