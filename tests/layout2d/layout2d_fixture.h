#pragma once
// The program's graphics device, renderer and texture manager on the recording backend, for
// tests of what sprites and layouts send to the device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_device.h"
#include "platform/gfx/recording.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

namespace layouttest {

class RecordingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = testsupport::StartProgramDevice(true);
    ASSERT_NE(window_, nullptr);
  }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }
  void SetUp() override {
    control = platform::GetGfxTestControl(CGraphicsDevice::Instance().device);
    ASSERT_NE(control, nullptr);
  }
  void TearDown() override {
    for (Handle h : textures_) CTextureManager::Instance().ReleaseTexture(h);
  }
  // A managed texture of the size, released after the test.
  Handle MakeTexture(int32_t width, int32_t height) {
    Handle h = CTextureManager::Instance().CreateTexture(width, height, platform::D3DPOOL_MANAGED);
    EXPECT_FALSE(h.IsNull());
    textures_.push_back(h);
    return h;
  }
  static uint32_t TextureId(Handle h) { return platform::GfxObjectId(CTextureManager::Instance().GetTexture(h)); }
  // The recorded calls of the kinds that drawing code sends, in order.
  std::vector<platform::GfxCall> DrawCalls() {
    std::vector<platform::GfxCall> out;
    for (const platform::GfxCall& call : control->Calls())
      if (call.name == "SetRenderState" || call.name == "SetSamplerState" || call.name == "SetTexture" ||
          call.name == "SetFVF" || call.name == "DrawPrimitiveUP")
        out.push_back(call);
    return out;
  }
  static platform::IDirect3DDevice9* Device() { return CGraphicsDevice::Instance().device; }

  static inline platform::HWND window_ = nullptr;
  platform::IGfxTestControl* control = nullptr;

 private:
  std::vector<Handle> textures_;
};

inline std::string Show(const std::vector<platform::GfxCall>& calls) {
  std::string out;
  for (const platform::GfxCall& call : calls) out += call.ToString() + "\n";
  return out;
}

}  // namespace layouttest
