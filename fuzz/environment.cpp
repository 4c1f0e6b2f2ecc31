// Environment parameter files: two rows' blocks read from their files, blended over a row's
// span, and the frame's environment step (luminance adaptation, blur weights, scattering
// values, the sun's direction) run on each blend.
#include <cmath>

#include "fuzz_support.h"
#include "render/manager/environment_parameter.h"
#include "render/manager/render_manager.h"
#include "support/program_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::GameFolder::Instance();
    return testsupport::StartProgramDevice(true) != nullptr && RenderManager::Instance().Initialize();
  }();
  if (!ready) return 0;
  const fuzzsupport::TwoParts parts = fuzzsupport::SplitInput(data, size);
  RenderManager& manager = RenderManager::Instance();
  EnvironmentState& e = manager.environment;
  e.from = e.to = EnvironmentParameter{};
  LoadEnvironmentParameter(fuzzsupport::WriteInput("data/world/env_a.csv", parts.first, parts.firstSize).c_str(), &e.from);
  LoadEnvironmentParameter(fuzzsupport::WriteInput("data/world/env_b.csv", parts.second, parts.secondSize).c_str(), &e.to);
  e.current = e.from;
  e.luminanceAdjust = e.lightmapAdjust = 0;
  for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
    manager.BlendEnvironmentParameters(t);
    for (float m : {0.0f, 0.5f, 1.0f}) {
      e.measuredLuminance = m;
      manager.UpdateEnvironmentEffects();
    }
    manager.UpdateSunDirection();
  }
  return 0;
}
