#pragma once
// The world's vehicles, updated every running frame, and their kinds: the motion records of
// one fixed file, the first record of a kind id winning.
#include <cstdint>
#include <map>
#include <memory>

#include "mesh/motion_data.h"
#include "platform/gfx/d3dx9math.h"
#include "world3d/render_object_manager.h"

class Vehicle;
struct WorldPhysics;

class VehicleManager : public TRenderObjectManager<Vehicle> {
 public:
  VehicleManager();
  ~VehicleManager() override;

  static constexpr const char* kDataFile = "data/vehicle/motion/vehicle.dat";

  // The kinds of the fixed vehicle file (or of fileName); false when it does not load.
  bool Load(const char* fileName = kDataFile);
  using TObjectManagerBase<Vehicle>::Create;
  // A new vehicle of the kind at position, or null for an unknown kind or a failed Init.
  Vehicle* Create(int32_t kind, const platform::D3DXVECTOR3& position);
  // OnRelease of every vehicle, both lists emptied, the kinds forgotten.
  void ReleaseAll() override;

  // The world's physics, whose dynamics world the vehicles join.
  WorldPhysics* physics = nullptr;
  std::unique_ptr<MotionData> motionData;
  std::map<int32_t, int32_t> kinds;  // kind id → motion record index
};

// Instantiated once, beside the Vehicle class.
extern template class TRenderObjectManager<Vehicle>;
