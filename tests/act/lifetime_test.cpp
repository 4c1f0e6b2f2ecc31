// Script instances of act objects never outlive their objects: when a layer, a layout or a
// resource dies, every instance a script kept of it goes empty, and using one is a script error
// naming the class (after the call-stack box).
#include <gtest/gtest.h>

#include "act/act_key.h"
#include "layout2d/2d_layout.h"
#include "platform/system.h"
#include "player_fixture.h"

using namespace acttest;

namespace {

class LifetimeTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    AddLayer(1, 0, 100);
    AddLayer(2, 0, 100, act->layers[0]);
    act->layers[0]->keys[0]->layout = new C2DLayout;
    chips = new CActResourceChip;
    chips->resourceID = 3;
    chips->stName = "CH";
    act->resources.push_back(chips);
  }
  CActPlayer& Staged() {
    CActPlayer& p = Attach();
    EXPECT_EQ(p.BeginStage(0), 0);
    return p;
  }
  // The use fails as a script error after one call-stack box that names the class; a method
  // call's error names it too (a member read or write reaches the script as a missing index,
  // the language's fallback from a failing _get or _set).
  void ExpectGone(const std::string& use, const std::string& className, bool methodCall = false) {
    const std::string gone = className + ": the object of this instance no longer exists";
    platform::ScopedMessageBoxRecorder boxes;
    EXPECT_FALSE(vm.Run(use)) << use;
    if (methodCall) {
      EXPECT_EQ(Sqrat::LastErrorString(vm.vm), gone) << use;
    }
    ASSERT_EQ(boxes.Count(), 1u) << use;
    EXPECT_EQ(boxes.Records()[0].title, "CallStack");
    EXPECT_EQ(boxes.Records()[0].text.rfind(gone + "\n", 0), 0u) << boxes.Records()[0].text;
  }
  CActResourceChip* chips = nullptr;
};

TEST_F(LifetimeTest, ChildInstancesGoEmptyWhenTheDeletedLayerIsReleased) {
  CActPlayer& p = Staged();
  ASSERT_TRUE(vm.Run("::child <- demo.L1.GetChild(0);\n::root <- demo.L1;\n::own <- demo.L1.script.layer;\n"
                     "demo.pl.DeleteLayer(demo.L1);\n"));
  // Until the release step the deleted layers still exist.
  EXPECT_EQ(vm.Int("child.layerID"), 2);
  p.PrepareDraw();
  p.Update();
  ExpectGone("local x = child.layerID;", "CActLayer");
  ExpectGone("child.GetChildCount();", "CActLayer", true);
  ExpectGone("root.dst_x = 1.0;", "CActLayer");
  ExpectGone("own.BitBlt(0, 0, 1, 1, null, 0, 0, 1, 1.0);", "CActLayer", true);
  // Pointer-backed members refuse too, where an unbound one reads as nothing.
  ExpectGone("local r = root.roll_x;", "CActLayer");
  // An out-of-range child is an instance of nothing from the start.
  ExpectGone("demo.pl.CreateLayer2D(\"x\", false).GetChild(5).layerID;", "CActLayer");
}

TEST_F(LifetimeTest, LayoutInstancesGoEmptyWithTheirLayers) {
  CActPlayer& p = Staged();
  ASSERT_TRUE(vm.Run("::viaInstance <- demo.L1.layout;\n::viaScript <- demo.L1.script.layout;\n"
                     "::made <- demo.pl.CreateLayerString(\"text\", false);\n::text <- made.layout;\n"));
  EXPECT_EQ(vm.Int("viaInstance.alpha == 1.0 ? 1 : 0"), 1);
  // A second stage discards the copy the layouts belonged to.
  EXPECT_EQ(p.EndStage(), 0);
  EXPECT_EQ(p.BeginStage(0), 0);
  ExpectGone("viaInstance.alpha = 0.5;", "C2DLayout");
  ExpectGone("local a = viaScript.alpha;", "C2DLayout");
  ExpectGone("text.PushBack(\"a\");", "CStringLayout", true);
  ExpectGone("local n = made.stName;", "CActLayer");
  // The new stage's own layout answers.
  EXPECT_EQ(vm.Int("demo.L1.layout.alpha == 1.0 ? 1 : 0"), 1);

  // A deleted layer's layout goes with it at the release step.
  ASSERT_TRUE(vm.Run("::fresh <- demo.L1.layout;\ndemo.pl.DeleteLayer(demo.L1);\n"));
  p.PrepareDraw();
  p.Update();
  ExpectGone("local a = fresh.alpha;", "C2DLayout");
}

TEST_F(LifetimeTest, ResourceInstancesGoEmptyWhenDeletedOrWhenTheStageIsReplaced) {
  CActPlayer& p = Staged();
  ASSERT_TRUE(vm.Run("::bitmap <- demo.resource.R1;\n::shown <- demo.L1.resource;\n::chips <- demo.resource.CH;\n"
                     "demo.pl.DeleteResource(bitmap);\ndemo.pl.DeleteResource(chips);\n"));
  ExpectGone("local w = bitmap.src_width;", "CActResource2D");
  ExpectGone("shown.LoadTexture(null);", "CActResource2D", true);
  ExpectGone("chips.SetChipFlag(1, 0, true);", "CActResourceChip", true);

  // Kept over EndStage and a new BeginStage: the old copy's resources are gone.
  EXPECT_EQ(p.EndStage(), 0);
  ASSERT_EQ(p.BeginStage(0), 0);
  ASSERT_TRUE(vm.Run("::older <- demo.resource.R1;\n::olderChips <- demo.resource.CH;\n"));
  EXPECT_EQ(p.EndStage(), 0);
  ASSERT_EQ(p.BeginStage(0), 0);
  ExpectGone("local id = older.resourceID;", "CActResource2D");
  ExpectGone("local id = olderChips.stName;", "CActResourceChip");
  EXPECT_EQ(vm.Int("demo.resource.R1.resourceID"), 1);
}

TEST_F(LifetimeTest, PlayerInstancesGoEmptyWithThePlayer) {
  Staged();
  ASSERT_TRUE(vm.Run("::kept <- demo.pl;\n::alias <- demo.player;\n"));
  player.reset();
  ExpectGone("kept.GetCurrentTime();", "ActingPlayer", true);
  ExpectGone("alias.BeginStage(0);", "ActingPlayer", true);
}

TEST_F(LifetimeTest, ChipRecordsGoEmptyWithTheirChipData) {
  auto data = std::make_shared<CChipData>();
  ChipInfo info{};
  info.chipID = 4;
  info.left = 12;
  data->chips[4] = info;
  CActResourceChip resource;
  resource.chipData = data;
  ASSERT_EQ(resource.SetInstance(Sqrat::RootTable(vm.vm), "cr"), 0);
  ASSERT_TRUE(vm.Run("::chip <- cr.GetChipInfo(4);"));
  EXPECT_EQ(vm.Int("chip.left"), 12);
  data.reset();
  resource.chipData.reset();
  // A record reads as nothing once its data is gone (as a missing chip does), after the box.
  platform::ScopedMessageBoxRecorder boxes;
  EXPECT_EQ(vm.Int("chip.left == null ? 1 : 0"), 1);
  EXPECT_EQ(boxes.Count(), 1u);
}

}  // namespace

#include "act/act_data.h"
#include "render/manager/render_manager.h"

namespace {

// The hidden resource of a started act borrows the scene's colour target: the render manager's
// kept handle, never released by the act, kept over a suspension (no file could load it back).
TEST(SceneTargetTest, StartedActsBorrowTheSceneTargetAndKeepItWhileSuspended) {
  acttest::ScriptVM vm;
  RenderManager& manager = RenderManager::Instance();
  const Handle saved = manager.sceneTargetKept;
  manager.sceneTargetKept = Handle{7, 3};
  EXPECT_EQ(CreateAct("no/such.act"), 1);
  ASSERT_EQ(ActList().size(), 1u);
  NamespaceGlobal::ActData* data = ActList().back();
  auto* scene = dynamic_cast<CActResource2D*>(data->act->resources.back());
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->stName, "hTargetColor0");
  EXPECT_EQ(scene->texture.index, 7);
  EXPECT_EQ(scene->texture.serial, 3);
  EXPECT_TRUE(scene->sharedTexture);
  ASSERT_TRUE(vm.Run("act.pl.BeginStage(0);\nact.pl.Suspend();\nact.pl.Resume();\n"));
  auto* staged = dynamic_cast<CActResource2D*>(data->player->stageAct->resources.back());
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->texture.index, 7);
  EXPECT_EQ(vm.Int("act.resource.hTargetColor0.resourceID"), 65535);
  ReleaseActs();
  manager.sceneTargetKept = saved;
}

}  // namespace
