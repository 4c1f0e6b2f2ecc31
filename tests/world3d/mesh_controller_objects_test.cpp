// The terrain's "MeshController" objects in a world on a generated terrain: which nodes get
// one and under which id, the world's lookups, offsets moving nodes in the running frame,
// simulated bodies placing their nodes, the collision switches, and the reset.
#include <memory>
#include <string>

#include "core/crc32.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/sq_mesh_controller.h"
#include "world3d/collision_node.h"
#include "world3d/mesh_controller_objects.h"
#include "world3d_fixture.h"

using namespace world3dtest;

namespace {

CMesh* Numbered(CMesh* mesh, int32_t number) {
  mesh->nodeNumber = number;
  mesh->renderable = 1;  // bounds are kept for drawn meshes
  return mesh;
}

int64_t IdOf(const std::string& key) { return int32_t(CalcCrc32(key.size(), key.data())); }

class MeshControllerObjectsTest : public WorldTest {
 protected:
  // A flat ground, a crate flagged 0x40 with a collision body, a lamp named "static" without
  // one, a rock with a simulated sphere resting above the ground, a plain post (no object),
  // and two bells of the same number and name.
  World* MakeWorld() {
    World* world = MakeRunningWorld(MakeTerrainRoot(
        {Numbered(FlatGround(0x20 | 0x02), 1),  // the group the rock collides with
         Numbered(MakeBoxMesh("crate", 300, 300, 50, 50, 50, 50, 0x60), 2),
         Numbered(MakeBoxMesh("lamp_static", 600, 300, 50, 10, 10, 50, 0x00), 3),
         Numbered(MakeBoxMesh("rock_dynamic_sphere", 500, 500, 200, 20, 20, 20, 0x22), 4),
         Numbered(MakeBoxMesh("post", 700, 700, 50, 10, 10, 50, 0x20), 5),
         Numbered(MakeBoxMesh("bell_static", 100, 800, 50, 10, 10, 10, 0x00), 6),
         Numbered(MakeBoxMesh("bell_static", 900, 800, 50, 10, 10, 10, 0x00), 6)}));
    EXPECT_TRUE(Run("function V(x, y, z) { local v = Vector3(); v.x = x; v.y = y; v.z = z; return v; }"));
    Sqrat::RootTable(vm).SetValue("crateId", SQInteger(IdOf("0002terrain:crate")));
    return world;
  }
};

TEST_F(MeshControllerObjectsTest, NodesFlaggedOrNamedGetObjectsUnderTheirKeys) {
  World& world = *MakeWorld();
  struct Case {
    const char* name;
    const char* key;  // null: no object
  };
  for (const Case& c : {Case{"crate", "0002terrain:crate"}, Case{"lamp_static", "0003terrain:lamp_static"},
                        Case{"rock_dynamic_sphere", "0004terrain:rock_dynamic_sphere"}, Case{"post", nullptr},
                        Case{"ground", nullptr}}) {
    SCOPED_TRACE(c.name);
    CMeshControllerNodeEx* node = Node(world, c.name);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->scriptObject != nullptr, c.key != nullptr);
    if (!c.key) continue;
    const std::string lookup = "world.GetMeshController(" + std::to_string(IdOf(c.key)) + ")";
    EXPECT_EQ(Int(lookup + ".name == \"" + c.name + "\""), 1);
    EXPECT_EQ(Int(lookup + ".id"), IdOf(c.key));
  }
  EXPECT_EQ(Int("world.GetMeshController(12345) == null"), 1);

  // The two bells share a key: the later one is the registry's, the earlier keeps its object.
  std::vector<CMeshControllerNodeEx*> bells;
  for (CMeshControllerNode* n = world.terrain.root->firstChild; n; n = n->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(n); ex && ex->source->name == "bell_static") bells.push_back(ex);
  ASSERT_EQ(bells.size(), 2u);
  ASSERT_NE(bells[0]->scriptObject, nullptr);
  EXPECT_EQ(FindMeshController(world.terrain, uint32_t(IdOf("0006terrain:bell_static"))), bells[1]->scriptObject);
  // A simulated body's mass reaches its object.
  EXPECT_GT(Node(world, "rock_dynamic_sphere")->scriptObject->mass, 0);
}

TEST_F(MeshControllerObjectsTest, NearestAndRangeLookups) {
  MakeWorld();
  // Objects sit at their nodes' origins (the boxes are placed by their vertices), so all are
  // at the origin: the nearest is the first in id order, and only r = 0 finds none.
  ASSERT_TRUE(Run("near <- world.GetMeshControllerNearest(5.0, 5.0, 5.0);"
                  "all <- world.GetMeshControllerRange(0.0, 0.0, 0.0, 1.0);"
                  "none <- world.GetMeshControllerRange(0.0, 0.0, 0.0, 0.0);"));
  EXPECT_EQ(Int("none.len()"), 0);
  EXPECT_EQ(Int("all.len()"), 4);  // the earlier bell is not in the registry
  EXPECT_EQ(Int("near.id == all[0].id"), 1);
  for (int i = 1; i < 4; ++i)
    EXPECT_LT(uint32_t(Int("all[" + std::to_string(i - 1) + "].id")), uint32_t(Int("all[" + std::to_string(i) + "].id")));
  // Moved away, the crate leaves the range and is the nearest to where it went.
  ASSERT_TRUE(Run("local c = world.GetMeshController(crateId); c.tx = 2000.0;"));
  GetWorld()->Update();
  EXPECT_EQ(Int("world.GetMeshControllerRange(0.0, 0.0, 0.0, 1.0).len()"), 3);
  EXPECT_EQ(Int("world.GetMeshControllerNearest(1990.0, 0.0, 0.0).id == crateId"), 1);
  EXPECT_EQ(Int("world.GetMeshControllerRange(2000.0, 0.0, 0.0, 0.001).len()"), 1);
}

TEST_F(MeshControllerObjectsTest, OffsetsMoveTheNodeInTheRunningFrameOnlyWhenChanged) {
  World& world = *MakeWorld();
  CMeshControllerNodeEx* crate = Node(world, "crate");
  ASSERT_TRUE(Run("c <- world.GetMeshController(crateId); c.tx = 40.0; c.rz = 90.0;"));
  EXPECT_FLOAT_EQ(crate->worldMatrix._41, 0);  // not before the frame
  Frames(world, 1);
  // Translation, then the rotation: the offset turns with the node.
  EXPECT_NEAR(crate->worldMatrix._41, 0, 1e-4);
  EXPECT_NEAR(crate->worldMatrix._42, 40, 1e-4);
  EXPECT_NEAR(Float("c.y"), 40, 1e-4);
  EXPECT_NEAR(Float("c.direction"), 90, 1e-3);
  EXPECT_NEAR(Float("c.vCenter.x"), -300, 1e-3);
  EXPECT_NEAR(Float("c.vCenter.y"), 340, 1e-3);
  // The scale is read from the turned world matrix's rows.
  ASSERT_TRUE(Run("scale <- Vector3(); c.GetScaling(scale);"));
  EXPECT_NEAR(Float("scale.x"), 1, 1e-5);
  crate->worldMatrix._21 *= 3, crate->worldMatrix._22 *= 3, crate->worldMatrix._23 *= 3;
  ASSERT_TRUE(Run("c.GetScaling(scale);"));
  EXPECT_NEAR(Float("scale.y"), 3, 1e-5);
  EXPECT_NEAR(Float("scale.z"), 1, 1e-5);
  crate->worldMatrix._21 /= 3, crate->worldMatrix._22 /= 3, crate->worldMatrix._23 /= 3;
  // The crate's body follows its node: rays find it where it went, not where it was.
  ASSERT_TRUE(Run("hit <- Vector3();"));
  EXPECT_EQ(Int("world.RayTest(hit, V(-300.0, 340.0, 500.0), V(-300.0, 340.0, -10.0), 0x20)"), 1);
  EXPECT_NEAR(Float("hit.z"), 100, 0.5);
  EXPECT_EQ(Int("world.RayTest(hit, V(300.0, 300.0, 500.0), V(300.0, 300.0, -10.0), 0x20)"), 0);

  // An update function that writes the same value each frame leaves the node where it is,
  // even when something else moved it meanwhile.
  ASSERT_TRUE(Run("c.SetUpdateFunction(function() { this.tx = 40.0; ::calls <- (\"calls\" in getroottable()) ? "
                  "::calls + 1 : 1; });"));
  crate->localMatrix._41 = 7;
  Frames(world, 2);
  EXPECT_EQ(Int("calls"), 2);
  EXPECT_EQ(crate->scriptObject->dirty, 0);
  EXPECT_FLOAT_EQ(crate->localMatrix._41, 7);
}

TEST_F(MeshControllerObjectsTest, SimulatedBodyPlacesItsNodeWhileAwake) {
  World& world = *MakeWorld();
  CMeshControllerNodeEx* rock = Node(world, "rock_dynamic_sphere");
  auto* body = static_cast<CollisionNode*>(rock->collisionNode);
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(body->IsDynamic());
  // The body's centre of mass is the rock's centre, and its drawn placement the node's own.
  EXPECT_NEAR(body->body->getWorldTransform().getOrigin().z(), 200, 1e-3);
  EXPECT_NEAR(body->body->getWorldTransform().getOrigin().x(), 500, 1e-3);
  Frames(world, 1);  // a character frame: no physics step yet
  EXPECT_NEAR(rock->worldMatrix._43, 0, 1e-3);
  EXPECT_TRUE(rock->scriptObject->isActive);

  // It falls onto the ground (radius 20 above z = 0) and comes to rest there.
  Frames(world, 240);
  EXPECT_NEAR(rock->worldMatrix._43, -180, 3);
  EXPECT_NEAR(rock->scriptObject->vCenter.z, 20, 3);

  // Once asleep the node stays; a push wakes it and moves it along x.
  body->body->setLinearVelocity(btVector3(0, 0, 0));
  body->body->setAngularVelocity(btVector3(0, 0, 0));
  body->body->setActivationState(ISLAND_SLEEPING);
  // (The node's origin swings with the body's turn about its centre: the centre is the measure.)
  const float restX = rock->scriptObject->vCenter.x;
  Frames(world, 10);
  EXPECT_FLOAT_EQ(rock->scriptObject->vCenter.x, restX);
  ASSERT_TRUE(Run("world.GetMeshController(" + std::to_string(IdOf("0004terrain:rock_dynamic_sphere")) +
                  ").SetForce(500.0, 500.0, 20.0, 0.05, 0.0, 0.0);"));
  Frames(world, 10);
  EXPECT_GT(rock->scriptObject->vCenter.x, restX + 1);
}

TEST_F(MeshControllerObjectsTest, CollisionSwitchesAndReset) {
  World& world = *MakeWorld();
  CMeshControllerNodeEx* crate = Node(world, "crate");
  auto* body = static_cast<CollisionNode*>(crate->collisionNode);
  ASSERT_NE(body, nullptr);
  const char* ray = "world.RayTest(Vector3(), V(300.0, 300.0, 500.0), V(300.0, 300.0, -10.0), 0x20)";
  EXPECT_EQ(Int(ray), 1);
  ASSERT_TRUE(Run("c <- world.GetMeshController(crateId); c.ActivateCollisionSingle(false);"));
  EXPECT_FALSE(body->isActive);
  EXPECT_EQ(Int(ray), 0);
  ASSERT_TRUE(Run("c.ActivateCollision(true); c.EnableDynamicCollision(true);"));
  EXPECT_TRUE(body->isActive);
  EXPECT_TRUE(body->isDynamic);
  ASSERT_TRUE(Run("c.EnableDynamicCollision(false); c.ActivateCollision(false);"));
  EXPECT_FALSE(body->isDynamic);

  // Reset: offsets and the scripts' data go, the node is back, its body in the world again.
  ASSERT_TRUE(Run("c.tx = 30.0; c.u = 5; c.SetUpdateFunction(function() { ::ran <- true; });"));
  Frames(world, 1);
  ASSERT_TRUE(Run("::ran <- false; world.ResetTerrain();"));
  EXPECT_TRUE(body->isActive);
  EXPECT_EQ(Int(ray), 1);
  EXPECT_EQ(Int("c.tx == 0.0 && c.u == null && !c.isActive"), 1);
  EXPECT_FLOAT_EQ(crate->localMatrix._41, 0);
  Frames(world, 1);
  EXPECT_EQ(Int("ran"), 0);
  EXPECT_FLOAT_EQ(crate->worldMatrix._41, 0);

  // An object a script keeps past its world is empty: using it is a script error.
  ASSERT_TRUE(Run("ReleaseWorld();"));
  EXPECT_FALSE(Run("c.tx = 1.0;"));
  EXPECT_FALSE(Run("local x = c.x;"));
  EXPECT_FALSE(Run("c.Update();"));
}

}  // namespace
