#pragma once
// The world fixture over the program's device, renderer and render manager on the recording
// backend, for the world's draw steps.
#include "render/manager/render_manager.h"
#include "support/program_device.h"
#include "world3d_fixture.h"

namespace world3dtest {

class WorldDeviceTest : public WorldTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(testsupport::StartProgramDevice(true), nullptr);
    ASSERT_TRUE(RenderManager::Instance().Initialize());
  }
  static void TearDownTestSuite() {
    RenderManager::Instance().Finalize();
    testsupport::StopProgramDevice(true);
  }
};

}  // namespace world3dtest
