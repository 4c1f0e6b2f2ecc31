#include "world3d/vehicle_manager.h"

#include "world3d/vehicle.h"

template class TRenderObjectManager<Vehicle>;

VehicleManager::VehicleManager() = default;
VehicleManager::~VehicleManager() = default;
