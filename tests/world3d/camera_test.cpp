// The 3D camera: its settings table, the view each mode builds, the follow mode's easing and
// wall avoidance, the free-flight pick, the shake and the frustum planes, and its script face.
#include <cmath>
#include <vector>

#include "core/config_data.h"
#include "mesh/camera_take.h"
#include "support/game_folder.h"
#include "world3d_fixture.h"

using namespace world3dtest;
using platform::D3DXMATRIX;
using platform::D3DXPLANE;
using platform::D3DXVECTOR3;

namespace {

// The devices the camera reads and the cursor calls it makes, set and recorded by the tests.
CameraInput g_input;
std::vector<bool> g_cursorCalls;

class CameraStepTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    g_input = CameraInput();
    g_cursorCalls.clear();
    CameraHost host;
    host.readInput = [](CameraInput& out) { out = g_input; };
    host.showCursor = [](bool show) { g_cursorCalls.push_back(show); };
    SetCameraHost(host);
    savedConfig_ = g_configData;
    g_configData.cameraSpeed = 25;  // speed factor 1.0
    g_configData.reverseCameraH = g_configData.reverseCameraV = 0;
  }
  // Free flight looking 60 degrees down along +x at (500, 1000, 0) from 400 away, one still
  // step taken and the matrices made for it.
  static void FlyOverTheGround(Camera& camera) {
    camera.SetMode(2);
    camera.vAt = {500, 1000, 0};
    camera.direction = 0;
    camera.angle = -60;
    camera.dist = 400;
    g_input = CameraInput();
    camera.Update();
    camera.UpdateMatrices();
    camera.UpdateDrawMatrices();
  }
  void TearDown() override {
    SetCameraHost(CameraHost());
    g_configData = savedConfig_;
    WorldTest::TearDown();
  }

  // A flat pickable ground of 2000 × 2000 units at z 0 and a camera-blocking wall across x
  // 990..1010 (y 0..2000, z 0..400).
  World* MakeCameraWorld() {
    CreateWorld(nullptr);
    World* world = GetWorld();
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 20;
    ground.nodeFlags = 0x20 | 0x02;
    terrain_.reset(MakeTerrainRoot({MakeTerrainMesh(ground), MakeBoxMesh("wall", 1000, 1000, 200, 10, 1000, 200, 0x21)}));
    EXPECT_TRUE(world->CreateTerrainFrom(terrain_.get()));
    return world;
  }

  std::unique_ptr<CMeshRoot> terrain_;

 private:
  ConfigData savedConfig_{};
};

D3DXVECTOR3 Project(const D3DXMATRIX& m, const D3DXVECTOR3& p) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &p, &m);
  return out;
}

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance, const char* what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST_F(CameraStepTest, SettingsTableAndDefaults) {
  Camera camera;
  camera.Init("", nullptr);
  EXPECT_NEAR(camera.view, 0.6981317f, 1e-6f);
  EXPECT_EQ(camera.dist, 500);
  EXPECT_EQ(camera.pitchMin, -80);
  EXPECT_EQ(camera.pitchMax, 80);
  EXPECT_EQ(camera.nearPlane, 20);
  EXPECT_EQ(camera.farPlane, 300000);
  EXPECT_NEAR(camera.projectionMatrix._22, 1 / std::tan(0.6981317f / 2), 1e-4f);

  testsupport::GameFolder folder;
  const std::string text = "60,100,800,-20,-45,30,250,40,10,90000\n30,0,300\n";
  folder.Write("camera.csv", std::vector<uint8_t>(text.begin(), text.end()));
  camera.Init("camera.csv", nullptr);
  const CameraSetting& row0 = camera.settings[0];
  EXPECT_NEAR(row0.fieldOfView, 60 * 3.1415927f / 180, 1e-6f);
  EXPECT_EQ(row0.heightOffset, 100);
  EXPECT_EQ(row0.distance, 800);
  EXPECT_NEAR(row0.followRate, 0.25f, 1e-6f);
  EXPECT_EQ(row0.sideOffset, 40);
  EXPECT_EQ(row0.farPlane, 90000);
  EXPECT_EQ(camera.angle, -20);  // the first row's pitch starts the camera
  EXPECT_EQ(camera.dist, 800);
  EXPECT_EQ(camera.nearPlane, 10);
  // Cells and rows the table lacks read 0, a zero field of view included.
  EXPECT_EQ(camera.settings[1].distance, 300);
  EXPECT_EQ(camera.settings[1].farPlane, 0);
  EXPECT_EQ(camera.settings[2].fieldOfView, 0);
  EXPECT_EQ(camera.settings[2].distance, 0);
}

// Each mode's view from a start: the eye and look-at point the step makes, seen through the
// view matrix it hands the draw.
TEST_F(CameraStepTest, ModesBuildTheirViews) {
  // A camera take: two translation keys and field-of-view keys, the second from frame 10.
  NamespaceProperty::TCurveKey<D3DXVECTOR3> moves;
  moves.frames = {0, 10, -1};
  moves.values = {{100, 200, 300}, {500, 0, 0}, {500, 0, 0}};
  NamespaceProperty::TCurveKey<float> fov;
  fov.frames = {0, 10, -1};
  fov.values = {60, 90, 90};
  // From frame 10 the record is turned a quarter about z.
  NamespaceProperty::TCurveKey<platform::D3DXQUATERNION> turns;
  turns.frames = {0, 10, -1};
  turns.values.resize(3);
  D3DXQuaternionIdentity(&turns.values[0]);
  const D3DXVECTOR3 zAxis(0, 0, 1);
  D3DXQuaternionRotationAxis(&turns.values[1], &zAxis, 3.1415927f / 2);
  turns.values[2] = turns.values[1];
  CCameraTake take;
  take.translateKeys = &moves;
  take.rotateKeys = &turns;
  take.fieldOfViewKeys = &fov;
  take.focalLength = 50;
  take.nearPlane = 10;
  take.farPlane = 5000;
  D3DXMATRIX point;
  D3DXMatrixTranslation(&point, 1000, 0, 0);

  struct Case {
    const char* name;
    int32_t mode;
    void (*setUp)(Camera&);
    D3DXVECTOR3 eye, at;
    float fieldOfView;
  };
  const float fov40 = 0.6981317f;
  const Case cases[] = {
      // Behind the target along the yaw, one unit nearer than the distance.
      {"follow", 0, [](Camera& c) { c.targetPosition = {100, 200, 0}; c.Reset(90, 0); },
       {100, -299, 0}, {100, 200, 0}, fov40},
      {"follow pitched", 0, [](Camera& c) { c.targetPosition = {0, 0, 0}; c.Reset(0, -30); },
       {-499 * 0.8660254f, 0, 499 * 0.5f}, {0, 0, 0}, fov40},
      // The eye stays; the look-at point is the distance ahead.
      {"look", 1, [](Camera& c) { c.vEye = {0, 0, 100}; c.direction = 180; c.angle = 0; c.dist = 200; },
       {0, 0, 100}, {-200, 0, 100}, fov40},
      // W with left Shift: 50 units forward; the wheel cannot bring the eye nearer than 100.
      {"free flight", 2, [](Camera& c) {
         c.vAt = {0, 0, 0}; c.direction = 0; c.angle = 0;
         static uint8_t keys[256] = {};
         keys[0x11] = keys[0x2A] = 0x80;
         g_input.keys = keys;
         g_input.wheel = 100000;
       },
       {-50, 0, 0}, {50, 0, 0}, fov40},
      {"fixed", 3, [](Camera& c) { c.vEye = {0, -400, 300}; c.vAt = {0, 0, 0}; }, {0, -400, 300}, {0, 0, 0}, fov40},
  };
  for (const Case& c : cases) {
    Camera camera;
    camera.Init("", nullptr);
    camera.SetMode(c.mode);
    g_input = CameraInput();
    c.setUp(camera);
    camera.Update();
    g_input = CameraInput();
    camera.UpdateMatrices();
    camera.UpdateDrawMatrices();
    ExpectNear(camera.vEye, c.eye, 1e-2f, c.name);
    ExpectNear(camera.vAt, c.at, 1e-2f, c.name);
    D3DXMATRIX expected;
    D3DXMatrixLookAtRH(&expected, &c.eye, &c.at, &camera.up);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(camera.viewMatrix.m[i / 4][i % 4], expected.m[i / 4][i % 4], 1e-3f) << c.name;
    EXPECT_NEAR(camera.projectionMatrix._22, 1 / std::tan(c.fieldOfView / 2), 1e-3f) << c.name;
    D3DXVECTOR3 d = c.at - c.eye;
    D3DXVec3Normalize(&d, &d);
    ExpectNear(camera.vDir, d, 1e-4f, c.name);
  }

  // Take-driven: the key at or before the frame (no blending), y mirrored, placed by the
  // point; the look-at point lies the focal length along the record's turned x axis.
  struct TakeCase {
    uint32_t frame;
    D3DXVECTOR3 eye, ahead;
    float degrees;
  };
  const TakeCase takes[] = {{0, {1100, -200, 300}, {50, 0, 0}, 60},
                            {9, {1100, -200, 300}, {50, 0, 0}, 60},
                            {10, {1500, 0, 0}, {0, 50, 0}, 90},
                            {100000, {1500, 0, 0}, {0, 50, 0}, 90}};
  for (const TakeCase& t : takes) {
    Camera camera;
    camera.Init("", nullptr);
    camera.SetMode(-1);
    camera.ApplyTake(take, t.frame, point);
    camera.Update();
    camera.UpdateMatrices();
    camera.UpdateDrawMatrices();
    ExpectNear(camera.vEye, t.eye, 1e-3f, "take");
    ExpectNear(camera.vAt, t.eye + t.ahead, 1e-3f, "take");
    EXPECT_NEAR(camera.projectionMatrix._22, 1 / std::tan(t.degrees * 3.1415927f / 360), 1e-4f) << t.frame;
    EXPECT_EQ(camera.nearPlane, 10);
    EXPECT_EQ(camera.farPlane, 5000);
    EXPECT_NEAR(Project(camera.viewProjection, camera.vAt).x, 0, 1e-5f);
  }
}

TEST_F(CameraStepTest, FollowEasesYawAndRegainsDistanceBehindAWall) {
  Camera camera;
  camera.Init("", nullptr);
  camera.Reset(0, 0);
  // Below `speed` (1 degree) the turn is applied at once.
  g_input.rotateX = -0.5f;
  camera.Update();
  EXPECT_NEAR(camera.direction, 0.5f, 1e-5f);
  EXPECT_NEAR(camera.yawDelta, 0, 1e-6f);
  // Above it: speed plus the followRate share of the excess, the rest carried on.
  g_input.rotateX = -3;
  camera.Update();
  EXPECT_NEAR(camera.direction, 0.5f + 1.2f, 1e-4f);
  EXPECT_NEAR(camera.yawDelta, 1.8f, 1e-4f);
  g_input.rotateX = 0;
  camera.Update();
  EXPECT_NEAR(camera.direction, 1.7f + 1.08f, 1e-4f);
  camera.enableInput = false;
  camera.Update();
  EXPECT_EQ(camera.yawDelta, 0);

  // A wall between the target and the eye puts the eye one unit in front of it; without the
  // wall the distance grows back by a quarter of the gap per step.
  World& world = *MakeCameraWorld();
  Camera& follow = world.camera;
  follow.targetPosition = {1200, 1000, 100};
  follow.Reset(0, 0);
  follow.Update();
  EXPECT_NEAR(follow.vEye.x, 1011, 1e-2f);
  EXPECT_NEAR(follow.dist, 189, 1e-2f);
  auto* wall = dynamic_cast<CMeshControllerNodeEx*>(world.terrain.FindNodeByName("wall"));
  ASSERT_TRUE(wall && wall->collisionNode);
  wall->collisionNode->SetActive(false);
  follow.Update();
  EXPECT_NEAR(follow.dist, 189 + 311 * 0.25f - 1, 1e-2f);
  follow.Update();
  EXPECT_NEAR(follow.dist, 265.75f + (500 - 265.75f) * 0.25f - 1, 1e-2f);
  // Fewer than five steps since SetMode(0): the focus is the mean of those recorded.
  follow.SetMode(0);
  follow.targetPosition = {0, 0, 0};
  follow.Update();
  follow.targetPosition = {100, 0, 0};
  follow.Update();
  EXPECT_NEAR(follow.focus.x, 50, 1e-4f);
}

TEST_F(CameraStepTest, FreeFlightPicksUnderTheCursorOnTheClientArea) {
  World& world = *MakeCameraWorld();
  struct Cursor {
    int32_t x, y;
  };
  const Cursor cursors[] = {{0, 0}, {799, 0}, {0, 599}, {799, 599}, {400, 300}};
  for (const Cursor& c : cursors) {
    Camera& camera = world.camera;
    FlyOverTheGround(camera);
    const D3DXMATRIX pickedWith = camera.viewProjection;
    g_input.buttons[0] = true;
    g_input.cursorX = c.x, g_input.cursorY = c.y;
    camera.Update();
    // The picked ground point is where the cursor shows it.
    const D3DXVECTOR3 shown = Project(pickedWith, camera.vAt);
    EXPECT_NEAR(shown.x, c.x / 400.0f - 1, 2e-3f) << c.x << "," << c.y;
    EXPECT_NEAR(shown.y, 1 - c.y / 300.0f, 2e-3f) << c.x << "," << c.y;
    EXPECT_NEAR(camera.vAt.z, 0, 0.5f);
    // Held, it picks no more (only a drag moves the point).
    const D3DXVECTOR3 picked = camera.vAt;
    g_input.cursorX = 400, g_input.cursorY = 300;
    camera.Update();
    ExpectNear(camera.vAt, picked, 0.5f, "held");
    g_input = CameraInput();
    camera.Update();
  }
}

// A drag moves the look-at point with the mouse over the client area's picture: 80 pixels
// right is a tenth of its width (the point goes left on the screen, the view follows the
// hand), and a full-screen picture's scale applies to the motion first.
TEST_F(CameraStepTest, FreeFlightDragFollowsTheMouseOverTheClientArea) {
  World& world = *MakeCameraWorld();
  struct Case {
    int32_t dx, dy;
    float scale;
    float sx, sy;  // the point's move on the screen, clip units
  };
  for (const Case& c : {Case{80, 0, 1, -0.2f, 0}, Case{0, 60, 1, 0, 0.2f}, Case{144, -108, 800 / 1440.0f, -0.2f, -0.2f}}) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " x" << c.scale);
    Camera& camera = world.camera;
    FlyOverTheGround(camera);
    const D3DXMATRIX before = camera.viewProjection;
    const D3DXVECTOR3 from = Project(before, camera.vAt);
    g_input.buttons[2] = true;
    g_input.mouseX = c.dx, g_input.mouseY = c.dy;
    g_input.mouseScale = c.scale;
    camera.Update();
    const D3DXVECTOR3 to = Project(before, camera.vAt);
    EXPECT_NEAR(to.x - from.x, c.sx, 1e-3f);
    EXPECT_NEAR(to.y - from.y, c.sy, 1e-3f);
    g_input = CameraInput();
    camera.Update();
  }
}

TEST_F(CameraStepTest, ShakeDecaysAndFrustumPlanesBoundTheView) {
  Camera camera;
  camera.Init("", nullptr);
  camera.SetMode(3);
  camera.vEye = {0, -1000, 0};
  camera.vAt = {0, 0, 0};
  camera.vibrationRadius = 100;
  float maxX = 0, maxY = 0;
  for (int i = 0; i < 90; ++i) {
    camera.Update();
    camera.UpdateMatrices();
    camera.UpdateDrawMatrices();
    const D3DXVECTOR3 centre = Project(camera.viewProjection, camera.vAt);
    // 100 pixels of 800 across, 100 of 600 up and down at most.
    EXPECT_LE(std::fabs(centre.x), 0.25f + 1e-5f);
    EXPECT_LE(std::fabs(centre.y), 0.33334f);
    maxX = std::max(maxX, std::fabs(centre.x));
    maxY = std::max(maxY, std::fabs(centre.y));
  }
  EXPECT_GT(maxX, 0.2f);
  EXPECT_GT(maxY, 0.25f);
  EXPECT_LT(camera.vibrationRadius, 1.0f);
  EXPECT_GT(camera.vibrationRadius, 0.9f);

  // The look-at point is inside all four side planes (negative side, as the render
  // manager's frustum test reads them); a point just beyond each side is outside that
  // side's plane only.
  camera.vibrationRadius = 0;
  camera.UpdateMatrices();
  const float halfHeight = 1000 * std::tan(0.6981317f / 2), halfWidth = halfHeight * 4 / 3;
  const D3DXVECTOR3 beyond[4] = {{-halfWidth - 5, 0, 0}, {halfWidth + 5, 0, 0}, {0, 0, halfHeight + 5},
                                 {0, 0, -halfHeight - 5}};
  for (int side = 0; side < 4; ++side) {
    EXPECT_LT(std::fabs(D3DXVec3Length(reinterpret_cast<const D3DXVECTOR3*>(&camera.frustumPlanes[side].a)) - 1), 1e-4f);
    const float inside = D3DXPlaneDotCoord(&camera.frustumPlanes[side], &camera.vAt);
    EXPECT_LT(inside, 0) << side;
    for (int other = 0; other < 4; ++other) {
      const float d = D3DXPlaneDotCoord(&camera.frustumPlanes[side], &beyond[other]);
      EXPECT_EQ(d * inside < 0, side == other) << side << " " << other;
    }
  }
  // The billboard rotation turns a sprite's plane across the view direction.
  for (float yaw : {0.0f, 90.0f, -135.0f}) {
    for (float pitch : {0.0f, -40.0f}) {
      camera.vDir = D3DXVECTOR3(std::cos(pitch * 0.0174533f) * std::cos(yaw * 0.0174533f),
                                std::cos(pitch * 0.0174533f) * std::sin(yaw * 0.0174533f), std::sin(pitch * 0.0174533f));
      camera.vAt = camera.vEye + camera.vDir;
      camera.UpdateMatrices();
      D3DXVECTOR3 normal;
      const D3DXVECTOR3 z(0, 0, 1);
      D3DXVec3TransformNormal(&normal, &z, &camera.billboardMatrix);
      EXPECT_NEAR(std::fabs(D3DXVec3Dot(&normal, &camera.vDir)), 1, 1e-4f) << yaw << " " << pitch;
    }
  }
}

TEST_F(CameraStepTest, ModesTheCursorAndTheYawWrap) {
  Camera camera;
  camera.Init("", nullptr);
  struct Case {
    int32_t mode;
    std::vector<bool> cursor;
  };
  const Case cases[] = {{0, {false}}, {1, {false}}, {2, {false, true}}, {3, {false}}, {-1, {false}}};
  for (const Case& c : cases) {
    g_cursorCalls.clear();
    camera.SetMode(c.mode);
    EXPECT_EQ(g_cursorCalls, c.cursor) << c.mode;
  }
  camera.SetMode(3);
  camera.vEye = {0, 0, 0};
  camera.vAt = {0, 0, 0};  // an eye on the look-at point keeps its direction
  // Many turns wrap like one, even a yaw too large for a step of 360 to change.
  for (auto [from, to] : {std::pair{190.0f, -170.0f}, {-180.0f, -180.0f}, {540.0f, -180.0f}, {3600.5f, 0.5f},
                          {-7210.0f, -10.0f}, {1e30f, std::fmod(1e30f, 360.0f)}}) {
    camera.direction = from;
    camera.Update();
    EXPECT_FLOAT_EQ(camera.direction, to) << from;
  }
  EXPECT_TRUE(std::isfinite(camera.vDir.x));
  camera.direction = INFINITY;
  camera.Update();
  EXPECT_EQ(camera.direction, 0);
}

TEST_F(CameraStepTest, ZeroRowsAndScriptValuesStayFinite) {
  // A table row of zeros: no distance, no field of view, equal clip planes.
  testsupport::GameFolder folder;
  const std::string text = "0,0,0,0,0,0,0,500,0,0\n";
  folder.Write("zero.csv", std::vector<uint8_t>(text.begin(), text.end()));
  Camera camera;
  camera.Init("zero.csv", nullptr);
  camera.targetPosition = {10, 20, 30};
  camera.Reset(45, 0);
  for (int i = 0; i < 3; ++i) {
    camera.Update();
    camera.UpdateMatrices();
    camera.UpdateDrawMatrices();
  }
  for (float v : {camera.vEye.x, camera.vAt.y, camera.dist, camera.sideOffset, camera.viewProjection._11,
                  camera.inverseViewProjection._44, camera.frustumPlanes[0].a})
    EXPECT_TRUE(std::isfinite(v));
}

TEST_F(CameraStepTest, ScriptFace) {
  ASSERT_TRUE(Run("CreateWorld(WorldProperty()); world.SetState(0);"
                  "camera.vibrationRadius = 10.0; camera.speed = 2.0; camera.enableInput = false;"
                  "camera.vAtAdd = Vector3(); camera.zAtAdd = 50.0; camera.Reset(90.0, 10.0);"));
  EXPECT_FLOAT_EQ(Float("camera.direction"), 90);
  EXPECT_FLOAT_EQ(Float("camera.angle"), 10);
  EXPECT_FLOAT_EQ(Float("camera.speed"), 2);
  EXPECT_EQ(Int("camera.enableInput"), 0);
  UpdateWorld();
  EXPECT_NEAR(Float("camera.zAt"), 50, 1e-3f);
  EXPECT_NEAR(Float("camera.vibrationRadius"), 9.5f, 1e-4f);
  // A Vector3 copies into a vector member; writing `mode` does not run SetMode's changes.
  ASSERT_TRUE(Run("local v = Vector3(); v.x = 5.0; v.y = 6.0; v.z = 7.0; camera.vEye = v;"
                  "camera.dist = 123.0; camera.mode = 0;"));
  EXPECT_FLOAT_EQ(Float("camera.yEye"), 6);
  EXPECT_FLOAT_EQ(Float("camera.dist"), 123);
}

}  // namespace
