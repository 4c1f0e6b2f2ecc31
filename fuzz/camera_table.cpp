// The camera settings table: the camera built from its rows, then every mode entered, reset,
// stepped and its matrices made, as the 3D world does each frame.
#include "fuzz_support.h"
#include "world3d/camera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::GameFolder::Instance();
    SetCameraHost(CameraHost{});
    return true;
  }();
  (void)ready;
  Camera camera;
  camera.Init(fuzzsupport::WriteInput("data/world/camera.csv", data, size), nullptr);
  camera.targetPosition = platform::D3DXVECTOR3(100, 200, 0);
  for (int32_t mode : {0, 1, 2, 3, 0}) {
    camera.SetMode(mode);
    camera.Reset(30.0f, 10.0f);
    for (int step = 0; step < 4; ++step) {
      camera.Update();
      camera.UpdateMatrices();
      camera.UpdateDrawMatrices();
    }
  }
  return 0;
}
