// Bodies made from meshes on a generated terrain: compound bodies over a node's collision
// children (their masses, their placement, the children without bodies of their own) and the
// box of an item's model.
#include <memory>

#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_node.h"
#include "world3d/collision_node.h"
#include "world3d/mesh_controller_objects.h"
#include "support/game_folder.h"
#include "support/mesh_builder.h"
#include "world3d/model_bodies.h"
#include "world3d/world_physics.h"
#include "world3d_fixture.h"

using namespace world3dtest;

namespace {

constexpr float kPi = 3.14159265f;

// A plain node holding the given meshes.
CMeshNode* Group(const char* name, int32_t flags, std::initializer_list<CMeshNode*> children) {
  auto* group = new CMeshNode;
  group->name = name;
  group->nodeFlags = flags;
  for (CMeshNode* child : children) group->AppendChild(child);
  return group;
}

class MeshBodiesTest : public WorldTest {
 protected:
  // Flat ground; a dynamic cart of a box and a sphere above it; a static fence of two boxes;
  // a compound whose only child has no collision flag.
  World* MakeWorld() {
    auto* root = MakeTerrainRoot({FlatGround(0x22)});
    root->AppendChild(Group("cart_dynamic_compound", 0x22,
                            {MakeBoxMesh("body_box", 400, 500, 300, 40, 20, 10, 0x22),
                             MakeBoxMesh("wheel_sphere", 460, 500, 300, 10, 10, 10, 0x22)}));
    root->AppendChild(Group("fence_compound", 0x22,
                            {MakeBoxMesh("post_a", 100, 100, 50, 5, 5, 50, 0x22),
                             MakeBoxMesh("post_b", 200, 100, 50, 5, 5, 50, 0x22)}));
    root->AppendChild(Group("empty_compound", 0x22, {MakeBoxMesh("deco", 800, 800, 50, 5, 5, 5, 0x00)}));
    return MakeRunningWorld(root);
  }
  bool Hit(World& world, float x, float y, float* z = nullptr) {
    NamespaceGlobal::SqVector3 hit, from{x, y, 1000}, to{x, y, -1000};
    const bool got = world.RayTest(&hit, &from, &to, -1);
    if (z) *z = hit.z;
    return got;
  }
};

TEST_F(MeshBodiesTest, CompoundBodiesOverCollisionChildren) {
  World& world = *MakeWorld();
  struct Case {
    const char* name;
    bool body;
    float mass;
  };
  const float cartMass = (40 * 20 * 10 + 4 * kPi * 1000 / 3) * 1e-9f;
  for (const Case& c : {Case{"cart_dynamic_compound", true, cartMass}, Case{"fence_compound", true, 0},
                        Case{"empty_compound", false, 0}}) {
    SCOPED_TRACE(c.name);
    CMeshControllerNodeEx* node = Node(world, c.name);
    ASSERT_NE(node, nullptr);
    CollisionNode* collision = CollisionNodeOf(node);
    ASSERT_EQ(collision != nullptr, c.body);
    if (!collision) continue;
    EXPECT_NEAR(collision->bodyMass, c.mass, 1e-12);
    EXPECT_EQ(collision->IsDynamic(), c.mass > 0);
    // The children are shapes of the parent's body, not bodies of their own.
    for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
      EXPECT_EQ(CollisionNodeOf(dynamic_cast<CMeshControllerNodeEx*>(child)), nullptr);
  }
  EXPECT_NEAR(Node(world, "cart_dynamic_compound")->scriptObject->mass, cartMass, 1e-12);
  // Every child shape lies where its mesh is.
  float z = 0;
  for (float x : {100.0f, 200.0f}) {
    ASSERT_TRUE(Hit(world, x, 100, &z));
    EXPECT_NEAR(z, 100, 0.5);
  }
  ASSERT_TRUE(Hit(world, 400, 500, &z));
  EXPECT_NEAR(z, 310, 0.5);
  ASSERT_TRUE(Hit(world, 460, 500, &z));
  EXPECT_NEAR(z, 310, 0.5);
}

TEST_F(MeshBodiesTest, TriangleAttributesFromEachSubsetsMaterial) {
  testsupport::GameFolder game("kn_attributes_");
  game.Write("data/t/rock.mat", testsupport::MaterialFile({}, 0, 1, 1, 1, 0x1234));
  TerrainShape shape;
  shape.cellsX = 2, shape.cellsY = 2;  // eight triangles
  shape.material = "rock";
  CMesh* mesh = MakeTerrainMesh(shape);
  // The first four triangles use the rock; the last four a material the node has no handle for.
  mesh->attributes[0]->primitiveCount = 4;
  auto* second = new CAttribute;
  second->startIndex = 12;
  second->primitiveCount = 4;
  second->materialIndices.push_back(1);
  mesh->attributes.push_back(second);
  std::unique_ptr<CMeshRoot> root(MakeTerrainRoot({mesh}));
  CMeshControllerEx controller;
  ASSERT_TRUE(controller.Create(root.get()));
  controller.root->LoadMaterials("data/t/");
  CMeshControllerNode* node = controller.FindNodeByName("ground");
  ASSERT_NE(node, nullptr);
  const std::vector<uint8_t> expected = {0x34, 0x34, 0x34, 0x34, 0, 0, 0, 0};
  EXPECT_EQ(BuildTriangleAttributes(*mesh, node->materials), expected);
  // Built once: later callers share the bytes whatever handles they hold.
  EXPECT_EQ(BuildTriangleAttributes(*mesh, {}), expected);

  // Terrain bodies build them for their meshes (no materials: zeros, one per triangle).
  World& world = *MakeWorld();
  const CMesh* box = Node(world, "post_a")->SourceMesh();
  EXPECT_EQ(box->triangleAttributes, std::vector<uint8_t>(12, 0));
}

// `type` is the first subset's material's collision attribute and `attr` its collision
// material, whether or not bodies built the mesh's triangle bytes before; a node without
// materials gives -1 for both.
TEST_F(MeshBodiesTest, MeshControllerTakesTypeAndAttrFromItsFirstMaterial) {
  testsupport::GameFolder game("kn_attribute_object_");
  game.Write("data/t/rock.mat", testsupport::MaterialFile({}, 0, 1, 1, 1, 0x1234, 1, 7));
  TerrainShape shape;
  shape.name = "rock_static";
  shape.cellsX = 2, shape.cellsY = 2;
  shape.material = "rock";
  TerrainShape bare = shape;
  bare.name = "bare_static";
  bare.material = "";
  bare.originX = 500;
  std::unique_ptr<CMeshRoot> root(MakeTerrainRoot({MakeTerrainMesh(shape), MakeTerrainMesh(bare)}));
  for (const bool bytesBuilt : {false, true}) {
    SCOPED_TRACE(bytesBuilt);
    CMeshControllerEx controller;
    ASSERT_TRUE(controller.Create(root.get()));
    controller.root->LoadMaterials("data/t/");
    auto* rock = dynamic_cast<CMeshControllerNodeEx*>(controller.FindNodeByName("rock_static"));
    auto* plain = dynamic_cast<CMeshControllerNodeEx*>(controller.FindNodeByName("bare_static"));
    ASSERT_TRUE(rock && plain);
    if (bytesBuilt) {
      ASSERT_EQ(BuildTriangleAttributes(*rock->SourceMesh(), rock->materials).front(), 0x34);
    }
    CreateMeshControllers(controller, "terrain");
    ASSERT_TRUE(rock->scriptObject && plain->scriptObject);
    EXPECT_EQ(rock->scriptObject->type, 0x1234);
    EXPECT_EQ(rock->scriptObject->attr, 7);
    EXPECT_EQ(plain->scriptObject->type, -1);
    EXPECT_EQ(plain->scriptObject->attr, -1);
  }
}

TEST_F(MeshBodiesTest, DynamicCompoundCarriesItsNodeAndChildren) {
  World& world = *MakeWorld();
  CMeshControllerNodeEx* cart = Node(world, "cart_dynamic_compound");
  CMeshControllerNodeEx* wheel = Node(world, "wheel_sphere");
  Frames(world, 1);
  // Awake but not yet stepped: the node is where it was loaded.
  EXPECT_NEAR(cart->worldMatrix._43, 0, 1e-3);
  EXPECT_NEAR(wheel->worldMatrix._43, 0, 1e-3);
  Frames(world, 120);
  // It fell onto the ground: the lowest shape (both reach down to z = 290) rests at z ~ 0.
  EXPECT_LT(cart->worldMatrix._43, -250);
  EXPECT_NEAR(wheel->worldMatrix._43, cart->worldMatrix._43, 40);
  float z = 0;
  ASSERT_TRUE(Hit(world, 400, 500, &z));
  EXPECT_LT(z, 60);
}

TEST_F(MeshBodiesTest, ItemBodyIsAtLeast32UnitsWideAroundItsModel) {
  auto* model = MakeTerrainRoot({MakeBoxMesh("ring", 0, 0, 7, 5, 30, 2, 0)});
  std::unique_ptr<CMeshRoot> owned(model);
  CMeshControllerEx controller;
  ASSERT_TRUE(controller.Create(model));
  platform::D3DXMATRIX offset;
  offset._11 = 5;
  btRigidBody* body = CreateItemBody(controller, &offset);
  ASSERT_NE(body, nullptr);
  auto* box = static_cast<btBoxShape*>(body->getCollisionShape());
  const btVector3 half = box->getHalfExtentsWithMargin();
  EXPECT_NEAR(half.x(), 16, 1e-4);  // 10 units wide
  EXPECT_NEAR(half.y(), 30, 1e-4);
  EXPECT_NEAR(half.z(), 16, 1e-4);
  EXPECT_FLOAT_EQ(box->getMargin(), 4);
  EXPECT_NEAR(body->getInvMass(), 200, 1e-3);
  // The centre of mass sits on the bounds' centre; the drawn placement is the model's own.
  EXPECT_NEAR(body->getWorldTransform().getOrigin().z(), 7, 1e-5);
  EXPECT_NEAR(static_cast<btDefaultMotionState*>(body->getMotionState())->m_graphicsWorldTrans.getOrigin().z(), 0,
              1e-5);
  EXPECT_FLOAT_EQ(offset._11, 1);
  EXPECT_FLOAT_EQ(offset._41, 0);
  DestroyRigidBody(body);

  // A model without a mesh has no body.
  auto* empty = new CMeshRoot;
  std::unique_ptr<CMeshRoot> ownedEmpty(empty);
  CMeshControllerEx none;
  ASSERT_TRUE(none.Create(empty));
  EXPECT_EQ(CreateItemBody(none, &offset), nullptr);
}

}  // namespace
