// The clock of the 3D world and its time table blending the environment blocks; the camera's
// view and projection matrices.
#include <cstdio>
#include <fstream>

#include "mesh/material.h"
#include "mesh/resource_managers.h"
#include "support/game_folder.h"
#include "support/mesh_builder.h"
#include "support/vehicle_files.h"
#include "world3d_fixture.h"

using namespace world3dtest;

namespace {

using TimeTest = WorldTest;

TEST_F(TimeTest, ClockSplitsAndClamps) {
  Time clock;
  clock.Set(1, 2, 3);
  EXPECT_EQ(clock.count, 93780000);
  clock.Update();
  EXPECT_EQ(clock.day, 1);
  EXPECT_EQ(clock.hour, 2);
  EXPECT_EQ(clock.minute, 3);
  EXPECT_EQ(clock.second, 0);
  clock.count = Time::kLast - 5;
  clock.SetSpeed(100);
  clock.Update();
  EXPECT_EQ(clock.count, Time::kLast);
  EXPECT_EQ(clock.day, 4);
  EXPECT_EQ(clock.hour, 23);
  EXPECT_EQ(clock.millisecond, 999);
  clock.count = 50;
  clock.SetSpeed(-100);
  clock.Update();
  EXPECT_EQ(clock.count, 0);
}

TEST_F(TimeTest, TableBlendsEnvironmentBetweenRows) {
  testsupport::GameFolder folder;
  auto write = [&folder](const char* name, const std::string& text) {
    folder.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  };
  write("w3d_dawn.csv", "FogLength,100\nFogRadius,10\n");
  write("w3d_noon.csv", "FogLength,300\nFogRadius,30\n");
  write("w3d_dusk.csv", "FogLength,500\nFogRadius,50\n");
  Time clock;
  // Day 0 06:00, 12:00 and day 1 06:00 (108000000 ms); an empty key skips its row.
  ASSERT_TRUE(clock.CreateFromText("0_06,w3d_dawn.csv,,day,\n,skipped.csv\n0_12,w3d_noon.csv,,day,\n"
                                   "1_06,w3d_dusk.csv,,night,\n"));
  ASSERT_EQ(clock.rows.size(), 3u);
  EXPECT_EQ(clock.rows[0].start, 21600000);
  EXPECT_EQ(clock.rows[0].end, 43200000);
  EXPECT_EQ(clock.rows[2].start, 108000000);
  EXPECT_EQ(clock.rows[2].end, 108000000);
  EXPECT_EQ(clock.rows[2].terrainVariant, "night");
  EnvironmentState& e = RenderManager::Instance().environment;
  struct Case {
    int32_t day, hour, minute;
    int32_t row;
    float t, fogLength;
  };
  const Case cases[] = {
      {0, 6, 0, 0, 0.0f, 100},   {0, 9, 0, 0, 0.5f, 200},   {0, 12, 0, 0, 1.0f, 300},
      {0, 12, 1, 1, 1 / 1080.0f, 300 + 200 / 1080.0f},       {0, 21, 0, 1, 0.5f, 400},
      {1, 6, 1, 2, 0.0f, 500},   {4, 23, 0, 2, 0.0f, 500},  {0, 3, 0, 0, 0.0f, 100},  // before the first row
  };
  for (const Case& c : cases) {
    clock.Set(c.day, c.hour, c.minute);
    const float t = clock.SelectRow();
    EXPECT_EQ(clock.index, c.row) << c.day << " " << c.hour << ":" << c.minute;
    EXPECT_NEAR(t, c.t, 1e-4f) << c.day << " " << c.hour << ":" << c.minute;
    EXPECT_NEAR(e.current.fogLength, c.fogLength, 0.05f) << c.day << " " << c.hour << ":" << c.minute;
  }
  // One row: the blend stays 0.
  Time single;
  ASSERT_TRUE(single.CreateFromText("0_00,w3d_noon.csv,,,\n"));
  single.Set(2, 0, 0);
  EXPECT_EQ(single.SelectRow(), 0.0f);
  EXPECT_FLOAT_EQ(e.current.fogLength, 300);
  EXPECT_FALSE(single.CreateFromText(",nothing\n"));
}

// A key that is not a day digit and an hour of the day damages the table: it is refused whole.
TEST_F(TimeTest, DamagedKeysRefuseTheTable) {
  Time clock;
  for (const char* key : {"zzzz", "0_24", "0_9x", "a_06", "0_-1"}) {
    const std::string table = std::string("0_00,a.csv,,,\n") + key + ",b.csv,,,\n";
    EXPECT_FALSE(clock.CreateFromText(table.c_str())) << key;
    EXPECT_TRUE(clock.rows.empty()) << key;
  }
  ASSERT_TRUE(clock.CreateFromText("0_00,a.csv,,,\n9_00,b.csv,,,\n9_23,c.csv,,,\n"));
  EXPECT_EQ(clock.rows[2].start, (9 * 24 + 23) * 3600000);
  // A clock set far before a late row: the blend stays in range, with no overflow on the way.
  clock.index = 1;
  clock.count = -2147483647;
  EXPECT_EQ(clock.BlendFactor(), 0.0f);
  clock.count = 2147483647;
  EXPECT_EQ(clock.BlendFactor(), 1.0f);
}

// Times beyond the clock's five days, or before its start, are the clock's ends.
TEST_F(TimeTest, LargeTimesAreTheClocksEnds) {
  ASSERT_TRUE(Run("CreateWorld(WorldProperty());"));
  EXPECT_EQ(Int("time.Get(255, 0, 0)"), Time::kLast);
  EXPECT_EQ(Int("time.Get(0, 2147483647, 2147483647)"), Time::kLast);
  EXPECT_EQ(Int("time.Get(-255, 0, 0)"), 0);
  EXPECT_EQ(Int("time.Get(1, 2, 3)"), 93780000);
  ASSERT_TRUE(Run("time.Set(100000, 0, 0);"));
  EXPECT_EQ(Int("time.count"), Time::kLast);
}

TEST_F(TimeTest, WorldPublishesItsClock) {
  ASSERT_TRUE(Run("CreateWorld(WorldProperty()); world.SetState(0); time.SetSpeed(1000); time.Set(0, 1, 0);"));
  UpdateWorld();
  EXPECT_EQ(Int("time.count"), 3601000);
  EXPECT_EQ(Int("time.hour"), 1);
  ASSERT_TRUE(Run("world.Reset();"));
  EXPECT_EQ(Int("time.count"), 0);
}

using CameraTest = WorldTest;

// Where a point lands on the screen: the view-projection's clip coordinates over w.
platform::D3DXVECTOR3 Project(const Camera& camera, const platform::D3DXVECTOR3& p) {
  platform::D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &p, &camera.viewProjection);
  return out;
}

TEST_F(CameraTest, FollowModeLooksAtTheTarget) {
  Camera camera;
  camera.Init("", nullptr);
  camera.targetPosition = {100, 200, 0};
  camera.direction = 90;  // looking along +y
  camera.angle = 0;
  camera.dist = 500;
  camera.Update();
  // One unit nearer than the distance: the eye never sits on what it looks past.
  EXPECT_NEAR(camera.vEye.x, 100, 1e-3f);
  EXPECT_NEAR(camera.vEye.y, -299, 1e-3f);
  EXPECT_NEAR(camera.vDir.y, 1, 1e-5f);
  camera.UpdateMatrices();
  camera.UpdateDrawMatrices();
  // The target is at the centre of the picture; a point to its right (+x seen along +y is to
  // the right in a right-handed, z-up view) is right of centre; the aspect is 4:3.
  platform::D3DXVECTOR3 centre = Project(camera, {100, 200, 0});
  EXPECT_NEAR(centre.x, 0, 1e-5f);
  EXPECT_NEAR(centre.y, 0, 1e-5f);
  EXPECT_GT(Project(camera, {150, 200, 0}).x, 0.0f);
  EXPECT_GT(Project(camera, {100, 200, 50}).y, 0.0f);
  EXPECT_NEAR(camera.projectionMatrix._22 / camera.projectionMatrix._11, 4.0f / 3.0f, 1e-5f);
}

TEST_F(CameraTest, ScriptsPlaceAFixedCamera) {
  ASSERT_TRUE(Run("CreateWorld(WorldProperty()); world.SetState(0); camera.SetMode(3);"
                  "camera.xEye = 0.0; camera.yEye = -400.0; camera.zEye = 300.0; camera.xAt = 0.0; camera.yAt = 0.0;"
                  "camera.zAt = 0.0;"));
  UpdateWorld();
  EXPECT_NEAR(Float("camera.yDir"), 0.8f, 1e-5f);
  EXPECT_NEAR(Float("camera.zDir"), -0.6f, 1e-5f);
  EXPECT_EQ(Int("camera.mode"), 3);
}

TEST_F(CameraTest, FixedModeKeepsItsEyeAndTheListenerFacesTheView) {
  Camera camera;
  camera.Init("", nullptr);
  camera.SetMode(3);
  camera.vEye = {0, 0, 1000};
  camera.vAt = {0, 0, 0};
  camera.Update();
  EXPECT_NEAR(camera.vDir.z, -1, 1e-5f);
  camera.UpdateMatrices();
  camera.UpdateDrawMatrices();  // straight down with up = z: still a finite matrix
  EXPECT_TRUE(std::isfinite(camera.viewProjection._11));
  EXPECT_TRUE(std::isfinite(camera.viewProjection._44));
}

// The terrain's light maps follow the time table's first row: its terrain variant is the
// folder their names are moved into. A first row without one, or no table, keeps the names.
TEST_F(TimeTest, TerrainLightMapsFromTheFirstRowsVariant) {
  testsupport::GameFolder folder;
  folder.Write("data/t/field.msh", testsupport::BoxesMeshFile({{"rock", {0, 0, 0}, {100, 100, 10}, "rock"}}, {}));
  folder.Write("data/t/rock.mat", testsupport::MaterialFile({"", "rock", "stage/LightingMap"}));
  const auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  folder.Write("data/t/dusk.csv", text("0_00,none.csv,,lm_dusk,\n0_12,none.csv,,lm_noon,\n"));
  folder.Write("data/t/plain.csv", text("0_00,none.csv,,,\n0_12,none.csv,,lm_noon,\n"));
  struct Case {
    const char* table;
    const char* lightMap;
  };
  for (const Case& c : {Case{"data/t/dusk.csv", "lm_dusk/LightingMap"}, Case{"data/t/plain.csv", "stage/LightingMap"},
                        Case{"", "stage/LightingMap"}}) {
    SCOPED_TRACE(c.table);
    ASSERT_TRUE(Run(std::string("local p = WorldProperty(); p.terrainRootName = \"data/t/\"; p.terrainName = "
                                "\"field.msh\"; p.timeTableName = \"") +
                    c.table + "\"; CreateWorld(p);"));
    CMeshControllerNode* rock = GetWorld()->terrain.FindNodeByName("rock");
    ASSERT_TRUE(rock && !rock->materials.empty());
    const CMaterial* material = CMaterialManager::Get(rock->materials.front());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->textureNames[1], "rock");
    EXPECT_EQ(material->textureNames[2], c.lightMap);
    ASSERT_TRUE(Run("ReleaseWorld();"));
  }
}

}  // namespace
