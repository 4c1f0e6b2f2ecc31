// The ActingPlayer: frame steps, the stage and its copy, the act and layer scripts, sleep and
// suspension, and the layer list.
#include <gtest/gtest.h>

#include "act/act_key.h"
#include "layout2d/2d_layout.h"
#include "layout2d/string_layout.h"
#include "input/input_devices.h"
#include "io/io_fixtures.h"
#include "platform/input/dinput.h"
#include "player_fixture.h"
#include "platform/win_types.h"

using namespace acttest;
using platform::E_FAIL;

namespace {

struct FrameCase {
  const char* name;
  bool loop;
  bool withLayer;
  bool layerHasResource;
  int32_t frame;
  int32_t result;
  int32_t time;
};

TEST_F(PlayerTest, FrameStepsSelectKeysAndEndOrLoopTheAct) {
  const FrameCase cases[] = {
      {"inside the key", true, true, true, 5, 0, 80},
      {"negative frames are frame 0", false, true, true, -4, 0, 0},
      {"looping act restarts at 0", true, true, true, 10, 0, 0},
      {"non-looping act ends", false, true, true, 10, E_FAIL, 160},
      {"finished at 0 as well", true, true, false, 10, 1, 0},
      {"finished at frame 0 itself", true, true, false, 0, 1, 0},
      {"no layers never ends", false, false, false, 1000, 0, 16000},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    act->loop = c.loop;
    if (c.withLayer) {
      CActLayer* layer = AddLayer(3, 0, 10);
      if (!c.layerHasResource) layer->resource.reset();
    }
    CActPlayer& p = Detached();
    EXPECT_EQ(p.SetCurrentFrame(c.frame), c.result);
    EXPECT_EQ(p.GetCurrentTime(), c.time);
    player.reset();
    act.reset();
  }
}

TEST_F(PlayerTest, IncrementFrameStepsByTheLoadedResolution) {
  act->loop = false;
  act->resolutionMs = 20;
  CActLayer* layer = AddLayer(3, 2, 2);
  CActPlayer& p = Detached();
  EXPECT_EQ(p.IncrementFrame(), 0);  // frame 1: before the key
  EXPECT_EQ(layer->currentKey, -1);
  EXPECT_EQ(p.IncrementFrame(), 0);  // frame 2: the key is selected
  EXPECT_EQ(layer->currentKey, 0);
  EXPECT_EQ(p.GetCurrentKey(0), layer->keys[0]);
  EXPECT_EQ(p.IncrementFrame(), 0);
  // Past the end: every step fails, the time keeps growing.
  EXPECT_EQ(p.IncrementFrame(), E_FAIL);
  EXPECT_EQ(p.IncrementFrame(), E_FAIL);
  EXPECT_EQ(p.GetCurrentTime(), 100);
  EXPECT_EQ(p.GetCurrentFrame(), 5);
  EXPECT_EQ(p.GetCurrentKey(0), nullptr);
  EXPECT_EQ(p.GetCurrentKey(1), nullptr);
  EXPECT_EQ(p.SetCurrentTime(70), 0);  // 70 / 20 = frame 3
  EXPECT_EQ(p.GetCurrentTime(), 60);
}

TEST_F(PlayerTest, AZeroResolutionStepsOneMillisecond) {
  act->resolutionMs = 0;
  CActPlayer& p = Detached();
  EXPECT_EQ(p.IncrementFrame(), 0);
  EXPECT_EQ(p.IncrementFrame(), 0);
  EXPECT_EQ(p.GetCurrentTime(), 2);
  EXPECT_EQ(p.SetCurrentTime(35), 0);
  EXPECT_EQ(p.GetCurrentFrame(), 35);
}

TEST_F(PlayerTest, AttachMakesTheActTable) {
  SetActScript("function OnCreate() { ::created <- (pl == player) ? 1 : 2; ::hasAct <- (thisAct == ::demo) ? 1 : 0; }");
  Attach();
  EXPECT_EQ(vm.Int("demo.rawin(\"global\") && demo.rawin(\"resource\") && demo.rawin(\"pl\") && "
                   "demo.rawin(\"player\") ? 1 : 0"),
            1);
  EXPECT_EQ(vm.Int("created"), 2);  // two instances around one player, reached through the delegate
  EXPECT_EQ(vm.Int("hasAct"), 1);
  EXPECT_EQ(vm.Int("demo.pl.staging ? 1 : 0"), 0);
  // The views are null before the stage.
  EXPECT_EQ(vm.Int("demo.pl.resolutionMs == null ? 1 : 0"), 1);

  // A second player of an act with the same name stays unattached and leaves the table.
  CAct other;
  other.stName = "demo";
  CActRef otherRef(&other);
  auto second = CActPlayer::Create(&otherRef);
  EXPECT_EQ(BindActingPlayer(vm.vm, second.get()), E_FAIL);
  EXPECT_EQ(second->BeginStage(0), E_FAIL);
  second.reset();
  EXPECT_EQ(vm.Int("::rawin(\"demo\") ? 1 : 0"), 1);

  EXPECT_EQ(CActPlayer::AttachToTable(Sqrat::Object(), player.get()), platform::E_INVALIDARG);
  // Destroying the player removes its act table.
  player.reset();
  EXPECT_EQ(vm.Int("::rawin(\"demo\") ? 1 : 0"), 0);
}

TEST_F(PlayerTest, BeginStageStagesACopyAndRunsTheInitScripts) {
  act->resolutionMs = 16;
  CActLayer* root = AddLayer(1, 0, 100);
  CActLayer* child = AddLayer(2, 0, 100, root);
  SetActScript("::order <- \"\"; function Init() { ::order += \"A\"; } function Update() { ::order += \"a\"; }");
  SetLayerScript(root, "function Init() { ::order += \"R\"; } function Update() { ::order += \"r\"; }");
  SetLayerScript(child, "function Init() { ::order += \"C\"; } function Update() { ::order += \"c\"; }");
  CActPlayer& p = Attach();

  EXPECT_EQ(p.Update(), E_FAIL);  // no stage yet
  EXPECT_EQ(p.BeginStage(1000), 0);
  EXPECT_EQ(p.GetCurrentTime(), 992);  // frame 62
  ASSERT_NE(p.stageAct, nullptr);
  EXPECT_NE(p.stageAct, act.get());
  EXPECT_TRUE(p.staging);
  EXPECT_EQ(vm.Int("order == \"ARC\" ? 1 : 0"), 1);
  // The copy's layers are bound: the root in the act table, the child in the root's script table.
  EXPECT_EQ(vm.Int("demo.L1.layerID"), 1);
  EXPECT_EQ(vm.Int("demo.L1.script.L2.layerID"), 2);
  EXPECT_EQ(vm.Int("demo.L1.L2.layerID"), 2);  // a child is a member of its parent's instance
  EXPECT_EQ(vm.Int("demo.resource.R1.resourceID"), 1);
  EXPECT_EQ(vm.Int("demo.pl.resolutionMs"), 16);

  EXPECT_EQ(p.Update(), 0);
  EXPECT_EQ(vm.Int("order == \"ARCarc\" ? 1 : 0"), 1);

  // The views follow the copy; the loaded act is never changed.
  ASSERT_TRUE(vm.Run("demo.pl.offsetX = 12.5; demo.pl.stName = \"renamed\"; demo.L1.x = 40;"));
  EXPECT_FLOAT_EQ(p.stageAct->offsetX, 12.5f);
  EXPECT_EQ(act->offsetX, 0.0f);
  EXPECT_EQ(vm.Int("::rawin(\"demo\") ? 1 : 0"), 1);  // the act table keeps its name
  EXPECT_FLOAT_EQ(p.stageAct->layers[0]->dst_x, 40.0f);

  // A second BeginStage fails but still drops the queued blits.
  p.blitBack.emplace_back();
  EXPECT_EQ(p.BeginStage(0), E_FAIL);
  EXPECT_TRUE(p.blitBack.empty());

  EXPECT_EQ(p.EndStage(), 0);
  EXPECT_EQ(p.EndStage(), E_FAIL);
  EXPECT_EQ(vm.Int("demo.pl.offsetX == null ? 1 : 0"), 1);
  p.SetCurrentFrame(63);
  EXPECT_EQ(p.GetCurrentTime(), 1008);  // EndStage does not reset the time
  // A fresh copy: what the scripts changed is gone; a negative time keeps the time.
  EXPECT_EQ(p.BeginStage(-1), 0);
  EXPECT_EQ(p.GetCurrentTime(), 1008);
  EXPECT_EQ(p.stageAct->offsetX, 0.0f);
  EXPECT_EQ(vm.Int("demo.L1.x"), 0);
}

TEST_F(PlayerTest, BeginStageNeedsTheActTables) {
  CActPlayer& detached = Detached();
  EXPECT_EQ(detached.BeginStage(0), E_FAIL);
  EXPECT_FALSE(detached.staging);
  player.reset();

  CActPlayer& p = Attach();
  ASSERT_TRUE(vm.Run("delete demo.resource;"));
  EXPECT_EQ(p.BeginStage(0), E_FAIL);
  ASSERT_TRUE(vm.Run("demo.resource <- {};\ndelete demo.global;"));
  EXPECT_EQ(p.BeginStage(0), E_FAIL);
  ASSERT_TRUE(vm.Run("demo.global <- {};"));
  EXPECT_EQ(p.BeginStage(0), 0);
}

TEST_F(PlayerTest, SleepSkipsTheScriptsAndResumeEndsIt) {
  static uint32_t now = 1000;
  now = 1000;
  platform::SetClockSource([] { return now; });
  SetActScript("::updates <- 0; function Update() { ::updates += 1; }");
  CActPlayer& p = Attach();
  ASSERT_EQ(p.BeginStage(0), 0);
  p.SleepTo(500);
  p.blitBack.emplace_back();
  EXPECT_EQ(p.Update(), 0);
  EXPECT_EQ(vm.Int("updates"), 0);
  EXPECT_EQ(p.blitFront.size(), 1u);  // the queues are swapped while asleep
  EXPECT_EQ(p.Update(), 0);
  EXPECT_TRUE(p.blitFront.empty());
  now = 1501;
  EXPECT_EQ(p.Update(), 0);
  EXPECT_EQ(vm.Int("updates"), 1);

  p.SleepTo(10000);
  p.Resume();
  EXPECT_EQ(p.Update(), 0);
  EXPECT_EQ(vm.Int("updates"), 2);

  p.Suspend();
  EXPECT_FALSE(p.IsActive());
  p.blitBack.emplace_back();
  EXPECT_EQ(p.Update(), 0);  // suspended: nothing, not even the swap
  EXPECT_EQ(vm.Int("updates"), 2);
  EXPECT_TRUE(act->resourcesReleased);
  p.Resume();
  EXPECT_TRUE(p.IsActive());
  EXPECT_TRUE(p.blitBack.empty());
  EXPECT_EQ(p.Update(), 0);
  EXPECT_EQ(vm.Int("updates"), 3);
}

TEST_F(PlayerTest, UpdateStopsWhenAScriptEndsTheStage) {
  CActLayer* first = AddLayer(1, 0, 100);
  CActLayer* second = AddLayer(2, 0, 100);
  SetLayerScript(first, "function Update() { thisAct.pl.EndStage(); ::firstRan <- 1; }");
  SetLayerScript(second, "function Update() { ::secondRan <- 1; }");
  CActPlayer& p = Attach();
  ASSERT_EQ(p.BeginStage(0), 0);
  EXPECT_EQ(p.Update(), 0);
  EXPECT_EQ(vm.Int("firstRan"), 1);
  EXPECT_EQ(vm.Int("::rawin(\"secondRan\") ? 1 : 0"), 0);
}

// Scripts that restart the stage or delete the layer above their own while they run: the
// objects they run in stay alive until they have returned.
TEST_F(PlayerTest, ScriptsMayRestartTheStageOrDeleteTheirParent) {
  CActLayer* root = AddLayer(1, 0, 100);
  CActLayer* child = AddLayer(2, 0, 100, root);
  // The child's own layer is still there for the rest of its script.
  SetLayerScript(child,
                 "function Update() { thisAct.thisAct.pl.DeleteLayer(thisAct.thisAct.L1); ::after <- layer.layerID; }");
  CActLayer* other = AddLayer(3, 0, 100);
  SetLayerScript(other, "function Update() { ::restarts += 1; }");
  SetActScript("::restarts <- 0;\nfunction Update() { if (::restarts == 1) { pl.EndStage(); pl.BeginStage(0); } }");
  CActPlayer& p = Attach();
  ASSERT_EQ(p.BeginStage(0), 0);
  EXPECT_EQ(p.Update(), 0);
  EXPECT_EQ(vm.Int("after"), 2);
  EXPECT_EQ(p.stageAct->layers.size(), 1u);
  EXPECT_EQ(vm.Int("restarts"), 0);  // L3 moved to index 0 behind the walk: next frame
  EXPECT_EQ(p.Update(), 0);
  EXPECT_EQ(vm.Int("restarts"), 1);
  EXPECT_EQ(p.Update(), 0);  // the act script restarts the stage; the old copy's walk stops
  EXPECT_EQ(p.stageAct->layers.size(), 3u);
  EXPECT_TRUE(p.staging);
}

TEST_F(PlayerTest, LayersAreCreatedSwappedAndDeletedOnTheStage) {
  CActLayer* root = AddLayer(7, 0, 100);
  AddLayer(3, 0, 100, root);
  AddLayer(-5, 0, 100);
  CActPlayer& p = Attach();
  EXPECT_TRUE(p.CreateLayer2D("x", true).IsNull());  // no stage
  ASSERT_EQ(p.BeginStage(0), 0);
  ASSERT_TRUE(vm.Run("demo.pl.templateLayerID = 7;"));

  ASSERT_TRUE(vm.Run("made <- demo.pl.CreateLayer2D(\"x\", true);"));
  EXPECT_EQ(vm.Int("made.layerID"), 8);
  EXPECT_EQ(vm.Int("demo.pl.GetLayerOrder(made)"), 0);
  EXPECT_EQ(vm.Int("demo.x.layerID"), 8);
  ASSERT_TRUE(vm.Run("text <- demo.pl.CreateLayerString(\"t\", false);"));
  EXPECT_EQ(vm.Int("demo.pl.GetLayerOrder(text)"), 4);
  CActLayer* made = p.stageAct->layers[0];
  ASSERT_EQ(made->keys.size(), 1u);
  EXPECT_NE(made->keys[0]->layout, nullptr);
  EXPECT_EQ(made->keys[0]->activeLength, 1);
  // Its key is current whatever the frame, so the layout's members are read through the layer;
  // the layer's own members come first.
  EXPECT_EQ(made->currentKey, 0);
  ASSERT_TRUE(vm.Run("demo.pl.SetCurrentFrame(5);\ntext.layout.fontHeight = 20;\ntext.PushBack(\"Ab\");\n"))
      << Sqrat::LastErrorString(vm.vm);
  EXPECT_EQ(vm.Int("text.fontHeight"), 20);
  auto* textLayout = dynamic_cast<CStringLayout*>(p.stageAct->layers.back()->keys[0]->layout);
  ASSERT_NE(textLayout, nullptr);
  EXPECT_EQ(textLayout->stBackQueue, "Ab");
  EXPECT_EQ(vm.Int("text.visible"), 1);
  EXPECT_EQ(vm.Int("made.dst_x"), 0);

  // Order: x, L7, L3 (child of L7), L-5, t.
  EXPECT_FALSE(p.SwapLayer(0, 0));
  EXPECT_FALSE(p.SwapLayer(1, 2));  // a layer and its own child
  EXPECT_FALSE(p.SwapLayer(0, 5));
  EXPECT_TRUE(p.SwapLayer(0, 3));   // x and L-5 change places
  std::vector<int32_t> ids;
  for (CActLayer* layer : p.stageAct->layers) ids.push_back(layer->layerID);
  EXPECT_EQ(ids, (std::vector<int32_t>{-5, 7, 3, 8, 9}));
  EXPECT_TRUE(p.SwapLayer(1, 3));  // L7 with its subtree moves behind x
  ids.clear();
  for (CActLayer* layer : p.stageAct->layers) ids.push_back(layer->layerID);
  EXPECT_EQ(ids, (std::vector<int32_t>{-5, 8, 7, 3, 9}));

  // Deleting L7 (the template layer) takes its child with it; both live until a draw was
  // prepared and the next update ran.
  std::weak_ptr<CActLayer> deleted = p.stageAct->layers[2]->self;
  std::weak_ptr<CActLayer> child = p.stageAct->layers[3]->self;
  ASSERT_TRUE(vm.Run("demo.pl.DeleteLayer(demo.L7);"));
  EXPECT_EQ(p.stageAct->layers.size(), 3u);
  EXPECT_EQ(p.stageAct->templateLayerID, -1);
  EXPECT_FALSE(child.expired());
  EXPECT_FALSE(deleted.expired());
  EXPECT_EQ(p.deletedLayersState, 0);
  EXPECT_EQ(p.Update(), 0);
  EXPECT_FALSE(deleted.expired());
  p.PrepareDraw();
  EXPECT_EQ(p.deletedLayersState, 1);
  EXPECT_EQ(p.Update(), 0);
  EXPECT_TRUE(deleted.expired());
  EXPECT_TRUE(child.expired());
  EXPECT_EQ(p.deletedLayersState, 2);
  // The script's instance of the deleted layer no longer reaches it: reading it shows the
  // call stack instead of touching freed memory.
  EXPECT_EQ(vm.Int("demo.pl.GetLayerOrder(demo.L7)"), -1);
  {
    platform::ScopedMessageBoxRecorder boxes;
    EXPECT_EQ(vm.Int("demo.L7.layerID"), -999);
    EXPECT_EQ(boxes.Count(), 1u);
  }
  EXPECT_EQ(p.EndStage(), 0);
}

TEST_F(PlayerTest, NewLayersOfAnActWithoutNonNegativeIdsStartAtOne) {
  AddLayer(-3, 0, 100);
  CActPlayer& p = Attach();
  ASSERT_EQ(p.BeginStage(0), 0);
  ASSERT_TRUE(vm.Run("a <- demo.pl.CreateLayer2D(\"a\", false);"));
  EXPECT_EQ(vm.Int("a.layerID"), 1);
  EXPECT_EQ(vm.Int("demo.pl.GetLayerOrder(a)"), 1);
}

TEST_F(PlayerTest, PreparedLayersFollowVisibilityFromLastToFirst) {
  CActLayer* a = AddLayer(1, 0, 100);
  CActLayer* b = AddLayer(2, 0, 100);
  CActLayer* c = AddLayer(3, 0, 100, b);
  for (CActLayer* layer : {a, b, c}) layer->keys[0]->layout = new C2DLayout;
  act->templateLayerID = 3;  // a stage copy never takes the template over
  CActPlayer& p = Attach();
  EXPECT_EQ(p.PrepareDraw(), 0);  // no stage: nothing prepared
  EXPECT_TRUE(p.preparedLayers.empty());
  ASSERT_EQ(p.BeginStage(0), 0);
  EXPECT_EQ(p.stageAct->templateLayerID, -1);
  p.stageAct->templateLayerID = 3;
  auto names = [&] {
    std::string out;
    for (auto& entry : p.preparedLayers) out += entry.layer->stName;
    return out;
  };
  // The bitmap has no texture, so every layout's update fails; the walk goes on.
  EXPECT_EQ(p.PrepareDraw(), E_FAIL);
  EXPECT_EQ(names(), "L3L2L1");
  p.stageAct->layers[1]->visible = false;  // L2 hidden; its child is the template layer
  EXPECT_EQ(p.PrepareDraw(), E_FAIL);
  EXPECT_EQ(names(), "L3L1");
  p.stageAct->templateLayerID = -1;
  p.PrepareDraw();
  EXPECT_EQ(names(), "L1");
  p.Suspend();
  EXPECT_EQ(p.PrepareDraw(), 0);
  EXPECT_TRUE(p.preparedLayers.empty());
}

TEST_F(PlayerTest, FileSearchesListLooseFiles) {
  iotest::TempGameFolder folder;
  folder.Write("save/a.dat", std::string("1"));
  folder.Write("save/B.DAT", std::string("2"));
  folder.Write("save/c.txt", std::string("3"));
  Attach();
  ASSERT_TRUE(vm.Run(R"(
    local pl = demo.pl;
    ::first <- pl.FindFirstFile("save/*.dat");
    ::names <- pl.GetFindFileName(first);
    while (pl.FindNextFile(first)) ::names += "," + pl.GetFindFileName(first);
    ::second <- pl.FindFirstFile("SAVE/c.*");
    ::closed <- pl.FindClose(first) ? 1 : 0;
    ::nextAfterClose <- pl.FindNextFile(first) ? 1 : 0;
    ::nameAfterClose <- pl.GetFindFileName(first) == null ? 1 : 0;
    ::closedTwice <- pl.FindClose(first) ? 1 : 0;
    ::nothing <- pl.FindFirstFile("missing/*");
    ::third <- pl.FindFirstFile("save/*");
  )"));
  EXPECT_EQ(vm.Int("first"), 1);
  EXPECT_EQ(vm.Int("names == \"B.DAT,a.dat\" ? 1 : 0"), 1);
  EXPECT_EQ(vm.Int("second"), 2);
  EXPECT_EQ(vm.Int("closed"), 1);
  EXPECT_EQ(vm.Int("nextAfterClose"), 0);
  EXPECT_EQ(vm.Int("nameAfterClose"), 1);
  EXPECT_EQ(vm.Int("closedTwice"), 0);
  EXPECT_EQ(vm.Int("nothing"), 0);
  EXPECT_EQ(vm.Int("third"), 3);  // ids are never reused
}

TEST_F(PlayerTest, AsyncKeyStateReadsTheFrameKeyboard) {
  namespace di = platform::dinput;
  ReleaseDirectInput();
  di::ResetDevices();
  ASSERT_TRUE(InitDirectInput(nullptr, nullptr));
  ASSERT_TRUE(InitKeyboard());
  di::FeedFrame frame;
  frame.keys[0x1E] = 0x80;  // A
  frame.keys[0x36] = 0x80;  // right shift
  di::ApplyFeedFrame(frame);
  PollInputDevices();
  Attach();
  ASSERT_TRUE(vm.Run("::a1 <- demo.pl.GetAsyncKeyState(0x41);\n::a2 <- demo.pl.GetAsyncKeyState(0x41);\n"
                     "::shift <- demo.pl.GetAsyncKeyState(0x10);\n::b <- demo.pl.GetAsyncKeyState(0x42);\n"
                     "::none <- demo.pl.GetAsyncKeyState(0x07);\n"));
  EXPECT_EQ(vm.Int("a1"), -32767);  // down, and pressed since the last call
  EXPECT_EQ(vm.Int("a2"), -32768);  // still down
  EXPECT_LT(vm.Int("shift"), 0);    // either shift key
  EXPECT_EQ(vm.Int("b"), 0);
  EXPECT_EQ(vm.Int("none"), 0);
  ReleaseDirectInput();
  di::ResetDevices();
}

TEST_F(PlayerTest, ClockPropertiesReadTheLocalTime) {
  Attach();
  EXPECT_GE(vm.Int("demo.pl.year"), 2000);
  const SQInteger month = vm.Int("demo.pl.month");
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_LE(vm.Int("demo.pl.sec"), 60);
  EXPECT_EQ(vm.Int("demo.pl.IsActive() ? 1 : 0"), 0);
}

}  // namespace
