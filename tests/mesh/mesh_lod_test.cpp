#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "io/data_file.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_lod.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/render_technique.h"
#include "mesh_test_support.h"
#include "render/render_fixtures.h"
#include "render/texture_manager.h"
#include "support/mesh_builder.h"

namespace {

using namespace meshtest;
using namespace testsupport;
using platform::D3DXVECTOR3;

// Bands of 0-1000, 1000-2000 and 2000-3000 (stored in hundreds), one mesh per band.
MeshFileSpec ThreeBands() {
  MeshFileSpec spec;
  for (int i = 0; i < 3; ++i) {
    spec.nearDistance[i] = float(10 * i);
    spec.farDistance[i] = float(10 * i + 10);
  }
  spec.meshes.clear();
  for (char band = 0; band < 3; ++band) {
    RibbonMesh mesh;
    mesh.name = "band" + std::to_string(int(band));
    mesh.lodLevel = band;
    spec.meshes.push_back(mesh);
  }
  return spec;
}

class MeshLodTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterMeshClasses();
    folder.Write("data/bands.msh", MeshFile(ThreeBands()));
  }
  // Which nodes the walk hands on from an eye on the x axis at distance d from the root's bound centre.
  std::map<std::string, int32_t> Drawn(CMeshControllerEx& controller, float d) {
    std::map<std::string, int32_t> drawn;
    const D3DXVECTOR3 centre = controller.RootEx()->boundCentre;
    SubmitMeshNodes(controller, centre + D3DXVECTOR3(d, 0, 0),
                    [&drawn](int32_t pass, CMeshControllerNodeEx& node) { drawn[node.source->name] = pass; },
                    [] { return 0u; });
    return drawn;
  }

  GameFolder folder;
};

TEST_F(MeshLodTest, DrawsTheBandOfTheDistance) {
  CMeshControllerEx controller;
  ASSERT_TRUE(controller.Load("data/bands.msh", nullptr, true));
  controller.LoadMaterials("data/");
  controller.LoadTextures("data/");  // no materials exist: every node draws as wire, pinned
  const struct {
    float distance;
    const char* drawn;
  } table[] = {{0, "band0"}, {999, "band0"}, {1000, "band1"}, {1500, "band1"}, {2999, "band2"}, {3000, ""}};
  for (const auto& row : table) {
    auto drawn = Drawn(controller, row.distance);
    std::string names;
    for (auto& [name, pass] : drawn) {
      names += name;
      EXPECT_EQ(pass, kTechniqueWire);
    }
    EXPECT_EQ(names, row.drawn) << "at " << row.distance;
  }
  // A hidden tree draws nothing in any band.
  controller.RootEx()->Show(false);
  EXPECT_TRUE(Drawn(controller, 500).empty());
}

TEST_F(MeshLodTest, StreamingMarginsAroundEachBand) {
  CMeshRootEx root;
  root.lodNear0 = 0, root.lodFar0 = 10000;
  root.lodNear1 = 10000, root.lodFar1 = 20000;
  root.lodNear2 = 20000, root.lodFar2 = 20000;  // an empty band streams nothing
  root.boundRadius = 500;
  // Draws of 0 give margins of 1000 (request) and 5000 (release); the largest draws 3000 and 12999.
  const struct {
    float distance;
    uint32_t r;
    int32_t show, request, release;
  } table[] = {
      {5000, 0, 1, 1, 0},
      {11400, 0, 2, 3, 0},        // within 1500 past band 0's far distance
      {11600, 0, 2, 2, 0},        // between the margins of band 0: neither
      {16600, 0, 2, 2, 1},        // beyond band 0's far + 500 + 5000
      {16600, 0xFFFFFFFF, 2, 2, 0},  // the widest release margin keeps band 0's textures
      {13400, 0xFFFFFFFF, 2, 3, 0},  // and the widest request margin asks for them
      {27000, 0, 0, 0, 3},
      {9000, 0, 1, 3, 0},         // band 1 is near enough to be requested
  };
  for (const auto& row : table) {
    const MeshLodMasks masks = LodMasks(root, row.distance, row.r, row.r);
    EXPECT_EQ(masks.show, row.show) << row.distance;
    EXPECT_EQ(masks.request, row.request) << row.distance;
    EXPECT_EQ(masks.release, row.release) << row.distance;
  }
  // An open first band (far 0 in the file) reaches every distance from its near one on.
  CMeshRootEx open;
  open.lodNear0 = 2;
  open.ComputeBounds();
  EXPECT_EQ(LodDrawBand(open, 199), 0);
  EXPECT_EQ(LodDrawBand(open, 1e30f), 1);
}

TEST_F(MeshLodTest, StreamedTextureArrivesAndTheNodeSwitchesToItsTechnique) {
  const bool converted = UseConvertedAssets();
  SetUseConvertedAssets(false);
  ScopedRecordingDevice device;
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
  EXPECT_TRUE(Drawn(controller, 500).empty());
  EXPECT_EQ(near->texturesRequested, 1);
  EXPECT_EQ(near->texturesReady, 0);
  EXPECT_EQ(near->technique, kTechniqueNone);
  EXPECT_EQ(far->texturesRequested, 0);  // band 2 is beyond the request margin

  textures.StartThreads();
  textures.WaitIdle();
  auto drawn = Drawn(controller, 500);
  EXPECT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn["band0"], kTechniqueGeneral);
  EXPECT_EQ(near->texturesReady, 1);

  // Far away the textures go back, and come again when the node is near.
  Drawn(controller, 9000);
  EXPECT_EQ(near->texturesReady, 0);
  EXPECT_EQ(near->texturesRequested, 0);
  Drawn(controller, 500);
  textures.WaitIdle();
  EXPECT_EQ(Drawn(controller, 500).count("band0"), 1u);
  controller.Clear();
  textures.StopThreads();
  SetUseConvertedAssets(converted);
}

}  // namespace
