// Maps of a world on the recording backend: an act of chip layers from a chip data file loaded
// with CreateMap, its layers drawn where the camera looks, chips turned into boxes (mirrored
// and turned) and events, and the release of a map with everything made from it.
#include "act/act_data.h"
#include "render/texture_manager.h"
#include "support/map_builders.h"
#include "support/program_device.h"
#include "world2d/animation_controller.h"
#include "world2d_fixture.h"

using namespace world2dtest;
using testsupport::PlacedChip;

namespace {

class MapTest : public WorldTest {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(testsupport::StartProgramDevice(true), nullptr); }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }
  void SetUp() override {
    WorldTest::SetUp();
    const std::string tiles = folder.Write("tiles.bmp", rendertest::MakeBmp(64, 32, 32, std::vector<uint32_t>(64 * 32, 0xFF806040)));
    const std::string chips = folder.Write(
        "field.chp", testsupport::ChipFile(
                         {
                             {1, 3, 0, 0, 32, 32, 0, 0, 0, 32, 32},   // a full block
                             {7, 3, 32, 0, 32, 32, 0, 16, 0, 16, 32},  // bound in its right half
                             {9, 3, 0, 0, 32, 32},                     // no bound
                         },
                         {{3, tiles}}));
    chipsPath = chips;
    std::vector<PlacedChip> ground;
    for (int i = 0; i < 30; ++i) ground.push_back({1, i * 32, 568});
    actPath = folder.Write(
        "field.act", testsupport::MapActFile(chips, {
                                                        {.name = "back", .chips = {{9, 0, 0}, {9, 500, 100}}},
                                                        {.name = "ground", .chips = ground},
                                                        {.name = "mirror",
                                                         .chips = {{7, 400, 300, -1, 1}, {7, 400, 400, 1, 1, 90},
                                                                   {7, 400, 200, -1, 1, 90}}},
                                                        {.name = "swap", .chips = {{1, 0, 0}}, .laterChips = {{1, 64, 0}}},
                                                    }));
    ASSERT_TRUE(Run("CreateWorld2D(null); world2d.SetState(0);"));
  }
  // Where a ray from (x0, y0) to (x1, y1) meets the boxes of group 1, or -1 for no hit.
  float RayX(float x0, float y0, float x1, float y1) {
    Run("hit <- Vector3(); from <- Vector3(); to <- Vector3(); from.x = " + std::to_string(x0) +
        "; from.y = " + std::to_string(y0) + "; to.x = " + std::to_string(x1) + "; to.y = " + std::to_string(y1) + ";");
    return Int("world2d.RayTest(hit, from, to, 1) ? 1 : 0") ? Float("hit.x") : -1;
  }
  float RayY(float x0, float y0, float x1, float y1) {
    return RayX(x0, y0, x1, y1) < 0 ? -1 : Float("hit.y");
  }
  C2DMapLayout* LayerLayout(const char* name) {
    sq_pushstring(vm, name, -1);
    Sqrat::Object shape(vm, -1);
    sq_pop(vm, 1);
    return static_cast<C2DMapLayout*>(World().mapManager.ResolveLayout(shape));
  }
  std::string actPath, chipsPath;
};

TEST_F(MapTest, LoadsDrawsWithTheCameraAndReleases) {
  EXPECT_EQ(Int("world2d.CreateMap(\"" + folder.Path("missing.act") + "\", \"x\") ? 1 : 0"), 0);
  EXPECT_TRUE(World().mapManager.maps.empty());
  ASSERT_EQ(Int("world2d.CreateMap(\"" + actPath + "\", \"field\") ? 1 : 0"), 1);
  EXPECT_EQ(Int("(\"field\" in getroottable() && \"pl\" in field && \"player\" in field) ? 1 : 0"), 1);
  EXPECT_EQ(Int("field.pl.staging ? 1 : 0"), 1);
  EXPECT_EQ(Int("Map.width"), Int("Map.width"));  // the class is registered
  ASSERT_TRUE(Run("world2d.AddRenderLayer(\"back\"); world2d.AddRenderLayer(\"ground\"); world2d.AddRenderLayer(\"none\");"));
  EXPECT_EQ(World().renderList.size(), 2u);
  C2DMapLayout* ground = LayerLayout("ground");
  ASSERT_NE(ground, nullptr);

  auto* control = platform::GetGfxTestControl(CGraphicsDevice::Instance().device);
  auto draws = [&] {
    control->ClearCalls();
    EXPECT_TRUE(RenderWorld2D());
    return control->CallsNamed("DrawPrimitiveUP").size();
  };
  Frames(1);
  const size_t atStart = draws();
  EXPECT_GT(atStart, 20u);  // the ground chips in view and the back chips
  EXPECT_EQ(ground->renderOffsetX, 0);
  // Scrolled to the right: the layout is placed relative to the view.
  ASSERT_TRUE(Run("camera2d.x = 600.0;"));
  Frames(1);
  const size_t scrolled = draws();
  EXPECT_EQ(ground->renderOffsetX, -600);
  EXPECT_GT(scrolled, 0u);
  EXPECT_EQ(World().mapManager.maps.front()->act->offsetX, -600);  // the act's offset follows

  // Releasing the map takes its layers out of the drawing and its act table away.
  ASSERT_TRUE(Run("world2d.ReleaseMap(\"field\");"));
  EXPECT_EQ(Int("(\"field\" in getroottable()) ? 1 : 0"), 0);
  for (auto& layer : World().renderList) EXPECT_TRUE(layer.expired());
  EXPECT_TRUE(World().mapManager.layerEntries.empty());
  EXPECT_TRUE(RenderWorld2D());
}

TEST_F(MapTest, ChipsBecomeBoxesAndEvents) {
  ASSERT_EQ(Int("world2d.CreateMap(\"" + actPath + "\", \"field\") ? 1 : 0"), 1);
  ASSERT_TRUE(Run("world2d.CreateCollisionFromMap(\"ground\", 1); world2d.CreateCollisionFromMap(\"mirror\", 1);"));
  // The ground's top at 568.
  EXPECT_NEAR(RayY(100, 400, 100, 590), 568, 0.01);
  // Mirrored: the bound in the right half of the chip becomes the left half (400..416).
  EXPECT_NEAR(RayX(380, 316, 440, 316), 400, 0.01);
  EXPECT_NEAR(RayX(440, 316, 380, 316), 416, 0.01);
  // Turned by 90 degrees about the chip centre (416, 416): the right half becomes the lower half.
  EXPECT_NEAR(RayY(408, 380, 408, 440), 416, 0.01);
  // Mirrored first, turned second: the upper half (200..216).
  EXPECT_NEAR(RayY(408, 180, 408, 240), 200, 0.05);

  ASSERT_TRUE(Run(R"(
    events <- [];
    world2d.CreateEventFromMap("mirror", function(id, l, t, r, b) { events.append([id, l, t, r, b]); }, this);
    world2d.CreateEventFromMap("mirror", 5, this);
  )"));
  EXPECT_EQ(Int("events.len()"), 3);
  EXPECT_EQ(Int("events[0][0]"), 7);
  EXPECT_EQ(Int("events[0][3] - events[0][1]"), 32);

  // Taken out of the world, then freed: the second removal does not touch the world again.
  ASSERT_TRUE(Run("world2d.RemoveCollisionFromMap(null);"));
  EXPECT_LT(RayY(100, 400, 100, 590), 0);
  ASSERT_TRUE(Run("world2d.RemoveCollisionFromMap(\"ground\");"));
  EXPECT_LT(RayY(100, 400, 100, 590), 0);
  EXPECT_NEAR(RayX(380, 316, 440, 316), -1, 0.01);  // the mirror boxes are out of the world, kept
  ASSERT_TRUE(Run("world2d.Release(); world2d.Create(null);"));
  EXPECT_TRUE(World().mapManager.layerEntries.empty());
}

// The collision world holds 16,384 objects (its broadphase has that many handles): a map layer
// that does not fit whole and an actor past the last free handle are script errors the script
// can catch, and the world goes on with what it has.
TEST_F(MapTest, TheCollisionWorldRefusesWhatPassesItsHandles) {
  // Four layers of 5,000 chips each, apart from one another (boxes that touch make pairs in
  // the broadphase, which only slow the test).
  std::vector<testsupport::MapLayerShape> layers;
  for (int k = 0; k < 4; ++k) {
    std::vector<PlacedChip> chips;
    for (int row = 0; row < 50; ++row)
      for (int column = 0; column < 100; ++column) chips.push_back({1, column * 64, k * 2000 + row * 40});
    layers.push_back({.name = "wide" + std::to_string(k), .chips = chips});
  }
  const std::string act = folder.Write("wide.act", testsupport::MapActFile(chipsPath, layers));
  ASSERT_EQ(Int("world2d.CreateMap(\"" + act + "\", \"wide\") ? 1 : 0"), 1);
  ASSERT_TRUE(Run(R"(
    made <- 0; said <- "";
    try {
      for (local i = 0; i < 4; i++) {
        world2d.CreateCollisionFromMap("wide" + i, 1);
        made++;
      }
    } catch (e) {
      said = e;
    }
  )"));
  EXPECT_EQ(Int("made"), 3);
  EXPECT_EQ(Value<int>("said.find(\"room for 1384 more objects, not 5000\") != null ? 1 : 0"), 1)
      << testsupport::EvaluateString(vm, "return said;");
  EXPECT_NEAR(RayY(16, -40, 16, 40), 0, 0.01);

  // Actors with a world box take the handles left, then are refused.
  ASSERT_TRUE(Run("world2d.CreateAnimationData(\"" + BoxAnimation() + "\");"));
  ASSERT_TRUE(Run(R"(
    actors <- 0; said = "";
    try {
      for (local i = 0; i < 2000; i++) {
        local a = world2d.CreateActor(100.0 + (i % 300) * 20, 8100.0 + (i / 300) * 40, 1.0, null, null);
        a.SetMotion(1, 0);
        actors++;
      }
    } catch (e) {
      said = e;
    }
  )"));
  EXPECT_EQ(Int("actors"), 1384);
  EXPECT_EQ(Value<int>("said.find(\"CreateActor\") != null ? 1 : 0"), 1) << testsupport::EvaluateString(vm, "return said;");
  Frames(2);
  EXPECT_EQ(World().collision.FreeHandles(), 0);

  // Room again once a layer's boxes are out.
  ASSERT_TRUE(Run("world2d.RemoveCollisionFromMap(\"wide0\"); world2d.CreateCollisionFromMap(\"wide3\", 1);"));
  EXPECT_EQ(World().collision.FreeHandles(), 0);
  EXPECT_NEAR(RayY(16, 5980, 16, 6040), 6000, 0.01);  // the fourth layer's first chip
}

TEST_F(MapTest, ReleasingAMapDropsLayersWhoseKeyChangedSince) {
  ASSERT_EQ(Int("world2d.CreateMap(\"" + actPath + "\", \"field\") ? 1 : 0"), 1);
  ASSERT_TRUE(Run("world2d.AddRenderLayer(\"swap\"); world2d.CreateCollisionFromMap(\"swap\", 1);"));
  Frames(3);  // the layer's second key is current now
  ASSERT_TRUE(Run("world2d.AddRenderLayer(\"swap\");"));
  EXPECT_EQ(World().mapManager.layerEntries.size(), 2u);
  ASSERT_TRUE(Run("world2d.ReleaseMap(\"field\");"));
  // Both entries went with the map: nothing is left that points into the freed act.
  EXPECT_TRUE(World().mapManager.layerEntries.empty());
  for (auto& layer : World().renderList) EXPECT_TRUE(layer.expired());
  EXPECT_TRUE(RenderWorld2D());
  EXPECT_LT(RayY(16, -20, 16, 40), 0);
}

// The map's act restarts its stage: the layouts the world draws and collides with were the
// old stage copy's and are gone. Nothing reads them; the entries made from them go.
TEST_F(MapTest, ARestartedStageDropsTheLayersOfItsOldCopy) {
  ASSERT_EQ(Int("world2d.CreateMap(\"" + actPath + "\", \"field\") ? 1 : 0"), 1);
  ASSERT_TRUE(Run("world2d.AddRenderLayer(\"ground\"); world2d.CreateCollisionFromMap(\"ground\", 1);"));
  // A layout instance of the map's act, handed over as such.
  ASSERT_TRUE(Run("world2d.AddRenderLayer(field.back.layout);"));
  Frames(1);
  EXPECT_TRUE(RenderWorld2D());
  ASSERT_EQ(World().mapManager.layerEntries.size(), 2u);
  EXPECT_NEAR(RayY(100, 400, 100, 590), 568, 0.01);
  ASSERT_TRUE(Run("field.pl.EndStage(); field.pl.BeginStage(0);"));
  EXPECT_TRUE(RenderWorld2D());  // before the world steps again
  Frames(1);
  EXPECT_TRUE(World().mapManager.layerEntries.empty());
  for (auto& layer : World().renderList) EXPECT_TRUE(layer.expired());
  EXPECT_LT(RayY(100, 400, 100, 590), 0);
  // The new copy's layers can be added again.
  ASSERT_TRUE(Run("world2d.AddRenderLayer(\"ground\"); world2d.CreateCollisionFromMap(\"ground\", 1);"));
  Frames(1);
  EXPECT_TRUE(RenderWorld2D());
  EXPECT_NEAR(RayY(100, 400, 100, 590), 568, 0.01);
}

// A map whose own act script releases it while the world updates its maps: the release waits
// for the end of the world's step.
TEST_F(MapTest, AMapReleasingItselfGoesAtTheEndOfTheStep) {
  const std::string chips = folder.Path("field.chp");
  const std::string selfReleasing = folder.Write(
      "quit.act", testsupport::MapActFile(chips, {{.name = "ground", .chips = {{1, 0, 568}}}}, 800, 600, "act",
                                          "function Update() { ::released <- true; ::world2d.ReleaseMap(\"quit\"); }"));
  ASSERT_EQ(Int("world2d.CreateMap(\"" + actPath + "\", \"field\") ? 1 : 0"), 1);
  ASSERT_EQ(Int("world2d.CreateMap(\"" + selfReleasing + "\", \"quit\") ? 1 : 0"), 1);
  ASSERT_TRUE(Run("world2d.AddRenderLayer(\"ground\");"));
  ASSERT_EQ(World().mapManager.maps.size(), 2u);
  Frames(1);
  EXPECT_EQ(Int("(\"released\" in getroottable()) ? 1 : 0"), 1);
  ASSERT_EQ(World().mapManager.maps.size(), 1u);
  EXPECT_EQ(World().mapManager.maps.front()->act->stName, "field");
  Frames(2);
  EXPECT_TRUE(RenderWorld2D());
}

}  // namespace

namespace {

// Trail actors on the same device: the ribbon follows the path drawn, textured from the key.
using TrailTest = MapTest;

TEST_F(TrailTest, TrailActorsLeaveARibbonAlongTheirPath) {
  KeyRecord key;
  key.width = 16, key.height = 8;
  TakeRecord take;
  take.loop = true;
  take.keys = {key};
  AnimationFileWriter file;
  file.Texture("tiles.bmp").Motion(1, take);
  ASSERT_TRUE(Run("world2d.CreateAnimationData(\"" + folder.Write("trail.anm", file.Bytes()) + "\");"
                  "world2d.AddRenderLayerActor(0);"
                  "t <- world2d.CreateActorTrail(10.0, 20.0, 1.0, null, { length = 6 });"
                  "t.SetMotion(1, 0); t.vx = 4.0;"
                  "n <- world2d.CreateActorTrail(10.0, 20.0, 1.0, null, 3.7);"
                  "none <- world2d.CreateActorTrail(10.0, 20.0, 1.0, null, \"x\");"));
  auto* trail = static_cast<AnimationControllerTrail*>(static_cast<Actor2D*>(Sqrat::RootTable(vm).GetSlot("t").GetInstance())->controller);
  auto* three = static_cast<AnimationControllerTrail*>(static_cast<Actor2D*>(Sqrat::RootTable(vm).GetSlot("n").GetInstance())->controller);
  auto* zero = static_cast<AnimationControllerTrail*>(static_cast<Actor2D*>(Sqrat::RootTable(vm).GetSlot("none").GetInstance())->controller);
  EXPECT_EQ(trail->trailLength, 6);
  EXPECT_EQ(three->trailLength, 3);
  EXPECT_EQ(zero->trailLength, 0);
  // A trail longer than a trail sprite is made for is refused with a script error, not sized
  // beyond memory; the longest allowed is made.
  ASSERT_TRUE(Run("trailError <- \"\"; huge <- 1;"
                  "try { huge = world2d.CreateActorTrail(0.0, 0.0, 1.0, null, 1 << 30); } catch (e) { trailError = e; }"));
  EXPECT_EQ(Int("trailError.find(\"4096\") != null && huge == 1 ? 1 : 0"), 1);
  EXPECT_EQ(Int("world2d.CreateActorTrail(0, 0, 1, null, { length = 4096 }) != null ? 1 : 0"), 1);
  EXPECT_FALSE(trail->trail.texture.IsNull());
  EXPECT_FLOAT_EQ(trail->trail.halfWidth, 8);  // half the key's width
  for (int i = 0; i < 10; ++i) {
    Frames(1);
    ASSERT_TRUE(RenderWorld2D());
  }
  // The history keeps the newest points of the path, one per frame drawn.
  ASSERT_EQ(trail->trail.history.size(), 5u);
  EXPECT_FLOAT_EQ(trail->trail.history.back().x, Float("t.x"));
  EXPECT_FLOAT_EQ(trail->trail.history.back().x - trail->trail.history.front().x, 16);
  EXPECT_EQ(Int("t.left == t.right ? 1 : 0"), 1);  // no boxes
}

}  // namespace
