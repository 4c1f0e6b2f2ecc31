#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/resource_managers.h"
#include "mesh/sq_mesh_controller.h"
#include "binding/sqrat_class.h"
#include "squirrel/squirrel.h"
#include "mesh/take_controller.h"
#include "mesh_test_support.h"
#include "property/byte_stream.h"
#include "support/mesh_builder.h"

namespace {

using namespace meshtest;
using namespace testsupport;
using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

constexpr float kR = 0.70710678f;  // cos 45° = sin 45°

// A mesh root read from bytes through the engine's classes, owned by the test.
std::unique_ptr<CMeshRootEx> ReadRoot(const std::vector<uint8_t>& bytes) {
  NamespaceProperty::CMemoryReader reader(bytes);
  uint32_t version = 0;
  EXPECT_TRUE(NamespaceProperty::ReadU32(reader, version));
  std::unique_ptr<CMeshRootEx> root(dynamic_cast<CMeshRootEx*>(CreateMeshObject<CMeshNode>(kClsidMeshRoot)));
  EXPECT_TRUE(root && root->Read(&reader, int(version)));
  return root;
}

D3DXVECTOR3 Transform(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  platform::D3DXVec3TransformCoord(&out, &p, &m);
  return out;
}

void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, const std::string& what) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual(r, c), expected(r, c), 1e-5f) << what << " (" << r << "," << c << ")";
}

D3DXMATRIX RowsZ(float c, float s, float tx, float ty) { return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1}; }

class MeshControllerTest : public testing::Test {
 protected:
  void SetUp() override { RegisterMeshClasses(); }

  // The three-bone arm: a ribbon skinned to bone0 > bone1 > bone2, one unit per bone, and the
  // take "bend" turning the shoulder and the elbow from 0° to 90° over frames 0 to 10, and
  // "rest", which holds every bone straight.
  void MakeArm() {
    MeshFileShape shape;
    shape.meshes[0].bones = 3;
    arm = ReadRoot(MeshFile(shape));
    ASSERT_TRUE(controller.Create(arm.get()));
    CTake* take = MakeChainTake(3, 1.0f,
                                {{"bend", 10, {{{0, 0.0f}, {10, 90.0f}}, {{0, 0.0f}, {10, 90.0f}}, {{0, 0.0f}}}},
                                 {"rest", 10, {}}});
    ASSERT_TRUE(takes.AddTake(take));
    takes.Build();
    controller.BindTakeController(&takes);
  }
  CMeshControllerNode* Body() { return controller.FindNodeByName("body"); }

  std::unique_ptr<CMeshRootEx> arm;
  CMeshControllerEx controller;
  CTakeController takes;
};

TEST_F(MeshControllerTest, ArmPosedByTakeAtThreeFrames) {
  MakeArm();
  ASSERT_NE(Body(), nullptr);
  ASSERT_EQ(Body()->skinControllers.size(), 1u);
  takes.SetTake(nullptr, takes.FindTakeIndex("bend"), nullptr, nullptr);
  // Model matrices of the bones: rotations add up the chain, each bone sits one unit along
  // its parent's x axis.
  struct Row {
    uint32_t frame;
    D3DXMATRIX bones[3];
  };
  const Row table[] = {
      {0, {RowsZ(1, 0, 0, 0), RowsZ(1, 0, 1, 0), RowsZ(1, 0, 2, 0)}},
      {5, {RowsZ(kR, kR, 0, 0), RowsZ(0, 1, kR, kR), RowsZ(0, 1, kR, kR + 1)}},
      {10, {RowsZ(0, 1, 0, 0), RowsZ(-1, 0, 0, 1), RowsZ(-1, 0, -1, 1)}},
  };
  for (const Row& row : table) {
    PoseMeshAtFrame(controller, takes, row.frame);
    const CSkinController& skin = Body()->skinControllers[0];
    for (int b = 0; b < 3; ++b) {
      const std::string bone = "bone" + std::to_string(b);
      ExpectMatrixNear(takes.FindNode(bone)->modelMatrix, row.bones[b], bone + " at frame " + std::to_string(row.frame));
      // The palette takes each joint from its rest place to where its bone is now.
      const D3DXVECTOR3 joint = Transform(D3DXVECTOR3(float(b), 0, 0), skin.palette[size_t(b)]);
      EXPECT_NEAR(joint.x, row.bones[b]._41, 1e-5f) << bone;
      EXPECT_NEAR(joint.y, row.bones[b]._42, 1e-5f) << bone;
    }
  }
}

TEST_F(MeshControllerTest, BlendsFromOneTakeIntoAnother) {
  MakeArm();
  takes.SetTake(nullptr, takes.FindTakeIndex("rest"), nullptr, nullptr);
  // "bend" at frame 10 blended halfway from the straight arm: each joint turns by 45°.
  takes.ChangeTake(nullptr, takes.FindTakeIndex("bend"), 8, false);
  takes.mainTrack.weight = 0.5f;
  PoseMeshAtFrame(controller, takes, 10);
  ExpectMatrixNear(takes.FindNode("bone0")->modelMatrix, RowsZ(kR, kR, 0, 0), "bone0 halfway");
  ExpectMatrixNear(takes.FindNode("bone1")->modelMatrix, RowsZ(0, 1, kR, kR), "bone1 halfway");
  // The blend done: the pose of "bend" itself.
  takes.mainTrack.blendRemaining = 0;
  PoseMesh(controller, takes);
  ExpectMatrixNear(takes.FindNode("bone2")->modelMatrix, RowsZ(-1, 0, -1, 1), "bone2 after the blend");
}

TEST_F(MeshControllerTest, AttachmentFollowsItsBone) {
  MakeArm();
  // A sword whose blade node sits 0.5 along its own x axis, held at the wrist.
  MeshFileShape swordShape;
  swordShape.meshes[0].name = "blade";
  swordShape.meshes[0].tx = 0.5f;
  auto swordRoot = ReadRoot(MeshFile(swordShape));
  CMeshControllerEx sword;
  ASSERT_TRUE(sword.Create(swordRoot.get()));
  controller.worldMatrix = RowsZ(1, 0, 10, 0);  // the arm stands at x = 10
  takes.SetTake(nullptr, takes.FindTakeIndex("bend"), nullptr, nullptr);
  const struct {
    uint32_t frame;
    float x, y;
  } table[] = {{0, 12.5f, 0}, {10, 8.5f, 1}};
  for (const auto& row : table) {
    PoseMeshAtFrame(controller, takes, row.frame);
    sword.FollowBone(*takes.FindNode("bone2"), controller.worldMatrix);
    D3DXVECTOR3 blade;
    ASSERT_NE(sword.GetNodePosition("blade", &blade), nullptr);
    EXPECT_NEAR(blade.x, row.x, 1e-5f) << "frame " << row.frame;
    EXPECT_NEAR(blade.y, row.y, 1e-5f) << "frame " << row.frame;
  }
  D3DXVECTOR3 unused;
  EXPECT_EQ(sword.GetNodePosition("hilt", &unused), nullptr);
}

TEST_F(MeshControllerTest, BoneMissingFromTheTakeKeepsItsOffset) {
  MeshFileShape shape;
  shape.meshes[0].bones = 3;
  arm = ReadRoot(MeshFile(shape));
  ASSERT_TRUE(controller.Create(arm.get()));
  CTake* take = MakeChainTake(2, 1.0f, {{"bend", 10, {{{0, 90.0f}}}}});
  ASSERT_TRUE(takes.AddTake(take));
  takes.Build();
  testing::internal::CaptureStdout();
  controller.BindTakeController(&takes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Filed bone2\n");
  takes.SetTake(nullptr, 0, nullptr, nullptr);
  PoseMesh(controller, takes);
  const CSkinController& skin = Body()->skinControllers[0];
  EXPECT_EQ(skin.boneMatrixPointers[2], nullptr);
  ExpectMatrixNear(skin.palette[2], RowsZ(1, 0, -2, 0), "unbound bone");
  // Unbinding leaves every bone on its offset alone.
  controller.BindTakeController(nullptr);
  PoseMesh(controller, takes);
  ExpectMatrixNear(skin.palette[0], RowsZ(1, 0, 0, 0), "unbound bone0");
}

TEST_F(MeshControllerTest, BuildsTheTreeWithLinkedFilesAndGivesItBack) {
  GameFolder folder;
  // main.msh: a reference node "part" (number 9) and a geometry node "body"; part.msh holds
  // another "body". missing.msh does not exist.
  ByteWriter w;
  w.U32(17).U32(0);
  for (int i = 0; i < 6; ++i) w.F32(0);
  WriteNodeFields(w, "root", 0, 0, 1, 0);
  w.U32(3);
  w.U32(1);  // reference nodes carry no values
  WriteNodeFields(w, "part", 0, 0, 9, 0);
  w.U32(0);
  w.U32(1);
  WriteNodeFields(w, "missing", 0, 0, 4, 0);
  w.U32(0);
  w.U32(2);
  WriteRibbon(w, RibbonMesh{}, 5);
  folder.Write("data/main.msh", w.bytes);
  MeshFileShape part;
  part.meshes[0].tx = 3;
  folder.Write("data/sub/part.msh", MeshFile(part));

  const int32_t before = CMeshManager::LiveCount();
  ASSERT_TRUE(controller.Load("data/main.msh", "data/sub/", true));
  EXPECT_FALSE(controller.Load("data/main.msh", "data/sub/", true));  // built once
  ASSERT_EQ(controller.meshHandles.size(), 2u);
  EXPECT_EQ(CMeshManager::LiveCount(), before + 2);
  // Children before parents, the linked mesh before the reference node, the root last.
  std::vector<std::string> order;
  for (CMeshControllerNode* node : controller.nodes) order.push_back(node->source->name);
  EXPECT_EQ(order, (std::vector<std::string>{"body", "root", "part", "missing", "body", "root"}));
  for (size_t i = 0; i < controller.nodes.size(); ++i) EXPECT_EQ(controller.nodes[i]->index, int32_t(i));
  // The "body" entered last is the main file's; the linked part carries the reference's number.
  EXPECT_EQ(controller.FindNode("body"), controller.nodes[4]);
  EXPECT_EQ(controller.nodes[0]->linkNumber, 9);
  EXPECT_EQ(controller.nodes[4]->linkNumber, 0);
  D3DXVECTOR3 position;
  controller.GetNodePosition("body", &position);
  EXPECT_FLOAT_EQ(position.x, 0);
  EXPECT_FLOAT_EQ(controller.nodes[0]->worldMatrix._41, 3);
  auto* body = dynamic_cast<CMeshControllerNodeEx*>(controller.nodes[0]);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->visible, 1);
  EXPECT_EQ(body->parent, controller.nodes[1]);
  controller.Clear();
  EXPECT_EQ(CMeshManager::LiveCount(), before);
  EXPECT_EQ(controller.root, nullptr);
  EXPECT_TRUE(controller.nodesByName.empty());
}

TEST_F(MeshControllerTest, HiddenNodesComeBackAsTheirMeshesSay) {
  MeshFileShape shape;
  shape.meshes.push_back(RibbonMesh{});
  shape.meshes[1].name = "collision";
  shape.meshes[1].renderable = 0;
  arm = ReadRoot(MeshFile(shape));
  ASSERT_TRUE(controller.Create(arm.get()));
  auto* body = dynamic_cast<CMeshControllerNodeEx*>(controller.FindNode("body"));
  auto* collision = dynamic_cast<CMeshControllerNodeEx*>(controller.FindNode("collision"));
  ASSERT_TRUE(body && collision);
  EXPECT_EQ(collision->visible, 0);
  controller.RootEx()->Show(false);
  EXPECT_EQ(body->visible, 0);
  controller.RootEx()->Show(true);
  EXPECT_EQ(body->visible, 1);
  EXPECT_EQ(collision->visible, 0);
}

TEST_F(MeshControllerTest, ScriptObjectsMoveTheirNodeAndReadItsChildren) {
  // A door that scripts move, holding a handle as a plain child node.
  MeshFileShape shape;
  shape.meshes[0].name = "door";
  arm = ReadRoot(MeshFile(shape));
  auto* handle = new CMeshNode();
  handle->name = "handle";
  handle->matrix._41 = 2;
  arm->firstChild->AppendChild(handle);
  ASSERT_TRUE(controller.Create(arm.get()));
  controller.UpdateWorldMatrix();
  auto* door = dynamic_cast<CMeshControllerNodeEx*>(controller.FindNode("door"));
  ASSERT_NE(door, nullptr);

  HSQUIRRELVM previous = Sqrat::DefaultVM;
  HSQUIRRELVM vm = sq_open(1024);
  Sqrat::DefaultVM = vm;
  BindMeshController();
  door->scriptObject = new SqMeshController(door);  // the node owns it
  Sqrat::RootTable(vm).SetValue("door", door->scriptObject->self);
  const std::string source =
      "door.tx = 5.0; door.rz = 90.0; door.Update();"
      "local p = door.GetPoint(); handleName <- p[0].name; handleX <- p[0].x;"
      "children <- door.GetController().len(); doorName <- door.name;";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "test", SQTrue)));
  sq_pushroottable(vm);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue)));
  sq_pop(vm, 1);
  EXPECT_EQ(door->scriptObject->dirty, 1);
  // Translation, then the roll of 90° about z.
  ExpectMatrixNear(door->localMatrix, RowsZ(0, 1, 0, 5), "door local matrix");
  auto read = [vm](const char* name) {
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    sq_get(vm, -2);
    return -1;
  };
  const SQChar* text = nullptr;
  read("handleName");
  sq_getstring(vm, -1, &text);
  EXPECT_STREQ(text, "handle");
  sq_pop(vm, 2);
  SQFloat x = 0;
  read("handleX");
  sq_getfloat(vm, -1, &x);
  EXPECT_FLOAT_EQ(x, 2);
  sq_pop(vm, 2);
  SQInteger children = -1;
  read("children");
  sq_getinteger(vm, -1, &children);
  EXPECT_EQ(children, 0);
  sq_pop(vm, 2);
  controller.Clear();  // deletes the script object with its node
  sq_close(vm);
  Sqrat::DefaultVM = previous;
  Sqrat::ForgetClassTypes();
}

}  // namespace
