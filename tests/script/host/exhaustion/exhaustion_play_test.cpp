// Script loops that make engine objects until there is no room for more, in the running
// bundled game: each loop ends in a script error that the script catches, what was made before
// stays usable, the game's frames go on, and once memory is back the same native works again.
// A cap on this thread's operator new stands for memory running out, so the loops need little
// of the machine's memory; the device's refusal stands for video memory running out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/gfx/recording.h"
#include "render/graphics_device.h"
#include "support/allocation_cap.h"
#include "support/demo_game.h"
#include "support/script_run.h"

namespace {

using testsupport::AllocationCap;
using testsupport::DemoGame;
using testsupport::KeysAt;

constexpr uint8_t kReturn = 28;

// What a loop did: how many calls it made, how many of them gave null, and the error it
// caught ("none" when it made them all).
struct Outcome {
  int made;
  int nulls;
  std::string error;
};

class ScriptExhaustion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    game_ = new DemoGame;
    if (!game_->Start()) {
      skipped_ = game_->skipped;
      started_ = false;
      return;
    }
    started_ = true;
    // The script's loop: make(i) for each slot of an array sized beforehand (so that only the
    // native under test asks for memory), then what it made and the error it caught. A
    // statement per line: the loop runs as one compiled buffer.
    ASSERT_TRUE(DemoGame::Run(
        "exhaust <- { made = 0, nulls = 0, error = null, held = null, table = null };\n"
        "function Exhaust(make, most)\n"
        "{\n"
        "  local e = ::exhaust\n"
        "  e.made = 0\n"
        "  e.nulls = 0\n"
        "  e.error = null\n"
        "  try {\n"
        "    for (local i = 0; i < most; i++) {\n"
        "      e.held[i] = make(i)\n"
        "      if (e.held[i] == null) e.nulls++\n"
        "      e.made = i + 1\n"
        "    }\n"
        "  } catch (error) {\n"
        "    e.error = error\n"
        "  }\n"
        "}\n"));
  }
  static void TearDownTestSuite() {
    delete game_;
    game_ = nullptr;
  }
  void SetUp() override {
    if (!started_) {
      if (skipped_) GTEST_SKIP() << "no OpenGL device here";
      FAIL() << "the game did not start";
    }
  }

  // Runs the loop over `make` (a script function of i) under a cap of `cap` bytes.
  static Outcome Exhaust(const std::string& make, size_t cap, int most) {
    EXPECT_TRUE(DemoGame::Run("::exhaust.held = array(" + std::to_string(most) + ");"));
    {
      AllocationCap capped(cap);
      if (!DemoGame::Run("::Exhaust(" + make + ", " + std::to_string(most) + ");")) return {-1, -1, "the loop broke"};
    }
    const int made = int(DemoGame::Value("::exhaust.made"));
    const int nulls = int(DemoGame::Value("::exhaust.nulls"));
    const std::string error = testsupport::EvaluateString(
        GetScriptVM(), "local e = ::exhaust.error; return e == null ? \"none\" : e.tostring();");
    return {made, nulls, error};
  }

  // Frames of the game, the last one drawn.
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(game_->Frame({}, i == n - 1)) << i;
  }

  static void EnterField3D() {
    if (DemoGame::Value("field3d.active ? 1 : 0") == 1) return;
    ASSERT_TRUE(DemoGame::Run("field3d.introMovie <- false;"));
    for (int frame = 0; frame < 20; ++frame)
      ASSERT_NO_FATAL_FAILURE(game_->Frame(KeysAt(frame, {{10, 13, kReturn}}), false)) << frame;
    ASSERT_EQ(DemoGame::Value("field3d.active ? 1 : 0"), 1);
  }

  static DemoGame* game_;
  static bool started_, skipped_;
};

DemoGame* ScriptExhaustion::game_ = nullptr;
bool ScriptExhaustion::started_ = false;
bool ScriptExhaustion::skipped_ = false;

// Each kind of 2D picture: run-time resources of the title act (a snapshot of a text layer,
// a back-buffer snapshot, a bitmap from a file) and the render queue's targets. The resources
// made are deleted again afterwards, and one more is made to show the native works again.
TEST_F(ScriptExhaustion, PicturesPastMemoryAreACaughtErrorAndTheGameGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Frames(3));
  ASSERT_TRUE(DemoGame::Run(
      "probeLayer <- act.pl.CreateLayerString(\"probe\", false);\n"
      "probeLayer.PushBack(\"exhaustion\");\n"
      "probeLayer.visible = false;\n"
      "act.pl.DeleteResource(act.pl.CreateLayerSnap(probeLayer));\n"
      "targets <- array(12000);\n"
      "foreach (i, t in targets) targets[i] = RenderTarget();\n"));
  struct Case {
    const char* kind;
    const char* make;  // a script function of i
    const char* drop;  // a script statement giving back what ::exhaust.held holds
  };
  const std::string deleteHeld =
      "foreach (r in ::exhaust.held) if (r != null) act.pl.DeleteResource(r)\n"
      "::exhaust.held = null\n";
  const Case cases[] = {
      {"CreateLayerSnap", "function(i) { return act.pl.CreateLayerSnap(::probeLayer) }", deleteHeld.c_str()},
      {"CreateBackbufferSnap", "function(i) { return act.pl.CreateBackbufferSnap() }", deleteHeld.c_str()},
      {"CreateResource2D", "function(i) { return act.pl.CreateResource2D(\"data/world/crate.png\") }",
       deleteHeld.c_str()},
      // The targets are made beforehand: the loop makes only their textures.
      {"RenderTarget", "function(i) { ::targets[i].Create(8, 8)\n return ::targets[i]\n }",
       "::targets = array(12000)\n foreach (i, t in ::targets) ::targets[i] = RenderTarget()\n"
       "::exhaust.held = null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const Outcome out = Exhaust(c.make, 1 << 20, 100000);
    EXPECT_EQ(out.error, "not enough memory");
    EXPECT_GT(out.made, 10);
    EXPECT_EQ(out.nulls, 0);
    EXPECT_TRUE(DemoGame::Run(c.drop));
    ASSERT_NO_FATAL_FAILURE(Frames(2));
    // With memory back, one more of the kind is made.
    EXPECT_TRUE(DemoGame::Run(std::string("::probeMade <- (") + c.make + ")(0);"));
    EXPECT_EQ(DemoGame::Value("::probeMade != null ? 1 : 0"), 1);
    ASSERT_TRUE(DemoGame::Run("::probeMade = null;"));
  }
  EXPECT_EQ(game_->MessageBoxes(), 0u) << game_->FirstMessageBox();
}

// A device out of video memory refuses the snapshot's texture: the native gives null, as it
// does for any snapshot it cannot make, and the next one is made.
TEST_F(ScriptExhaustion, ASnapshotTheDeviceRefusesIsNull) {
  platform::GetGfxTestControl(CGraphicsDevice::Instance().device)->FailCreate("CreateTexture", 1);
  EXPECT_EQ(DemoGame::Value("act.pl.CreateLayerSnap(::probeLayer) == null ? 1 : 0"), 1);
  ASSERT_TRUE(DemoGame::Run("::probeMade <- act.pl.CreateLayerSnap(::probeLayer);"));
  EXPECT_EQ(DemoGame::Value("::probeMade != null && ::probeMade.image_width > 0 ? 1 : 0"), 1);
  ASSERT_TRUE(DemoGame::Run("act.pl.DeleteResource(::probeMade); ::probeMade = null;"));
  ASSERT_NO_FATAL_FAILURE(Frames(2));
}

// Table slots of the game's VM.
TEST_F(ScriptExhaustion, TableSlotsPastMemoryAreACaughtError) {
  ASSERT_TRUE(DemoGame::Run("::exhaust.table = {};"));
  const Outcome out = Exhaust("function(i) { ::exhaust.table[i] <- i\n return null\n }", 2 << 20, 1 << 22);
  EXPECT_EQ(out.error, "not enough memory");
  EXPECT_GT(out.made, 1000);
  EXPECT_EQ(DemoGame::Value("::exhaust.table.len()"), out.made);
  ASSERT_TRUE(DemoGame::Run("::exhaust.table = null; ::exhaust.held = null;"));
  ASSERT_NO_FATAL_FAILURE(Frames(2));
}

// The 3D world's objects, items and characters; each loop's leftovers are released, frames of
// the world go on, and one more of the kind is made.
TEST_F(ScriptExhaustion, WorldObjectsPastMemoryAreACaughtErrorAndTheWorldGoesOn) {
  ASSERT_NO_FATAL_FAILURE(EnterField3D());
  ASSERT_TRUE(DemoGame::Run(
      "function ExhaustAt(i) { local v = Vector3()\n v.x = (i % 50) * 40.0 - 1000.0\n"
      " v.y = (i / 50) % 50 * 40.0 - 2800.0\n v.z = 400.0 + i / 2500 * 60.0\n return v\n }\n"));
  struct Case {
    const char* kind;
    const char* make;
  };
  const Case cases[] = {
      {"CreateObject",
       "function(i) { return world.CreateObject(\"probe\", props.crateKind, ExhaustAt(i), Vector3(), null, null, "
       "null) }"},
      {"CreateItem", "function(i) { return world.CreateItem(\"probe\", props.bottleKind, ExhaustAt(i)) }"},
      {"CreateCharacter",
       "function(i) { return world.CreateCharacter(\"probe\" + i, \"data/chara/dummy.mot\", ExhaustAt(i), null) }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const Outcome out = Exhaust(c.make, 2 << 20, 20000);
    EXPECT_EQ(out.error, "not enough memory");
    EXPECT_GT(out.made, 2);
    EXPECT_EQ(out.nulls, 0);  // memory running out is an error, not a kind that fails to load
    ASSERT_NO_FATAL_FAILURE(Frames(2));
    ASSERT_TRUE(DemoGame::Run("foreach (o in ::exhaust.held) if (o != null) o.Release()\n ::exhaust.held = null\n"));
    ASSERT_NO_FATAL_FAILURE(Frames(2));
    EXPECT_TRUE(DemoGame::Run(std::string("::probeMade <- (") + c.make + ")(0);"));
    EXPECT_EQ(DemoGame::Value("::probeMade != null ? 1 : 0"), 1);
    ASSERT_TRUE(DemoGame::Run("::probeMade.Release(); ::probeMade = null;"));
    ASSERT_NO_FATAL_FAILURE(Frames(2));
  }
  // A character's own script that cannot be compiled for want of memory is reported as any
  // script that does not run; nothing else is.
  if (game_->MessageBoxes() > 0)
    EXPECT_NE(game_->FirstMessageBox().find("RunScript Error"), std::string::npos) << game_->FirstMessageBox();
}

}  // namespace
