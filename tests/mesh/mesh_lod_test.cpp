#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "io/data_file.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/render_technique.h"
#include "mesh_test_support.h"
#include "render/graphics_device.h"
#include "render/manager/render_manager.h"
#include "render/render_fixtures.h"
#include "render/render_system.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "support/mesh_builder.h"
#include "support/program_device.h"

namespace {

using namespace meshtest;
using namespace testsupport;
using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

// Bands of 0-10000, 10000-20000 and 20000-30000 (stored in hundreds), one mesh per band.
MeshFileShape ThreeBands() {
  MeshFileShape shape;
  for (int i = 0; i < 3; ++i) {
    shape.nearDistance[i] = float(100 * i);
    shape.farDistance[i] = float(100 * i + 100);
  }
  shape.meshes.clear();
  for (char band = 0; band < 3; ++band) {
    RibbonMesh mesh;
    mesh.name = "band" + std::to_string(int(band));
    mesh.lodLevel = band;
    shape.meshes.push_back(mesh);
  }
  return shape;
}

// A controller's records in the render manager's queues, on the recording device.
class MeshLodTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(StartProgramDevice(true), nullptr); }
  static void TearDownTestSuite() { StopProgramDevice(true); }

  void SetUp() override {
    RegisterMeshClasses();
    converted_ = UseConvertedAssets();
    SetUseConvertedAssets(false);
    folder.Write("data/bands.msh", MeshFile(ThreeBands()));
    ASSERT_TRUE(manager.Initialize());
    GetRenderSwitches().shadowsEnabled = 0;
  }
  void TearDown() override {
    manager.Finalize();
    CTextureManager::Instance().StopThreads();
    GetRenderSwitches().shadowsEnabled = 1;
    SetUseConvertedAssets(converted_);
  }

  // The names of the nodes queued in a frame whose camera at the origin looks along +y at the
  // controller placed d ahead, with the pass each went to.
  std::map<std::string, int32_t> Frame(CMeshControllerEx& controller, float d) {
    D3DXMatrixTranslation(&controller.worldMatrix, -0.5f, d, 0);
    controller.UpdateWorldMatrix();
    D3DXMATRIX view, projection, vp;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 1, 0), up(0, 0, 1);
    platform::D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    platform::D3DXMatrixPerspectiveFovRH(&projection, 1.0f, 16.0f / 9, 1, 100000);
    vp = view * projection;
    manager.SetCamera(vp, eye, at, 1, 100000);
    manager.ClearQueues();
    manager.AddMeshNode(controller.RenderTree(), 0, 0, 0);
    std::map<std::string, int32_t> queued;
    for (int32_t pass = 0; pass < RenderManager::kPassCount; ++pass) {
      RenderPass* p = manager.GetPass(pass);
      for (int32_t i = 0; p && i < p->nodeCount; ++i)
        for (CMeshControllerNode* node : controller.nodes)
          if (controller.renderRecords.RecordOf(*dynamic_cast<CMeshControllerNodeEx*>(node)) == p->nodes[size_t(i)])
            queued[node->source->name] = pass;
    }
    return queued;
  }

  GameFolder folder;
  RenderManager manager{CGraphicsDevice::Instance(), CRenderer::Instance(), CTextureManager::Instance()};
  bool converted_ = false;
};

TEST_F(MeshLodTest, DrawsTheBandOfTheDistance) {
  CMeshControllerEx controller;
  ASSERT_TRUE(controller.Load("data/bands.msh", nullptr, true));
  controller.LoadMaterials("data/");
  controller.LoadTextures("data/");  // no materials exist: every node draws as wire, pinned
  const struct {
    float distance;
    const char* drawn;
  } table[] = {{10, "band0"}, {9999, "band0"}, {10001, "band1"}, {15000, "band1"}, {29999, "band2"}, {30001, ""}};
  for (const auto& row : table) {
    std::string names;
    for (auto& [name, pass] : Frame(controller, row.distance)) {
      names += name;
      EXPECT_EQ(pass, kTechniqueWire);
    }
    EXPECT_EQ(names, row.drawn) << "at " << row.distance;
  }
  // A hidden tree draws nothing in any band.
  controller.RootEx()->Show(false);
  EXPECT_TRUE(Frame(controller, 500).empty());
}

TEST_F(MeshLodTest, StreamedTextureArrivesAndTheNodeSwitchesToItsTechnique) {
  CTextureManager& textures = CTextureManager::Instance();
  textures.StopThreads();  // the requests wait until the test starts the loader
  folder.Write("data/tex/stone.bmp", rendertest::MakeBmp(2, 2, 24, std::vector<uint32_t>(4, 0x808080)));
  folder.Write("data/skin.mat", MaterialFile({"", "data/tex/stone", "", "", ""}));
  CMeshControllerEx controller;
  ASSERT_TRUE(controller.Load("data/bands.msh", nullptr, true));
  controller.LoadMaterials("data/");
  auto* near = dynamic_cast<CMeshControllerNodeEx*>(controller.FindNode("band0"));
  auto* far = dynamic_cast<CMeshControllerNodeEx*>(controller.FindNode("band2"));
  ASSERT_TRUE(near && far);

  // Requested while the loader thread is not running: nothing drawn, the node still waits.
  EXPECT_TRUE(Frame(controller, 500).empty());
  EXPECT_EQ(near->texturesRequested, 1);
  EXPECT_EQ(near->texturesReady, 0);
  EXPECT_EQ(near->technique, kTechniqueNone);
  EXPECT_EQ(far->texturesRequested, 0);  // band 2 is beyond the request margin

  textures.StartThreads();
  textures.WaitIdle();
  auto drawn = Frame(controller, 500);
  EXPECT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn["band0"], kTechniqueGeneral);
  EXPECT_EQ(near->texturesReady, 1);

  // Far away the textures go back, and come again when the node is near.
  Frame(controller, 40000);
  EXPECT_EQ(near->texturesReady, 0);
  EXPECT_EQ(near->texturesRequested, 0);
  Frame(controller, 500);
  textures.WaitIdle();
  EXPECT_EQ(Frame(controller, 500).count("band0"), 1u);
  controller.Clear();
}

TEST_F(MeshLodTest, RecordsCarryTheNodesToTheQueues) {
  MeshFileShape shape;
  shape.nearDistance[0] = 1;
  shape.farDistance[0] = 2;
  shape.meshes[0].bones = 2;
  shape.meshes[0].nodeFlags = 0x400;
  folder.Write("data/arm.msh", MeshFile(shape));
  folder.Write("data/skin.mat", MaterialFile({}, 0, 0.5f, 0.25f, 1));
  CMeshControllerEx controller;
  ASSERT_TRUE(controller.Load("data/arm.msh", nullptr, true));
  ASSERT_NE(controller.RenderTree(), nullptr);  // before the materials
  controller.LoadMaterials("data/");
  D3DXMatrixTranslation(&controller.worldMatrix, 0, 0, 7);
  controller.UpdateWorldMatrix();
  RenderNode* root = controller.RenderTree();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->nodeClass, kRenderNodeRoot);
  EXPECT_FLOAT_EQ(root->lodNear[0], 100);
  EXPECT_FLOAT_EQ(root->lodFar[0], 200);
  EXPECT_FLOAT_EQ(root->centre.z, 7);
  ASSERT_NE(root->firstChild, nullptr);
  const RenderNode& body = *root->firstChild;
  EXPECT_EQ(body.nodeClass, kRenderNodeMesh);
  EXPECT_EQ(body.lodMask, 1);
  EXPECT_EQ(body.meshFlags, 0x400u);
  EXPECT_FALSE(body.texturesReady);
  EXPECT_EQ(body.textureSource, &controller.renderRecords);
  ASSERT_EQ(body.subsetCount, 1);
  ASSERT_NE(body.subsets[0].materials[0], nullptr);  // the materials loaded after the first records
  EXPECT_FLOAT_EQ(body.subsets[0].materials[0]->diffuse[1], 0.25f);
  // Bones in world space: the unbound bone 1 undoes its rest place, then the world lifts it.
  ASSERT_EQ(body.boneCount, 2);
  EXPECT_FLOAT_EQ(body.bones[1]._41, -1);
  EXPECT_FLOAT_EQ(body.bones[1]._43, 7);
  EXPECT_FLOAT_EQ(body.world._43, 7);

  // Cleared and made again from a tree of the same counts (whose root may well take the old
  // one's place): the records are the new tree's.
  shape.meshes[0].nodeFlags = 0x200;
  folder.Write("data/arm2.msh", MeshFile(shape));
  for (int round = 0; round < 4; ++round) {
    controller.Clear();
    EXPECT_EQ(controller.RenderTree(), nullptr);
    ASSERT_TRUE(controller.Load(round % 2 ? "data/arm.msh" : "data/arm2.msh", nullptr, true));
    controller.LoadMaterials("data/");
    RenderNode* again = controller.RenderTree();
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->firstChild, nullptr);
    EXPECT_EQ(again->firstChild->meshFlags, round % 2 ? 0x400u : 0x200u) << round;
  }
  controller.Clear();
}

}  // namespace
