// The blit queues of players and layers, their prepared records and draw runs, and the layer
// script face.
#include <gtest/gtest.h>

#include "act/act_key.h"
#include "layout2d/2d_layout.h"
#include "platform/win_types.h"
#include "player_fixture.h"

using namespace acttest;

namespace {

class BlitTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    target = new CActRenderTarget;
    target->resourceID = 2;
    target->stName = "RT";
    act->resources.push_back(target);
    AddLayer(1, 0, 100);
    AddLayer(2, 0, 100, act->layers[0]);
  }
  CActPlayer& Staged() {
    CActPlayer& p = Attach();
    EXPECT_EQ(p.BeginStage(0), 0);
    return p;
  }
  CActRenderTarget* target = nullptr;
};

TEST_F(BlitTest, PlayerQueueTakesBitmapResourcesOnly) {
  CActPlayer& p = Staged();
  ASSERT_TRUE(vm.Run(R"(
    local pl = demo.pl;
    pl.BitBlt(1, 2, 30, 40, demo.resource.R1, 5, 6, 2, 1.7);
    pl.BitBlt(1, 2, 30, 40, demo.resource.R1, 5, 6, 2, -0.2);
    pl.BitBlt(1, 2, 30, 40, demo.resource.RT, 0, 0, 1, 0.5);
    pl.BitBlt(1, 2, 30, 40, demo.L1, 0, 0, 1, 0.5);
    pl.BitBlt(1, 2, 30, 40, null, 0, 0, 1, 0.5);
    ::results <- pl.BitBlt(1, 2, 30, 40, demo.L1, 0, 0, 1, 0.5);
  )"));
  EXPECT_EQ(vm.Int("results"), 0);
  ASSERT_EQ(p.blitBack.size(), 3u);  // a layer or null queues nothing
  const BlitCommand& first = p.blitBack[0];
  EXPECT_EQ(first.kind, BlitCommand::kBitmap);
  EXPECT_FLOAT_EQ(first.dstX, 1);
  EXPECT_FLOAT_EQ(first.dstY, 2);
  EXPECT_EQ(first.srcX, 5);
  EXPECT_EQ(first.srcY, 6);
  EXPECT_EQ(first.srcWidth, 30);
  EXPECT_EQ(first.dstHeight, 40);
  EXPECT_EQ(first.blend, 2);
  EXPECT_FLOAT_EQ(first.alpha, 1.0f);
  EXPECT_EQ(first.pixelShader, -1);
  EXPECT_EQ(first.resource.get(), p.stageAct->resources[0]);
  EXPECT_FLOAT_EQ(p.blitBack[1].alpha, 0.0f);
  EXPECT_EQ(p.blitBack[2].resource.get(), p.stageAct->resources[1]);  // a render target qualifies
}

TEST_F(BlitTest, BlendSettingsApplyToStretchAndShaderBlits) {
  CActPlayer& p = Staged();
  ASSERT_TRUE(vm.Run(R"(
    local pl = demo.pl;
    ::firstOrder <- pl.SetBltOrder(-1);
    ::secondOrder <- pl.SetBltOrder(4);
    pl.SetBlend(3, 0.5);
    pl.StretchBlt(0, 0, 64, 32, demo.resource.R1, 1, 1, 0, 16);
    pl.BitBltPS(0, 0, 8, 8, demo.resource.R1, 0, 0, 7);
    pl.BitBlt(0, 0, 8, 8, demo.resource.R1, 0, 0, 4, 0.25);
    pl.DrawLine(1.5, 2.5, 3.5, 4.5, 0xFF00FF00);
  )"));
  EXPECT_EQ(vm.Int("firstOrder"), 0);
  EXPECT_EQ(vm.Int("secondOrder"), -1);
  ASSERT_EQ(p.blitBack.size(), 4u);
  const BlitCommand& stretch = p.blitBack[0];
  EXPECT_EQ(stretch.blend, 3);
  EXPECT_FLOAT_EQ(stretch.alpha, 0.5f);
  EXPECT_EQ(stretch.srcWidth, 0);
  EXPECT_EQ(stretch.srcHeight, 16);
  EXPECT_EQ(stretch.dstWidth, 64);
  EXPECT_EQ(stretch.order, 4);
  const BlitCommand& shaded = p.blitBack[1];
  EXPECT_EQ(shaded.blend, 1);
  EXPECT_FLOAT_EQ(shaded.alpha, 0.5f);
  EXPECT_EQ(shaded.pixelShader, 7);
  EXPECT_EQ(p.blitBack[2].blend, 4);
  EXPECT_FLOAT_EQ(p.blitBack[2].alpha, 0.25f);
  const BlitCommand& line = p.blitBack[3];
  EXPECT_EQ(line.kind, BlitCommand::kLine);
  EXPECT_EQ(line.blend, 3);
  EXPECT_FLOAT_EQ(line.SecondX(), 3.5f);
  EXPECT_FLOAT_EQ(line.SecondY(), 4.5f);
  EXPECT_EQ(static_cast<uint32_t>(line.pixelShader), 0xFF00FF00u);

  // Queued in frame n, drawn in frame n + 1: Update moves the queue to the front.
  EXPECT_EQ(p.Update(), 0);
  EXPECT_TRUE(p.blitBack.empty());
  ASSERT_EQ(p.blitFront.size(), 4u);
  EXPECT_EQ(p.PrepareDraw(), 0);
  ASSERT_EQ(p.blitRecords.size(), 4u);
  // The source rectangle scaled onto the destination (a zero width stays zero, 16 rows become
  // 32); alpha 0.5 in the colour's top byte.
  EXPECT_FLOAT_EQ(p.blitRecords[0].sprite.corners[3].x, 0.0f);
  EXPECT_FLOAT_EQ(p.blitRecords[0].sprite.corners[3].y, 32.0f);
  EXPECT_EQ(p.blitRecords[0].sprite.vertices[0].colour, 0x7FFFFFFFu);
  EXPECT_EQ(p.blitRecords[2].sprite.vertices[3].colour, 0x3FFFFFFFu);
  // The next frame without new blits shows none.
  EXPECT_EQ(p.Update(), 0);
  EXPECT_TRUE(p.blitFront.empty());
}

TEST_F(BlitTest, LinesOfOneBlendFormOneRunAndNegativeOrdersComeFirst) {
  auto line = [](int32_t blend, int32_t order) {
    BlitRecord r;
    r.command.kind = BlitCommand::kLine;
    r.command.blend = blend;
    r.command.order = order;
    return r;
  };
  BlitRecord bitmap;
  bitmap.command.order = -1;
  const std::vector<BlitRecord> records = {line(1, 0), line(1, 0), bitmap, line(1, 0), line(2, 0), line(2, 0),
                                           line(1, -3)};
  std::vector<std::pair<size_t, size_t>> under, over;
  ForEachBlitRun(records, true, [&](const BlitRecord* first, size_t n) { under.emplace_back(first - &records[0], n); });
  ForEachBlitRun(records, false, [&](const BlitRecord* first, size_t n) { over.emplace_back(first - &records[0], n); });
  EXPECT_EQ(under, (std::vector<std::pair<size_t, size_t>>{{2, 1}, {6, 1}}));
  EXPECT_EQ(over, (std::vector<std::pair<size_t, size_t>>{{0, 2}, {3, 1}, {4, 2}}));
}

TEST_F(BlitTest, LayerQueuesSwapWithThePlayerAndInvisibleLayersPrepareNothing) {
  CActPlayer& p = Staged();
  ASSERT_TRUE(vm.Run(R"(
    demo.L1.SetBlend(3, 0.5);
    demo.L1.StretchBlt(0, 0, 8, 8, demo.resource.R1, 0, 0, 4, 4);
    demo.L1.BitBltPS(0, 0, 8, 8, demo.resource.R1, 0, 0, 2);
    demo.L1.BitBlt(0, 0, 8, 8, demo.L1, 0, 0, 1, 1.0);
    ::order <- demo.L1.SetBltOrder(-1);
  )"));
  CActLayer* layer = p.stageAct->layers[0];
  EXPECT_EQ(vm.Int("order"), 0);
  ASSERT_EQ(layer->blitBack.size(), 2u);
  EXPECT_EQ(layer->blitBack[0].blend, 3);
  EXPECT_EQ(layer->blitBack[1].blend, 1);
  EXPECT_FLOAT_EQ(layer->blitBack[1].alpha, 0.5f);
  EXPECT_EQ(p.Update(), 0);
  ASSERT_EQ(layer->blitFront.size(), 2u);
  EXPECT_EQ(layer->PrepareBlits(), 0);
  EXPECT_EQ(layer->blitRecords.size(), 2u);
  EXPECT_FLOAT_EQ(layer->blitRecords[0].sprite.corners[3].x, 8.0f);  // 4 source columns onto 8
  layer->visible = false;
  layer->blitRecords.clear();
  EXPECT_EQ(layer->PrepareBlits(), 0);
  EXPECT_TRUE(layer->blitRecords.empty());
}

TEST_F(BlitTest, LayerScriptFaceReachesChildrenAndItsScriptTable) {
  SetLayerScript(act->layers[0],
                 "function Init() { ::seen <- (layer.layerID == 1 && thisAct == ::demo && "
                 "resource.resourceID == 1) ? 1 : 0; }");
  act->layers[0]->keys[0]->layout = new C2DLayout;
  bitmap->src_width = 32;
  bitmap->src_height = 24;
  Staged();
  EXPECT_EQ(vm.Int("seen"), 1);
  EXPECT_EQ(vm.Int("demo.L1.GetChildCount()"), 1);
  EXPECT_EQ(vm.Int("demo.L1.L2.script != null ? 1 : 0"), 1);  // the child's bound instance
  EXPECT_EQ(vm.Int("demo.L1.GetChild(0).layerID"), 2);
  EXPECT_EQ(vm.Int("demo.L1.GetChild(0).script == null ? 1 : 0"), 1);  // a plain instance
  EXPECT_EQ(vm.Int("demo.L1.resource.resourceID"), 1);
  // Without a layout the layout's values read as null and writes are ignored; with one bound
  // they reach the layout.
  ASSERT_TRUE(vm.Run("demo.L1.L2.roll_x = 3.0;"));
  EXPECT_EQ(vm.Int("demo.L1.L2.roll_x == null ? 1 : 0"), 1);
  ASSERT_TRUE(vm.Run("demo.L1.roll_x = 3.0;"));
  EXPECT_EQ(vm.Int("demo.L1.roll_x.tointeger()"), 3);
  auto* layout = dynamic_cast<C2DLayout*>(player->stageAct->layers[0]->keys[0]->layout);
  ASSERT_NE(layout, nullptr);
  EXPECT_FLOAT_EQ(layout->roll.x, 3.0f);
  // Members of the current key's layout are members of the layer (once a frame step selected
  // the key on the stage copy); others are missing.
  layout->textureFilter = 2;
  EXPECT_FALSE(vm.Run("local v = demo.L1.textureFilter;"));
  player->IncrementFrame();
  EXPECT_EQ(vm.Int("demo.L1.textureFilter"), 2);
  EXPECT_FALSE(vm.Run("local v = demo.L1.noSuchMember;"));
  // The width of a 2D layout over an exact bitmap resource is its source width.
  EXPECT_EQ(vm.Int("demo.L1.width.tointeger()"), 32);
  EXPECT_EQ(vm.Int("demo.L1.height.tointeger()"), 24);
  EXPECT_EQ(vm.Int("demo.L1.AssociateResource(demo.resource.RT)"), 0);
  EXPECT_EQ(vm.Int("demo.L1.width.tointeger()"), 0);  // a render target is not counted
  EXPECT_EQ(vm.Int("demo.L1.AssociateResource(null)"), static_cast<SQInteger>(platform::E_FAIL));
  // Position aliases.
  ASSERT_TRUE(vm.Run("demo.L1.y = 7.0;"));
  EXPECT_EQ(vm.Int("demo.L1.dst_y.tointeger()"), 7);
}

TEST_F(BlitTest, DeletingAResourceTakesItFromEveryLayer) {
  CActPlayer& p = Staged();
  ASSERT_TRUE(vm.Run("demo.pl.DeleteResource(demo.L1);\ndemo.pl.DeleteResource(null);\n"));
  EXPECT_EQ(p.stageAct->resources.size(), 2u);  // not resources: nothing
  std::weak_ptr<CActResource> shown = p.stageAct->resources[0]->self;
  // A queued blit keeps the resource alive after its deletion.
  ASSERT_TRUE(vm.Run("demo.pl.BitBlt(0, 0, 4, 4, demo.resource.R1, 0, 0, 1, 1.0);\n"
                     "demo.pl.DeleteResource(demo.resource.R1);\n"));
  ASSERT_EQ(p.stageAct->resources.size(), 1u);
  EXPECT_EQ(p.stageAct->resources[0]->stName, "RT");
  for (CActLayer* layer : p.stageAct->layers) EXPECT_EQ(layer->resource, nullptr);
  EXPECT_FALSE(shown.expired());
  p.Update();
  p.Update();
  EXPECT_TRUE(shown.expired());
  // Layers without a resource count as finished: the looping act restarts every step.
  EXPECT_EQ(p.SetCurrentFrame(5), 1);
  EXPECT_EQ(p.CreatePixelShader("ps_1_1"), -1);
  EXPECT_EQ(p.SetCurrentPixelShader(-1), static_cast<int32_t>(platform::E_FAIL));
}

TEST_F(BlitTest, LayerSnapshotsNeedAVisual) {
  act->layers[1]->keys[0]->layout = new C2DLayout;
  CActPlayer& p = Staged();
  ASSERT_TRUE(vm.Run("::none <- demo.pl.CreateLayerSnap(demo.L1);\n::snap <- demo.pl.CreateLayerSnap(demo.L1.L2);\n"
                     "::nothing <- demo.pl.CreateLayerSnap(null);\n"));
  EXPECT_EQ(vm.Int("none == null && nothing == null ? 1 : 0"), 1);
  // A 2D visual has no size to give a target: no target can be made, the resource is taken
  // out again and the snapshot is null.
  EXPECT_EQ(vm.Int("snap == null ? 1 : 0"), 1);
  ASSERT_EQ(p.stageAct->resources.size(), 2u);
  // The child's tree links are back as they were.
  EXPECT_EQ(p.stageAct->layers[1]->parent, p.stageAct->layers[0]);
  EXPECT_EQ(p.stageAct->layers[1]->parentID, 1);
}

}  // namespace

namespace {

TEST_F(BlitTest, ChipResourcesAreAssociatedAndDeletedLikeTheOthers) {
  auto* chips = new CActResourceChip;
  chips->resourceID = 3;
  chips->stName = "CH";
  act->resources.push_back(chips);
  CActPlayer& p = Staged();
  EXPECT_EQ(vm.Int("demo.L1.AssociateResource(demo.resource.CH)"), 0);
  CActResource* staged = p.stageAct->resources[2];
  EXPECT_EQ(p.stageAct->layers[0]->resource.get(), staged);
  EXPECT_EQ(p.stageAct->layers[0]->resourceID, 3);
  // A chip resource is no bitmap: the queues still refuse it.
  ASSERT_TRUE(vm.Run("demo.pl.BitBlt(0, 0, 4, 4, demo.resource.CH, 0, 0, 1, 1.0);"));
  EXPECT_TRUE(p.blitBack.empty());
  ASSERT_TRUE(vm.Run("demo.pl.DeleteResource(demo.resource.CH);"));
  ASSERT_EQ(p.stageAct->resources.size(), 2u);
  EXPECT_EQ(p.stageAct->layers[0]->resource, nullptr);
}

}  // namespace
