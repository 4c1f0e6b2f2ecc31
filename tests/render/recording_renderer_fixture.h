/*
 * Adds a texture manager and a renderer built on it to the recording device, for tests that check
 * the calls they cause themselves.
 */
#pragma once
// A texture manager and an initialised renderer over the recording device, calls cleared.
#include <memory>

#include "recording_fixture.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

namespace rendertest {

class RecordingRendererTest : public RecordingDeviceTest {
 protected:
  void SetUp() override {
    RecordingDeviceTest::SetUp();
    textures = std::make_unique<CTextureManager>(graphics);
    renderer = std::make_unique<CRenderer>(graphics, *textures);
    ASSERT_TRUE(renderer->Initialize());
    control->ClearCalls();
  }
  void TearDown() override {
    // The threads stop while renderer, textures and device still exist; then each object goes
    // before the one it was built on.
    textures->StopThreads();
    renderer->Finalize();
    renderer.reset();
    textures.reset();
    RecordingDeviceTest::TearDown();
  }
  std::unique_ptr<CTextureManager> textures;
  std::unique_ptr<CRenderer> renderer;
};

}  // namespace rendertest
