// The 3D world through its root natives and script class: create, reset, release and create
// again with the world script's callbacks; the frame states and their callbacks; lights.
#include "world3d_fixture.h"

#include "platform/audio/audio_mixer.h"
#include "platform/audio/dsound.h"
#include "sound/ds_device.h"

using namespace world3dtest;

namespace {

using WorldLifecycleTest = WorldTest;

const char* kCountingScript =
    "::inits <- (\"inits\" in getroottable()) ? ::inits : 0;"
    "::releases <- (\"releases\" in getroottable()) ? ::releases : 0;"
    "::updates <- 0;"
    "function Init() { ::inits++; }"
    "function Release() { ::releases++; ::releasedName <- ::label; }"
    "function Update() { ::updates++; }";

TEST_F(WorldLifecycleTest, CreateResetReleaseAndCreateAgain) {
  Scripts()["a.nut"] = std::string(kCountingScript) + "::label <- \"a\";";
  Scripts()["b.nut"] = std::string(kCountingScript) + "::label <- \"b\";";
  ASSERT_TRUE(Run("local p = WorldProperty(); p.scriptName = \"a.nut\"; CreateWorld(p);"));
  ASSERT_NE(GetWorld(), nullptr);
  EXPECT_EQ(Int("world.GetState()"), -1);
  EXPECT_EQ(Int("world.count"), 1);
  EXPECT_EQ(Int("inits"), 1);
  EXPECT_EQ(Int("camera != null"), 1);

  // Reset: lights go, the script's Init runs again, the count is back at 1.
  ASSERT_TRUE(Run("local v = Vector3(); world.CreatePointLight(v, 1.0, 1.0, 1.0, 1.0, 100.0); world.count = 7;"
                  "world.SetState(0); world.Reset();"));
  EXPECT_EQ(GetWorld()->lights.size(), 0u);
  EXPECT_EQ(Int("inits"), 2);
  EXPECT_EQ(Int("world.count"), 1);
  EXPECT_EQ(Int("world.GetState()"), -1);

  // A new world: the old script's Release runs before the new script file.
  ASSERT_TRUE(Run("local p = WorldProperty(); p.scriptName = \"b.nut\"; CreateWorld(p);"));
  EXPECT_EQ(Int("releases"), 1);
  EXPECT_EQ(Int("releasedName == \"a\""), 1);
  EXPECT_EQ(Int("label == \"b\""), 1);
  EXPECT_EQ(Int("inits"), 3);

  ASSERT_TRUE(Run("ReleaseWorld();"));
  EXPECT_EQ(GetWorld(), nullptr);
  EXPECT_EQ(Int("releases"), 2);
  EXPECT_EQ(Int("world == null && point == null"), 1);
  ASSERT_TRUE(Run("ReleaseWorld();"));  // none: nothing

  ASSERT_TRUE(Run("CreateWorld(WorldProperty());"));
  ASSERT_NE(GetWorld(), nullptr);
  EXPECT_EQ(Int("world.GetState()"), -1);
  // Without terrain the broadphase spans 1000 units around the origin and rays find nothing.
  EXPECT_EQ(Int("world.RayTest(Vector3(), Vector3(0.0, 0.0, 100.0), Vector3(0.0, 0.0, -100.0), -1)"), 0);
}

TEST_F(WorldLifecycleTest, PropertyCopiesAllFields) {
  ASSERT_TRUE(Run("local p = WorldProperty(); p.terrainName = \"t\"; p.massMin = 0.5; p.useDynamicMaterial = true;"
                  "q <- clone p; q.terrainName = \"u\"; keep <- p;"));
  EXPECT_EQ(Int("keep.terrainName == \"t\" && q.massMin == 0.5 && q.useDynamicMaterial"), 1);
}

using WorldStateTest = WorldTest;

TEST_F(WorldStateTest, TransitionsTable) {
  ASSERT_TRUE(Run("CreateWorld(WorldProperty());"));
  World* world = GetWorld();
  struct Step {
    const char* call;
    int32_t state;
    bool pause;
  };
  const Step steps[] = {
      {"world.SetPause(true)", -1, false},  // not running: nothing
      {"world.SetState(0)", 0, false},      {"world.SetPause(false)", 0, false},
      {"world.SetPause(true)", 1, true},    {"world.SetPause(true)", 1, true},
      {"world.SetPause(false)", 0, false},  {"world.SetState(2)", 2, false},
      {"world.SetPause(true)", 2, false},   {"world.SetState(4)", 4, false},
      {"world.SetPause(true)", 4, false},   {"world.SetState(3)", 3, false},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(Run(std::string(step.call) + ";")) << step.call;
    EXPECT_EQ(world->state, step.state) << step.call;
    EXPECT_EQ(world->pause, step.pause) << step.call;
  }
  // The same state again keeps a prepared frame.
  world->framePrepared = true;
  world->SetState(3);
  EXPECT_TRUE(world->framePrepared);
  world->SetState(0);
  EXPECT_FALSE(world->framePrepared);
}

TEST_F(WorldStateTest, CallbacksPerState) {
  Scripts()["w.nut"] = kCountingScript;
  ASSERT_TRUE(Run("local p = WorldProperty(); p.scriptName = \"w.nut\"; CreateWorld(p);"));
  World* world = GetWorld();
  // Idle: the frame is prepared, the script is not called.
  UpdateWorld();
  EXPECT_EQ(Int("updates"), 0);
  EXPECT_TRUE(world->framePrepared);
  EXPECT_EQ(world->count, 2);

  // Running: the script every frame, the physics on even counts only.
  world->SetState(0);
  const int32_t before = world->physicsSteps;
  for (int i = 0; i < 4; ++i) UpdateWorld();
  EXPECT_EQ(Int("updates"), 4);
  EXPECT_EQ(world->physicsSteps - before, 2);
  EXPECT_TRUE(world->framePrepared);

  // Paused: the script, no physics. Frozen: neither.
  world->SetPause(true);
  const int32_t paused = world->physicsSteps;
  UpdateWorld();
  UpdateWorld();
  EXPECT_EQ(Int("updates"), 6);
  EXPECT_EQ(world->physicsSteps, paused);
  world->SetState(2);
  UpdateWorld();
  EXPECT_EQ(Int("updates"), 6);

  // The render preparation consumes the prepared frame; an unprepared frame keeps the queues.
  world->SetState(0);
  UpdateWorld();
  EXPECT_TRUE(RenderWorld());
  EXPECT_FALSE(world->framePrepared);
  EXPECT_TRUE(RenderWorld());
  // With the world's lock held elsewhere the frame is skipped.
  UpdateWorld();
  world->worldLock.Enter();
  std::thread other([] { EXPECT_FALSE(RenderWorld()); });
  other.join();
  world->worldLock.Leave();
}

TEST_F(WorldStateTest, StereoWithoutPreparedFrameDrawsNothing) {
  ASSERT_TRUE(Run("CreateWorld(WorldProperty()); world.SetState(0); world.enableAnaglyph = true;"));
  World* world = GetWorld();
  EXPECT_FALSE(world->framePrepared);
  RenderManager::Instance().lights.push_back(LightRecord{});  // the preparation would empty it
  EXPECT_FALSE(RenderWorld());
  EXPECT_EQ(RenderManager::Instance().lights.size(), 1u);
  UpdateWorld();
  EXPECT_TRUE(RenderWorld());
  EXPECT_EQ(RenderManager::Instance().lights.size(), 0u);
}

TEST_F(WorldStateTest, GetPointOfTheTerrain) {
  World& world = *MakeTerrainWorld();
  NamespaceGlobal::SqVector3 out{7, 8, 9};
  world.GetPoint("no such node", 0, &out);
  EXPECT_EQ(out.x, 7);
  EXPECT_EQ(out.z, 9);
  world.GetPoint("ground", 0, &out);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.z, 0);
}

TEST_F(WorldStateTest, FailingUpdateIsDroppedAndReleaseFromUpdateIsSafe) {
  Scripts()["bad.nut"] = "::calls <- 0; function Update() { ::calls++; throw \"broken\"; }";
  ASSERT_TRUE(Run("local p = WorldProperty(); p.scriptName = \"bad.nut\"; CreateWorld(p); world.SetState(0);"));
  UpdateWorld();
  UpdateWorld();
  EXPECT_EQ(Int("calls"), 1);

  Scripts()["quit.nut"] = "function Update() { ReleaseWorld(); }";
  ASSERT_TRUE(Run("local p = WorldProperty(); p.scriptName = \"quit.nut\"; CreateWorld(p); world.SetState(0);"));
  UpdateWorld();
  EXPECT_EQ(GetWorld(), nullptr);
}

// A script may set the frame count to its largest value: the next frame goes on from the
// smallest, and odd and even frames still alternate (no overflow).
TEST_F(WorldStateTest, TheFrameCountGoesOnPastItsLargestValue) {
  ASSERT_TRUE(Run("CreateWorld(WorldProperty()); world.SetState(0); world.count = 2147483647;"));
  UpdateWorld();
  EXPECT_EQ(Int("world.count"), -2147483647 - 1);
  UpdateWorld();
  EXPECT_EQ(Int("world.count"), -2147483647);
}

TEST_F(WorldStateTest, LightsHandedToTheRenderer) {
  ASSERT_TRUE(Run("CreateWorld(WorldProperty()); world.SetState(0);"
                  "near <- world.CreatePointLight(Vector3(), 1.0, 1.0, 0.5, 0.25, 100.0);"
                  "off <- world.CreatePointLight(Vector3(), 0.0, 1.0, 1.0, 1.0, 100.0);"
                  "edge <- world.CreateSpotLight(Vector3(), Vector3(), 1.0, 1.0, 1.0, 1.0, 50.0, 30.0);"
                  "far <- world.CreatePointLight(Vector3(), 1.0, 1.0, 1.0, 1.0, 100.0);"));
  World* world = GetWorld();
  world->camera.mode = 3;  // fixed at its eye
  world->camera.vEye = {0, 0, 0};
  ASSERT_TRUE(Run("edge.x = 10000.0; far.x = 10000.5; near.z = 5.0;"));
  // Frame after frame the renderer holds this frame's lights only.
  for (int frame = 0; frame < 4; ++frame) {
    UpdateWorld();
    ASSERT_TRUE(RenderWorld());
    ASSERT_EQ(RenderManager::Instance().lightCount, 2) << "frame " << frame;
  }
  const auto& lights = RenderManager::Instance().lights;
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_EQ(lights[0].centre[2], 5.0f);
  EXPECT_EQ(lights[1].type, 1);
  EXPECT_EQ(lights[1].coneAngle, 30.0f);
  // A released light's instance is emptied: using it is a script error, and the world keeps
  // nothing of it, however many lights come and go.
  ASSERT_TRUE(Run("world.ReleaseLight(near);"));
  EXPECT_FALSE(Run("near.a = 2.0;"));
  EXPECT_EQ(world->lights.size(), 3u);
  ASSERT_TRUE(Run("for (local i = 0; i < 100; ++i) world.ReleaseLight(world.CreatePointLight(Vector3(), 1.0, 1.0, 1.0, "
                  "1.0, 10.0));"));
  EXPECT_EQ(world->lights.size(), 3u);
  EXPECT_EQ(world->lightInstances.size(), 3u);
  ASSERT_TRUE(Run("ReleaseWorld();"));
  EXPECT_FALSE(Run("edge.a = 3.0;"));
  EXPECT_FALSE(Run("local v = far.x;"));
}

// The world hands the camera to the sound listener: a sound on the picture's left is louder in
// the left channel, whichever way the camera looks.
TEST_F(WorldStateTest, TheListenerHearsThePicturesLeftOnTheLeft) {
  platform::SetAudioOutputEnabled(false);
  ASSERT_TRUE(InitDirectSound(nullptr, 1));
  ASSERT_TRUE(Run("CreateWorld(WorldProperty()); world.SetState(0);"));
  World* world = GetWorld();
  world->camera.mode = 3;  // fixed at its eye
  struct Case {
    D3DXVECTOR3 at, left;  // look-at point; a point on the picture's left
  } cases[] = {
      {{1000, 0, 100}, {1000, 300, 100}},   // along +x: +y is on the left
      {{-1000, 0, 100}, {-1000, -300, 100}}, // along -x
      {{0, 1000, 100}, {-300, 1000, 100}},   // along +y: -x is on the left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
    world->camera.vEye = {0, 0, 100};
    world->camera.vAt = c.at;
    UpdateWorld();
    const platform::ListenerParams& listener = GetDirectSound()->Mixer().Listener();
    const D3DXVECTOR3 right = c.at + (c.at - c.left);
    platform::Sound3DParams source;
    source.minDistance = 100;
    source.maxDistance = 100000;
    float l = 0, r = 0;
    source.position = {c.left.x, c.left.y, c.left.z};
    platform::CAudioMixer::Compute3DGains(source, false, listener, &l, &r);
    EXPECT_GT(l, r * 1.2f) << "left";
    source.position = {right.x, right.y, right.z};
    platform::CAudioMixer::Compute3DGains(source, false, listener, &l, &r);
    EXPECT_GT(r, l * 1.2f) << "right";
  }
  ReleaseWorld();
  ReleaseDirectSound();
  platform::SetAudioOutputEnabled(true);
}

// The world's "world", "camera" and "time" instances a script kept past the world's end are
// emptied: using them is a script error, whether the world was released or replaced.
TEST_F(WorldLifecycleTest, KeptInstancesOfAGoneWorldRaiseErrors) {
  for (const char* end : {"ReleaseWorld();", "CreateWorld(WorldProperty());"}) {
    SCOPED_TRACE(end);
    ASSERT_TRUE(Run("CreateWorld(WorldProperty()); w <- world; c <- camera; t <- time;"));
    ASSERT_TRUE(Run(end));
    EXPECT_FALSE(Run("w.GetState();"));
    EXPECT_FALSE(Run("local n = w.count;"));
    EXPECT_FALSE(Run("c.SetMode(1);"));
    EXPECT_FALSE(Run("t.Set(0, 1, 0);"));
    EXPECT_FALSE(Run("local n = t.count;"));
  }
  // The world that replaced the first one works.
  EXPECT_EQ(Int("world.GetState()"), -1);
  EXPECT_EQ(Int("time.Get(0, 1, 0)"), 3600000);
  ASSERT_TRUE(Run("camera.SetMode(1);"));
}

// A world script's Init that releases or replaces its own world: the world goes once Init has
// returned, and a replacing world is the one left.
TEST_F(WorldLifecycleTest, ReleasedOrReplacedFromItsOwnInit) {
  Scripts()["quit.nut"] = "function Init() { ReleaseWorld(); } function Update() {}";
  Scripts()["swap.nut"] =
      "function Init() { if (!(\"swapped\" in getroottable())) { ::swapped <- 1; CreateWorld(WorldProperty()); } }";
  ASSERT_TRUE(Run("local p = WorldProperty(); p.scriptName = \"quit.nut\"; CreateWorld(p);"));
  EXPECT_EQ(GetWorld(), nullptr);
  EXPECT_EQ(Int("world == null && camera == null && time == null"), 1);
  UpdateWorld();
  ASSERT_TRUE(Run("local p = WorldProperty(); p.scriptName = \"swap.nut\"; CreateWorld(p);"));
  ASSERT_NE(GetWorld(), nullptr);
  EXPECT_EQ(Int("world.GetState()"), -1);
  ASSERT_TRUE(Run("world.SetState(0);"));
  UpdateWorld();
  EXPECT_EQ(Int("world.GetState()"), 0);
}

}  // namespace
