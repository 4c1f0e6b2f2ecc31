#include <cmath>

#include "mesh/register_mesh_classes.h"
#include "support/game_folder.h"
#include "support/vehicle_files.h"
#include "world3d/vehicle.h"
#include "world3d_fixture.h"

namespace world3dtest {
namespace {

constexpr float kStep = 1.0f / 30;  // one physics frame every second world frame

class VehicleTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    RegisterMeshClasses();
    BindVehicle();
    // Kind 7 is the car; kind 9 names a mesh that is not there; a second kind 7 comes later.
    folder_.Write("data/vehicle/model/car.msh", testsupport::CarMeshFile());
    folder_.Write("data/vehicle/model/box.msh", testsupport::BoxesMeshFile({{"body", {0, 0, 50}, {50, 50, 50}, ""}}, {}));
    folder_.Write("data/vehicle/motion/vehicle.dat",
                  testsupport::KindsMotionFile({"data/vehicle/model/car.msh", "data/vehicle/model/none.msh",
                                                "data/vehicle/model/box.msh"},
                                               {{7, 0}, {9, 1}, {7, 2}, {8, 2}}));
  }
  // A flat ground 4000 units square around the origin that the wheels' rays find (flag 0x02).
  World* MakeFlatWorld() {
    CreateWorld(nullptr);
    World* world = GetWorld();
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 40;
    ground.originX = ground.originY = -2000;
    ground.nodeFlags = 0x20 | 0x02;
    // A hill in the far corner, so that the ground's box reaches over the vehicles' bodies.
    ground.height = [](float x, float y) { return x > 1800 && y > 1800 ? 300.0f : 0.0f; };
    ground_.reset(MakeTerrainRoot({MakeTerrainMesh(ground)}));
    EXPECT_TRUE(world->CreateTerrainFrom(ground_.get()));
    world->SetState(0);
    return world;
  }
  // Runs world frames until n more physics steps were taken.
  void Steps(World* world, int n) {
    for (const int target = world->physicsSteps + n; world->physicsSteps < target;) world->Update();
  }
  Vehicle* Car() { return static_cast<Vehicle*>(Sqrat::Object(Sqrat::RootTable(vm).GetSlot("car")).GetInstance()); }

  testsupport::GameFolder folder_{"kn_vehicle_"};
  std::unique_ptr<CMeshRoot> ground_;
};

// Kinds by id (the first record of an id wins), the mesh's wheels and camera point, and the
// start values; unknown kinds, missing meshes and meshes without wheels give null.
TEST_F(VehicleTest, CreateFromTheFixedFile) {
  World* world = MakeFlatWorld();
  ASSERT_TRUE(Run("car <- world.CreateVehicle(\"\", 7, Vector3());"
                  "missing <- world.CreateVehicle(\"\", 9, Vector3());"
                  "wheelless <- world.CreateVehicle(\"\", 8, Vector3());"
                  "unknown <- world.CreateVehicle(\"\", 3, Vector3());"));
  EXPECT_EQ(Int("missing == null && wheelless == null && unknown == null"), 1);
  Vehicle* car = Car();
  ASSERT_NE(car, nullptr);
  EXPECT_EQ(car->kindIndex, 0);
  EXPECT_EQ(world->vehicles.UpdateList().size(), 1u);
  EXPECT_EQ(world->vehicles.RenderList().size(), 1u);
  ASSERT_EQ(car->raycastVehicle->getNumWheels(), 4);
  for (int i = 0; i < 4; ++i) {
    const btWheelInfo& wheel = car->raycastVehicle->getWheelInfo(i);
    EXPECT_EQ(wheel.m_bIsFrontWheel, i < 2) << i;
    EXPECT_FLOAT_EQ(wheel.m_wheelsRadius, 30) << i;
    // Mounting points relative to the chassis's centre (50 above the origin), 0.05 higher.
    EXPECT_NEAR(wheel.m_chassisConnectionPointCS.x(), i < 2 ? 70 : -70, 1e-3) << i;
    EXPECT_NEAR(wheel.m_chassisConnectionPointCS.y(), i % 2 == 0 ? 55 : -55, 1e-3) << i;
    EXPECT_NEAR(wheel.m_chassisConnectionPointCS.z(), -19.95f, 1e-3) << i;
  }
  EXPECT_EQ(car->engineForce, 0);
  EXPECT_EQ(car->steering, 0);
  EXPECT_EQ(car->brake, 100);
  EXPECT_EQ(car->chassis->getBroadphaseHandle()->m_collisionFilterGroup, 0x02);
  EXPECT_EQ(car->chassis->getBroadphaseHandle()->m_collisionFilterMask, 0x03);
  EXPECT_EQ(car->chassis->getActivationState(), DISABLE_DEACTIVATION);
  EXPECT_NEAR(car->cameraPoint.x, -400, 1e-3);
  EXPECT_NEAR(car->cameraPoint.z, 200, 1e-3);
  // The chassis meets no terrain: no broadphase pair holds it (the ground's box overlaps it).
  world->Update(), world->Update();
  btBroadphasePairArray& pairs = world->physics.world->getPairCache()->getOverlappingPairArray();
  for (int i = 0; i < pairs.size(); ++i) {
    EXPECT_NE(pairs[i].m_pProxy0->m_clientObject, car->chassis);
    EXPECT_NE(pairs[i].m_pProxy1->m_clientObject, car->chassis);
  }
}

// On the fixed step: braked it settles where it was made, sunk by its weight on four springs
// (1960 / (4 × 40) = 12.25 units); engine force 2000 on the two rear wheels gives
// 2 × 2000 × 100 / 1000 = 400 units/s² in a straight line; steering left turns it towards +y;
// the brake (100 on each rear wheel, an impulse of 100 × 100 per step) takes up to 20 units/s
// per step off until it stands.
TEST_F(VehicleTest, AcceleratesSteersAndBrakesOnFlatGround) {
  World* world = MakeFlatWorld();
  ASSERT_TRUE(Run("car <- world.CreateVehicle(\"\", 7, Vector3());"));
  Vehicle* car = Car();
  ASSERT_NE(car, nullptr);
  Steps(world, 30);
  EXPECT_NEAR(car->position.x, 0, 1e-3);
  EXPECT_NEAR(car->position.y, 0, 1e-3);
  EXPECT_NEAR(car->position.z, -12.25f, 0.1f);
  EXPECT_NEAR(car->GetSpeed(), 0, 1e-3);

  // Scripts have no hold on engine force, steering or brake: the running game never drives.
  car->brake = 0, car->engineForce = 2000;
  const float a = 400;
  for (const int steps : {1, 10, 30}) {
    SCOPED_TRACE(steps);
    const float startX = car->position.x;
    const float startSpeed = car->GetSpeed();
    Steps(world, steps);
    const float n = float(steps);
    EXPECT_NEAR(car->GetSpeed(), startSpeed + a * kStep * n, 0.03f * (startSpeed + a * kStep * n));
    // The wheels push after the step has moved the body: a step's push moves it from the next.
    const float travelled = startSpeed * kStep * n + a * kStep * kStep * n * (n - 1) / 2;
    EXPECT_NEAR(car->position.x - startX, travelled, 0.05f * travelled + 1.0f);
    EXPECT_NEAR(car->position.y, 0, 0.01f);
  }

  car->steering = 0.3f;
  Steps(world, 1);
  // Steering turns the front wheels only; engine force and brake reach the rear ones only.
  for (int i = 0; i < 4; ++i) {
    const btWheelInfo& wheel = car->raycastVehicle->getWheelInfo(i);
    EXPECT_FLOAT_EQ(wheel.m_steering, i < 2 ? 0.3f : 0.0f) << i;
    EXPECT_FLOAT_EQ(wheel.m_engineForce, i < 2 ? 0.0f : 2000 * 100.0f) << i;
    EXPECT_FLOAT_EQ(wheel.m_brake, 0) << i;
  }
  float previousHeading = std::atan2(car->worldMatrix._12, car->worldMatrix._11);
  for (int i = 0; i < 3; ++i) {
    Steps(world, 10);
    const float heading = std::atan2(car->worldMatrix._12, car->worldMatrix._11);
    EXPECT_GT(heading, previousHeading + 0.05f) << i;
    previousHeading = heading;
  }
  EXPECT_GT(car->position.y, 20);

  car->steering = 0, car->engineForce = 0, car->brake = 100;
  const float braking = car->GetSpeed();
  ASSERT_GT(braking, 300);
  // At most the brake's 20 units/s a step (less as the load shifts off the rear wheels).
  Steps(world, 5);
  EXPECT_LE(car->GetSpeed(), braking - 5 * 8);
  EXPECT_GE(car->GetSpeed(), braking - 5 * 20 - 1);
  for (int step = 0; step < 200 && std::fabs(car->GetSpeed()) > 2.0f; ++step) Steps(world, 1);
  EXPECT_NEAR(car->GetSpeed(), 0, 2.0f);
  const D3DXVECTOR3 stopped = car->position;
  Steps(world, 30);
  EXPECT_NEAR(car->position.x, stopped.x, 2.0f);
  EXPECT_NEAR(car->position.y, stopped.y, 2.0f);
}

// Release takes the vehicle out of the physics world at the next frame; a world release
// takes every vehicle with it.
TEST_F(VehicleTest, ReleaseLeavesThePhysicsWorld) {
  World* world = MakeFlatWorld();
  const int bodies = world->physics.world->getNumCollisionObjects();
  ASSERT_TRUE(Run("car <- world.CreateVehicle(\"\", 7, Vector3()); other <- world.CreateVehicle(\"\", 7, Vector3());"));
  EXPECT_EQ(world->physics.world->getNumCollisionObjects(), bodies + 2);
  ASSERT_TRUE(Run("car.Release();"));
  world->Update();
  EXPECT_EQ(world->physics.world->getNumCollisionObjects(), bodies + 1);
  EXPECT_EQ(world->vehicles.UpdateList().size(), 1u);
  world->Render();
  EXPECT_EQ(world->vehicles.RenderList().size(), 1u);
  ASSERT_TRUE(Run("ReleaseWorld();"));
  EXPECT_EQ(GetWorld(), nullptr);
}

// The script class has Release and nothing else: setting or reading a driving member is the
// language's error. A released vehicle's instance is emptied, so a kept one raises an error
// instead of reaching the vehicle made after it.
TEST_F(VehicleTest, ScriptsOnlyReleaseAndAReleasedInstanceIsEmpty) {
  World* world = MakeFlatWorld();
  ASSERT_TRUE(Run("car <- world.CreateVehicle(\"\", 7, Vector3());"));
  for (const char* use : {"car.engineForce = 2500.0;", "car.steering = 0.4;", "car.brake = 0.0;",
                          "local s = car.speed;", "local d = car.direction;", "car.GetPosition(Vector3());"}) {
    SCOPED_TRACE(use);
    EXPECT_FALSE(Run(use));
  }
  ASSERT_TRUE(Run("car.Release();"));
  world->Update();
  ASSERT_TRUE(Run("car2 <- world.CreateVehicle(\"\", 7, Vector3());"));
  ASSERT_EQ(world->vehicles.UpdateList().size(), 1u);
  Vehicle* second = world->vehicles.UpdateList().front();
  EXPECT_EQ(Car(), nullptr);
  EXPECT_FALSE(Run("car.Release();"));
  EXPECT_TRUE(second->isActive);
  EXPECT_EQ(second->brake, 100);
  EXPECT_EQ(second->engineForce, 0);
  // The second one stands braked where it was made.
  Steps(world, 30);
  EXPECT_NEAR(second->position.x, 0, 1e-2);
  EXPECT_NEAR(second->position.y, 0, 1e-2);
}

}  // namespace
}  // namespace world3dtest
