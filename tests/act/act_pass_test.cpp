// The act pass on the recording device: one scene for all acts, the fixed 2D states, black
// bands where the picture is taller than the game's screen, and a scene that cannot begin.
#include <gtest/gtest.h>

#include <thread>

#include "support/program_device.h"
#include "act/act_data.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act_fixture.h"
#include "io/io_fixtures.h"
#include "layout2d/2d_layout.h"
#include "platform/gfx/recording.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

class ActPassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = testsupport::StartProgramDevice(true);
    ASSERT_NE(window_, nullptr);
  }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }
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

// The draws of one staged act inside a scene begun by the test: blits of negative order, the
// layers' layouts, then the other blits; into a render target when one is set.
TEST_F(ActPassTest, StagedActsDrawBlitsAroundTheirLayers) {
  acttest::ScriptVM vm;
  {
    CAct act;
    act.stName = "drawn";
    auto* bitmap = acttest::NewBitmap(1, "");
    bitmap->texture = CTextureManager::Instance().CreateTexture(16, 16, D3DPOOL_MANAGED);
    ASSERT_FALSE(bitmap->texture.IsNull());
    bitmap->image_width = bitmap->image_height = 16;
    bitmap->src_width = bitmap->src_height = 16;
    act.resources.push_back(bitmap);
    auto* target = new CActRenderTarget;
    target->resourceID = 2;
    target->stName = "RT";
    act.resources.push_back(target);
    CActLayer* layer = acttest::NewLayer(1, -1, 1);
    CActLayer::AddKey(layer, acttest::NewKey(0, 100, 1));
    layer->keys[0]->layout = new C2DLayout;
    layer->AssociateResource(bitmap);
    act.layers.push_back(layer);
    CActRef ref(&act);
    auto player = CActPlayer::Create(&ref);
    ASSERT_EQ(BindActingPlayer(vm.vm, player.get()), 0);
    ASSERT_EQ(player->BeginStage(0), 0);
    ASSERT_TRUE(vm.Run("local pl = drawn.pl;\npl.SetBltOrder(-1);\n"
                       "pl.BitBlt(0, 0, 8, 8, drawn.resource.R1, 0, 0, 1, 1.0);\n"
                       "pl.SetBltOrder(0);\npl.DrawLine(0.0, 0.0, 5.0, 5.0, 0xFFFFFFFF);\n"));
    ASSERT_EQ(player->IncrementFrame(), 0);
    ASSERT_EQ(player->Update(), 0);
    ASSERT_EQ(player->PrepareDraw(), 0);
    ASSERT_EQ(player->preparedLayers.size(), 1u);

    auto drawFrame = [&] {
      control->ClearCalls();
      CGraphicsDevice::Instance().deviceLock.Enter();
      ASSERT_GE(CGraphicsDevice::Instance().device->BeginScene(), 0);
      EXPECT_EQ(player->Render(60), 0);
      CRenderer::Instance().EndScene();
    };
    drawFrame();
    std::vector<std::vector<double>> draws;
    for (const GfxCall& call : control->CallsNamed("DrawPrimitiveUP")) draws.push_back(call.args);
    const std::vector<std::vector<double>> expected = {
        {double(D3DPT_TRIANGLESTRIP), 2, 28}, {double(D3DPT_TRIANGLESTRIP), 2, 28}, {double(D3DPT_LINELIST), 1, 20}};
    EXPECT_EQ(draws, expected);
    EXPECT_TRUE(control->CallsNamed("Clear").empty());

    // Into a render target: cleared to opaque black first, the screen's target restored after.
    ASSERT_TRUE(vm.Run("drawn.pl.SetRenderTarget(drawn.resource.RT);\n"));
    drawFrame();
    auto clears = control->CallsNamed("Clear");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].args[2], double(0xFF000000u));
    EXPECT_EQ(control->CallsNamed("SetRenderTarget").size(), 2u);
    ASSERT_TRUE(vm.Run("drawn.pl.SetRenderTarget(null);\n"));
    EXPECT_EQ(player->renderTarget, nullptr);

    // A suspended player draws nothing.
    player->Suspend();
    drawFrame();
    EXPECT_TRUE(control->CallsNamed("DrawPrimitiveUP").empty());
    player.reset();
  }
}

// Run-time bitmaps load from files; their ids follow the largest present one (the scene
// picture's 65535 included); a file that does not load leaves the list as it was.
TEST_F(ActPassTest, RunTimeBitmapsTakeTheNextIdAndLoadTheirFiles) {
  acttest::ScriptVM vm;
  iotest::TempGameFolder folder;
  folder.Write("img/face.bmp", rendertest::MakeBmp(4, 2, 24, std::vector<uint32_t>(8, 0x102030)));
  const std::string relative = "img/face";
  {
    CAct act;
    auto* scene = acttest::NewBitmap(kSceneTargetResourceID, "");
    scene->stName = kSceneTargetResourceName;
    act.resources.push_back(scene);
    CActRef ref(&act);
    auto player = CActPlayer::Create(&ref);
    ASSERT_EQ(BindActingPlayer(vm.vm, player.get()), 0);
    EXPECT_TRUE(player->CreateResource2D("face").IsNull());  // no stage yet
    ASSERT_EQ(player->BeginStage(0), 0);
    ASSERT_TRUE(vm.Run("::missing <- act.pl.CreateResource2D(\"nothing/here\");\n"
                       "::made <- act.pl.CreateResource2D(\"" + relative + "\");\n"));
    EXPECT_EQ(vm.Int("missing == null ? 1 : 0"), 1);
    EXPECT_EQ(vm.Int("made.resourceID"), 65536);
    EXPECT_EQ(vm.Int("made.image_width"), 4);
    EXPECT_EQ(vm.Int("act.resource[made.stName].resourceID"), 65536);
    ASSERT_EQ(player->stageAct->resources.size(), 2u);
    EXPECT_EQ(player->stageAct->resources[1]->stName.rfind("res", 0), 0u);
    ASSERT_TRUE(vm.Run("act.pl.DeleteResource(made);\n"));
    EXPECT_EQ(player->stageAct->resources.size(), 1u);
    player.reset();
  }
}

}  // namespace

namespace {

// A text layer's snapshot while the device refuses its scene: a bounded number of tries a
// millisecond apart, then the target stays without a picture.
TEST_F(ActPassTest, ALayerSnapshotWaitsABoundedTimeForTheScene) {
  acttest::ScriptVM vm;
  {
    CAct act;
    act.stName = "snap";
    CActRef ref(&act);
    auto player = CActPlayer::Create(&ref);
    ASSERT_EQ(BindActingPlayer(vm.vm, player.get()), 0);
    ASSERT_EQ(player->BeginStage(0), 0);
    ASSERT_TRUE(vm.Run("::text <- snap.pl.CreateLayerString(\"t\", false);\ntext.layout.PushBack(\"Ab\");\n"));
    control->ClearCalls();
    control->FailBeginScene(1 << 20);
    ASSERT_TRUE(vm.Run("::shot <- snap.pl.CreateLayerSnap(text);\n"));
    control->FailBeginScene(0);
    const size_t tries = control->CallsNamed("BeginScene").size();
    EXPECT_GT(tries, 1u);
    EXPECT_LT(tries, 1000u) << "the wait sleeps between tries";
    EXPECT_TRUE(control->CallsNamed("EndScene").empty());
    EXPECT_GT(vm.Int("shot.image_width"), 0);  // the text's extent, without a picture
    player.reset();
  }
}

}  // namespace
