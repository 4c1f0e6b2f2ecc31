#pragma once
// The world's vehicles, updated every running frame.
#include "world3d/render_object_manager.h"

class Vehicle;

class VehicleManager : public TRenderObjectManager<Vehicle> {
 public:
  VehicleManager();
  ~VehicleManager() override;
};

// Instantiated once, beside the Vehicle class.
extern template class TRenderObjectManager<Vehicle>;
