#pragma once
// The world fixture over the program's device, renderer and render manager on the recording
// backend, for the world's draw steps.
#include "render/manager/render_manager.h"
#include "support/program_device.h"
#include "world3d_fixture.h"

namespace world3dtest {

// Any world fixture, run over the program's device for the whole suite.
template <class Fixture>
class OnProgramDevice : public Fixture {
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

using WorldDeviceTest = OnProgramDevice<WorldTest>;

}  // namespace world3dtest
