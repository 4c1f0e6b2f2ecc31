// The world's objects through the script face: the OnHit calls of sweeps, rays and overlaps
// with their arguments, what they never find, a failing OnHit, and the life time with its
// release function.
#include <btBulletDynamicsCommon.h>

#include "act/act_fixture.h"
#include "kinds_fixture.h"
#include "layout2d/2d_layout.h"
#include "mesh/mesh_controller_ex.h"
#include "platform/system.h"
#include "world3d/attack_object.h"
#include "world3d/object.h"
#include "world3d_fixture.h"

using namespace world3dtest;

namespace {

constexpr int32_t kBall = 10, kPlain = 11, kHeavy = 12, kSpark = 13;

// The world script: every OnHit call appended to ::hits as [object name, owner, kind, index,
// position], raising an error while ::failHits is set.
const char* kHitScript =
    "::hits <- [];"
    "function V(x, y, z) { local v = Vector3(); v.x = x; v.y = y; v.z = z; return v; }"
    "::failHits <- false;"
    "::releaseOnHit <- false;"
    "function OnHit(object, owner, kind, index, position) {"
    "  if (::failHits) throw \"refused\";"
    "  if (::releaseOnHit) ReleaseWorld();"
    "  ::hits.append([object.name, owner, kind, index, position]);"
    "}";

// A character's body volume: a sphere in the character groups, tagged with its record index.
struct BodyVolume : AttackObject {
  platform::D3DXVECTOR3 position{0, 0, 0};
  platform::D3DXVECTOR3* GetPosition() override { return &position; }
  btSphereShape shape{30};
  btRigidBody body{0, nullptr, &shape};
  BodyTag tag;
};

class ObjectTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    BindObject();
    folder_ = std::make_unique<testsupport::GameFolder>("kn_objects_");
    folder_->Write("data/obj/ball.msh", SmallModel());
    // An act model: one layer whose key shows a 2D layout for its first 1000 frames.
    CAct spark;
    spark.resources = {acttest::NewBitmap(1, "spark")};
    spark.layers = {acttest::NewLayer(1, -1, 1)};
    spark.layers[0]->keys = {acttest::NewKey(0, 1000, 1)};
    spark.layers[0]->keys[0]->layout = new C2DLayout;
    folder_->Write("data/obj/spark.act", acttest::ActFile(acttest::RecordOf(spark)));
    folder_->Write("data/obj/kinds.dat",
                   KindFile({{"data/obj/ball.msh", 0}, {"data/obj/spark.act", 1}},
                            {{kBall, 0, 20}, {kPlain, 0, 0}, {kHeavy, 0, 40}, {kSpark, 1, 0}}));
    Scripts()["objects.nut"] = kHitScript;
    ASSERT_TRUE(Run("local p = WorldProperty(); p.scriptName = \"objects.nut\";"
                    "p.objectName = \"data/obj/kinds.dat\"; CreateWorld(p);"));
    world = GetWorld();
    // Ground at z = 0.1 x (flag 0x02: found by objects), and a dynamic crate on it.
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 20;
    ground.height = &SlopeHeight;
    ground.nodeFlags = 0x22;
    terrain_.reset(MakeTerrainRoot({MakeTerrainMesh(ground),
                                    MakeBoxMesh("crate_dynamic", 1500, 1500, 200, 50, 50, 50, 0x22)}));
    ASSERT_TRUE(world->CreateTerrainFrom(terrain_.get()));
    world->SetState(0);
    // The crate's place, as ::crate.
    auto* node = dynamic_cast<CMeshControllerNodeEx*>(world->terrain.FindNodeByName("crate_dynamic"));
    ASSERT_TRUE(CollisionNodeOf(node) && CollisionNodeOf(node)->body);
    // The crate's body lies on its mesh.
    const btVector3 at = CollisionNodeOf(node)->body->getWorldTransform().getOrigin();
    EXPECT_NEAR(at.distance(btVector3(1500, 1500, 200)), 0.0f, 1e-3f);
    ASSERT_TRUE(Run("::crate <- V(" + std::to_string(at.x()) + ", " + std::to_string(at.y()) + ", " +
                    std::to_string(at.z()) + ");"));
  }
  void TearDown() override {
    if (volume_.body.getBroadphaseHandle() && world) world->physics.world->removeRigidBody(&volume_.body);
    volume_.instance = Sqrat::Object();
    ReleaseWorld();
    terrain_.reset();
    WorldTest::TearDown();
    folder_.reset();
  }
  // A body volume of a character at p whose script instance is the root value ::hero.
  void AddBodyVolume(float x, float y, float z, int32_t index) {
    ASSERT_TRUE(Run("::hero <- { name = \"hero\" };"));
    volume_.instance = Sqrat::RootTable(vm).GetSlot("hero");
    volume_.tag.kind = kTagCharacter;
    volume_.tag.index = index;
    volume_.tag.owner = static_cast<AttackObject*>(&volume_);
    volume_.body.setUserPointer(&volume_.tag);
    volume_.body.setWorldTransform(btTransform(btMatrix3x3::getIdentity(), btVector3(x, y, z)));
    world->physics.world->addRigidBody(&volume_.body, 0x800, 0x7FFF);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) world->Update();
  }

  World* world = nullptr;

 private:
  std::unique_ptr<testsupport::GameFolder> folder_;
  std::unique_ptr<CMeshRoot> terrain_;
  BodyVolume volume_;
};

TEST_F(ObjectTest, HitsReachOnHitWithTheirArguments) {
  AddBodyVolume(600, 1000, 200, 2);
  // A sweep falling onto the ground, a ray flying through an object body into the character's
  // body volume, an overlap of the dynamic crate, a kind without hit volumes in the same places.
  ASSERT_TRUE(Run("::falling <- world.CreateObject(\"sweep\", 10, V(300.0, 300.0, 120.0), Vector3(), "
                  "  function(a) { vz = -100.0; }, null, null);"
                  "::ray <- world.CreateObject(\"ray\", 10, V(300.0, 1000.0, 200.0), Vector3(), "
                  "  function(a) { type = 4; vx = 400.0; }, null, null);"
                  "::block <- world.CreateObject(\"block\", 12, V(450.0, 1000.0, 200.0), Vector3(), "
                  "  function(a) { type = 1; mass = 0.0; }, null, null);"
                  "::ghost <- world.CreateObject(\"ghost\", 10, crate, Vector3(), "
                  "  function(a) { type = 3; }, null, null);"
                  "::plain <- world.CreateObject(\"plain\", 11, V(300.0, 300.0, 120.0), Vector3(), "
                  "  function(a) { type = 3; vz = -100.0; }, null, null);"));
  EXPECT_EQ(Int("plain.type"), -1);
  EXPECT_EQ(Int("ghost.type"), 3);
  Frames(1);

  struct Expected {
    const char* object;
    const char* owner;  // script expression compared with the owner argument
    int32_t kind;
    int32_t index;
  };
  const Expected expected[] = {
      {"sweep", "null", 3, 0},
      {"ray", "::hero", 0, 2},
      {"ghost", "::crateObject", 6, 0},  // the dynamic crate's MeshController
  };
  ASSERT_TRUE(Run("::crateObject <- world.GetMeshControllerNearest(1500.0, 1500.0, 200.0);"));
  ASSERT_EQ(Int("crateObject.name == \"crate_dynamic\""), 1);
  ASSERT_EQ(Int("hits.len()"), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].object);
    const std::string hit = "hits[" + std::to_string(i) + "]";
    EXPECT_EQ(Int(hit + "[0] == \"" + expected[i].object + "\""), 1);
    EXPECT_EQ(Int(hit + "[1] == " + expected[i].owner), 1);
    EXPECT_EQ(Int(hit + "[2]"), expected[i].kind);
    EXPECT_EQ(Int(hit + "[3]"), expected[i].index);
    // The position is a Vector3 of the script's own.
    EXPECT_EQ(Int(hit + "[4] instanceof Vector3"), 1);
  }
  // Objects do not stop at their hits.
  EXPECT_FLOAT_EQ(Float("falling.z"), 20.0f);
  EXPECT_FLOAT_EQ(Float("ray.x"), 700.0f);
  EXPECT_FLOAT_EQ(Float("plain.z"), 20.0f);

  // The overlap is reported once per frame for as long as it lasts.
  Run("::hits.clear(); falling.Release(); ray.Release();");
  Frames(2);
  EXPECT_EQ(Int("hits.len()"), 2);
  EXPECT_EQ(Int("hits[0][0] == \"ghost\" && hits[1][0] == \"ghost\""), 1);
}

TEST_F(ObjectTest, FailingOnHitIsShownOnceAndDisabled) {
  platform::ScopedMessageBoxRecorder boxes;
  ASSERT_TRUE(Run("::ghost <- world.CreateObject(\"ghost\", 10, crate, Vector3(), "
                  "  function(a) { type = 3; }, null, null); ::failHits = true;"));
  Frames(3);
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_TRUE(boxes.Contains("Error-OnHit()", "OnHit"));
  EXPECT_TRUE(world->onHitFunction.IsNull());
  Run("::failHits = false;");
  Frames(1);
  EXPECT_EQ(Int("hits.len()"), 0);
}

TEST_F(ObjectTest, RigidBodiesCarryTheirObjects) {
  ASSERT_TRUE(Run("::body <- world.CreateObject(\"body\", 12, V(500.0, 500.0, 600.0), Vector3(), "
                  "  function(a) { type = 1; mass = 1.0; }, null, null);"));
  Frames(1);
  // Before the first step the object stays where it was made.
  EXPECT_FLOAT_EQ(Float("body.z"), 600.0f);
  Frames(5);
  EXPECT_LT(Float("body.z"), 598.0f);
  EXPECT_FLOAT_EQ(Float("body.x"), 500.0f);
  // A warp moves the body at once.
  ASSERT_TRUE(Run("body.Warp(V(800.0, 900.0, 700.0));"));
  Frames(1);
  EXPECT_NEAR(Float("body.x"), 800.0f, 0.01f);
  EXPECT_NEAR(Float("body.z"), 700.0f, 0.01f);
}

TEST_F(ObjectTest, ActModelsFeedTheirTrail) {
  ASSERT_TRUE(Run("::spark <- world.CreateObject(\"spark\", 13, V(100.0, 200.0, 300.0), Vector3(), "
                  "  function(a) { vx = 10.0; CreateTrail(4); }, null, null);"));
  auto* object = static_cast<Object*>(Sqrat::RootTable(vm).GetSlot("spark").GetInstance());
  ASSERT_NE(object, nullptr);
  ASSERT_NE(object->trail, nullptr);
  Frames(5);
  // The trail holds the last three positions after each move.
  const Trail& trail = *object->trail;
  ASSERT_EQ(trail.history.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(trail.history[i].x, 100.0f + 10.0f * float(3 + i));
    EXPECT_FLOAT_EQ(trail.history[i].y, 200.0f);
  }
  // Drawing rebuilds the strip from the layout of the act's current key, in the object's colour.
  ASSERT_TRUE(Run("spark.alpha = 0.5;"));
  object->Render();
  EXPECT_EQ(trail.vertexCount, 6);
  EXPECT_EQ(trail.strip[0].colour, 0x7FFFFFFFu);
  EXPECT_NE(trail.layout, nullptr);
  // A huge trail is a script error and leaves the trail as it was; the limit itself is made.
  EXPECT_FALSE(Run("spark.CreateTrail(1 << 30);"));
  EXPECT_FALSE(Run("spark.CreateTrail(4097);"));
  EXPECT_EQ(object->trail.get(), &trail);
  ASSERT_TRUE(Run("spark.CreateTrail(4096);"));
  EXPECT_EQ(object->trail->segmentCount, 4096);
}

TEST_F(ObjectTest, LifeTimeEndsWithTheReleaseFunctionOnce) {
  ASSERT_TRUE(Run("::released <- 0; ::updates <- 0;"
                  "::timed <- world.CreateObject(\"timed\", 11, Vector3(), Vector3(), "
                  "  function(a) { lifeTime = a; SetReleaseFunction(function() { ::released++; }); }, "
                  "  function() { ::updates++; }, 3);"
                  "::endless <- world.CreateObject(\"endless\", 11, Vector3(), Vector3(), null, null, null);"));
  EXPECT_EQ(Int("endless.lifeTime"), -1);
  Frames(2);
  EXPECT_EQ(Int("released"), 0);
  Frames(1);
  EXPECT_EQ(Int("released"), 1);
  EXPECT_EQ(Int("updates"), 3);
  Frames(3);
  EXPECT_EQ(Int("released"), 1);
  EXPECT_EQ(Int("updates"), 3);
  EXPECT_EQ(world->objects.UpdateList().size(), 1u);
  // Unknown kinds give null.
  EXPECT_EQ(Int("world.CreateObject(\"none\", 99, Vector3(), Vector3(), null, null, null) == null"), 1);
}

// An object's init or update function, or OnHit, that releases or replaces the world: the
// world finishes its step and goes after it.
TEST_F(ObjectTest, TheWorldReleasedFromAnObjectsCallbacks) {
  struct Case {
    const char* script;
    bool replaced;
  } cases[] = {
      // First, on the fixture's world with its ground: the sweep falls onto it.
      {"::releaseOnHit = true;"
       "world.CreateObject(\"sweep\", 10, V(300.0, 300.0, 120.0), Vector3(), function(a) { vz = -100.0; }, null, null);",
       false},
      {"world.CreateObject(\"q\", 11, V(300.0, 300.0, 120.0), Vector3(), function(a) { ReleaseWorld(); }, null, null);",
       false},
      {"world.CreateObject(\"q\", 11, V(300.0, 300.0, 120.0), Vector3(), null, function() { ReleaseWorld(); }, null);",
       false},
      {"world.CreateObject(\"q\", 11, V(300.0, 300.0, 120.0), Vector3(), null, "
       "  function() { CreateWorld(WorldProperty()); }, null);",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    if (!GetWorld())
      ASSERT_TRUE(Run("local p = WorldProperty(); p.scriptName = \"objects.nut\";"
                      "p.objectName = \"data/obj/kinds.dat\"; CreateWorld(p); world.SetState(0);"));
    ASSERT_TRUE(Run(c.script));
    for (int i = 0; i < 6; ++i) UpdateWorld();
    EXPECT_EQ(GetWorld() != nullptr, c.replaced);
  }
  world = nullptr;
}

}  // namespace
