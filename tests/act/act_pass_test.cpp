// The act pass on the recording device: one scene for all acts, the fixed 2D states, black
// bands where the picture is taller than the game's screen, and a scene that cannot begin.
#include <gtest/gtest.h>

#include <thread>

#include "act/act_data.h"
#include "platform/gfx/recording.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"
#include "render/renderer.h"

using namespace platform;

namespace {

LRESULT PassProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

class ActPassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool registered = [] {
      WNDCLASSEX wc;
      wc.lpfnWndProc = PassProc;
      wc.lpszClassName = "KnActPassTest";
      return RegisterClassEx(wc);
    }();
    ASSERT_TRUE(registered);
    SetDirect3DBackend(GfxBackend::Recording);
    window_ = CreateWindowEx(0, "KnActPassTest", "t", kWsCaption, 0, 0, 806, 625, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(CGraphicsDevice::Instance().Create(window_, 800, 600));
    ASSERT_TRUE(CRenderer::Instance().Initialize());
  }
  static void TearDownTestSuite() {
    CRenderer::Instance().Finalize();
    CRenderer::Instance().device = nullptr;
    CGraphicsDevice::Instance().Release();
    SetDirect3DBackend(GfxBackend::OpenGL);
    ShutdownWindowing();
  }
  void SetUp() override {
    control = GetGfxTestControl(CGraphicsDevice::Instance().device);
    ASSERT_NE(control, nullptr);
    control->ClearCalls();
  }
  void TearDown() override {
    CGraphicsDevice& g = CGraphicsDevice::Instance();
    g.pictureHeight = g.requestedHeight;
    g.presentParameters.BackBufferHeight = static_cast<UINT>(g.requestedHeight);
  }
  // The pass's draw calls: with no act drawing, only the bands.
  size_t Bands() { return control->CallsNamed("DrawPrimitiveUP").size(); }

  static inline HWND window_ = nullptr;
  IGfxTestControl* control = nullptr;
};

TEST_F(ActPassTest, OneSceneWithBandsOnlyWhenThePictureIsTaller) {
  struct Case {
    int32_t picture, backBuffer;
    size_t bands;
  };
  for (const Case& c : {Case{600, 600, 0}, Case{720, 720, 2}, Case{721, 721, 2}, Case{601, 601, 0}}) {
    SCOPED_TRACE(c.picture);
    CGraphicsDevice& g = CGraphicsDevice::Instance();
    g.pictureHeight = c.picture;
    g.presentParameters.BackBufferHeight = static_cast<UINT>(c.backBuffer);
    control->ClearCalls();
    EXPECT_TRUE(RenderActs());
    EXPECT_EQ(control->CallsNamed("BeginScene").size(), 1u);
    EXPECT_EQ(control->CallsNamed("EndScene").size(), 1u);
    EXPECT_EQ(Bands(), c.bands);
    for (const GfxCall& call : control->CallsNamed("DrawPrimitiveUP")) {
      EXPECT_EQ(call.args[0], double(D3DPT_TRIANGLESTRIP));
      EXPECT_EQ(call.args[1], 2.0);
      EXPECT_EQ(call.args[2], 20.0);
    }
  }
  EXPECT_EQ(CRenderer::Instance().cache.textureFilter, 1);
  EXPECT_EQ(CRenderer::Instance().cache.blendMode, 1);
  EXPECT_EQ(CRenderer::Instance().cache.alphaBlendEnable, 1);
  EXPECT_EQ(CRenderer::Instance().cache.zEnable, 0);
}

TEST_F(ActPassTest, ASceneThatCannotBeginDrawsNothing) {
  control->FailBeginScene(1);
  EXPECT_FALSE(RenderActs());
  EXPECT_TRUE(control->CallsNamed("EndScene").empty());
  // The device lock was left: another thread can take it.
  bool taken = false;
  std::thread other([&] {
    taken = CGraphicsDevice::Instance().deviceLock.TryEnter();
    if (taken) CGraphicsDevice::Instance().deviceLock.Leave();
  });
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(RenderActs());
}

}  // namespace
