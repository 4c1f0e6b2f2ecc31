// The render queues on the recording device: frustum culling, the passes a node's technique
// and flags put it in, the level-of-detail bands of a linked mesh root with texture
// streaming, shadow casters, billboards and the sort orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "render/graphics_device.h"
#include "render/manager/render_manager.h"
#include "render/render_system.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "support/program_device.h"

using namespace platform;

namespace {

class RenderQueuesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(testsupport::StartProgramDevice(true), nullptr); }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }

  void SetUp() override {
    ASSERT_TRUE(manager.Initialize());
    // Camera at the origin looking along +Y, Z up, 60 degrees, range 1 to 10000.
    D3DXMATRIX view, projection, vp;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 1, 0), up(0, 0, 1);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&projection, 3.14159265f / 3, 16.0f / 9, 1, 10000);
    D3DXMatrixMultiply(&vp, &view, &projection);
    manager.SetCamera(vp, eye, at, 1, 10000);
    manager.ClearQueues();
  }
  void TearDown() override {
    manager.Finalize();
    GetRenderSwitches().shadowsEnabled = 1;
  }

  static RenderNode Mesh(float x, float y, float z, float radius, int32_t technique) {
    RenderNode n;
    n.nodeClass = kRenderNodeMesh;
    n.centre = D3DXVECTOR4(x, y, z, 0);
    n.radius = radius;
    n.technique = technique;
    n.lodMask = 1;
    D3DXMatrixTranslation(&n.world, x, y, z);
    return n;
  }

  // The queued nodes of a pass, in queue order.
  std::vector<const RenderNode*> Queue(int32_t pass) {
    RenderPass* p = manager.GetPass(pass);
    return std::vector<const RenderNode*>(p->nodes.begin(), p->nodes.begin() + p->nodeCount);
  }
  int32_t Count(int32_t pass) { return manager.GetPass(pass)->nodeCount; }

  RenderManager manager{CGraphicsDevice::Instance(), CRenderer::Instance(), CTextureManager::Instance()};
};

struct CountingTextures : IRenderNodeTextures {
  int prepared = 0, released = 0;
  void PrepareTextures(RenderNode& node) override {
    ++prepared;
    node.texturesRequested = true;
  }
  void ReleaseTextures(RenderNode& node) override {
    ++released;
    node.texturesRequested = false;
  }
};

TEST_F(RenderQueuesTest, FrustumCullingDropsWhatLiesOutsideButKeepsShadowCasters) {
  RenderNode ahead = Mesh(0, 100, 0, 5, 0);
  RenderNode behind = Mesh(0, -100, 0, 5, 0);
  RenderNode beside = Mesh(500, 100, 0, 5, 0);    // far outside the right plane
  RenderNode touching = Mesh(70, 100, 0, 30, 0);  // centre outside, sphere reaches in
  for (RenderNode* n : {&ahead, &behind, &beside, &touching}) manager.AddMeshNode(n, 1 | kShowShadowCasters, 0, 0);
  EXPECT_EQ(Queue(0), (std::vector<const RenderNode*>{&ahead, &touching}));
  // Shadow casters are queued whether or not they are in view.
  EXPECT_EQ(Count(19), 4);

  // A node that casts no shadow, or without the shadow bit in the mask, is no caster.
  manager.ClearQueues();
  ahead.meshFlags = kRenderMeshNoShadow;
  manager.AddMeshNode(&ahead, 1 | kShowShadowCasters, 0, 0);
  manager.AddMeshNode(&touching, 1, 0, 0);
  EXPECT_EQ(Count(19), 0);
  EXPECT_EQ(Count(0), 2);
}

TEST_F(RenderQueuesTest, TechniquesAndFlagsChooseThePasses) {
  struct Case {
    int32_t technique;
    uint32_t flags;
    uint32_t show;
    std::vector<int32_t> passes;
  };
  const Case cases[] = {
      {7, 0, 1, {7}},
      {7, 0, 1 | kShowShadowReceivers, {8}},
      {11, 0, 1, {11}},
      {11, 0, 1 | kShowShadowReceivers, {12}},
      {13, 0, 1, {13, 15}},
      {2, kRenderFlagOutline, 1, {2, 18}},
      {0, kRenderFlagAdditive, 1, {0, 5}},
      {-1, 0, 1, {}},
      {10, 0, 1, {}},  // the unbound record takes nothing
      {0, 0, 2, {}},   // the mesh is not in a shown band
  };
  for (const Case& c : cases) {
    manager.ClearQueues();
    RenderNode n = Mesh(0, 100, 0, 5, c.technique);
    n.renderFlags = c.flags;
    manager.AddMeshNode(&n, c.show, 0, 0);
    std::vector<int32_t> got;
    for (int32_t p = 0; p < RenderManager::kPassCount; ++p)
      if (Count(p) > 0) got.push_back(p);
    EXPECT_EQ(got, c.passes) << "technique " << c.technique;
  }

  // Invisible and not-ready nodes are not drawn; AddMeshNodeLod ignores readiness.
  manager.ClearQueues();
  RenderNode hidden = Mesh(0, 100, 0, 5, 0), loading = Mesh(0, 100, 0, 5, 0);
  hidden.visible = false;
  loading.texturesReady = false;
  manager.AddMeshNode(&hidden, 1, 0, 0);
  manager.AddMeshNode(&loading, 1, 0, 0);
  EXPECT_EQ(Count(0), 0);
  loading.technique = 23;
  loading.renderFlags = kRenderFlagOutline | kRenderFlagAdditive;
  manager.AddMeshNodeLod(&loading, 1);
  EXPECT_EQ(Count(23), 1);
  EXPECT_EQ(Count(27), 1);
  EXPECT_EQ(Count(22), 1);
}

TEST_F(RenderQueuesTest, LinkedRootChoosesTheBandAndStreamsTextures) {
  RenderNode root;
  root.nodeClass = kRenderNodeRoot;
  root.lodNear[0] = 0, root.lodFar[0] = 500;
  root.lodNear[1] = 500, root.lodFar[1] = 2000;
  root.lodNear[2] = 2000, root.lodFar[2] = 2000;  // a closed band streams nothing
  RenderNode nearMesh = Mesh(0, 0, 0, 5, 0), farMesh = Mesh(0, 0, 0, 5, 6);
  nearMesh.lodMask = 1;
  farMesh.lodMask = 2;
  CountingTextures streaming;
  nearMesh.textureSource = farMesh.textureSource = &streaming;
  root.firstChild = &nearMesh;
  nearMesh.nextSibling = &farMesh;

  struct Case {
    float distance;
    int32_t nearCount, farCount;
  };
  for (const Case& c : {Case{100, 1, 0}, Case{1000, 0, 1}, Case{9000, 0, 0}}) {
    manager.ClearQueues();
    for (RenderNode* n : {&root, &nearMesh, &farMesh}) n->centre = D3DXVECTOR4(0, c.distance, 0, 0);
    manager.AddMeshNode(&root, 0, 0, 0);
    EXPECT_EQ(Count(0), c.nearCount) << c.distance;
    EXPECT_EQ(Count(6), c.farCount) << c.distance;
  }

  // Textures of a band load inside its load margin (at least 1000 around the band) and drop
  // beyond its release margin (at most 13000 away); nothing happens between the two.
  nearMesh.texturesReady = false;
  for (RenderNode* n : {&root, &nearMesh, &farMesh}) n->centre = D3DXVECTOR4(0, 1400, 0, 0);
  manager.AddMeshNode(&root, 0, 0, 0);
  EXPECT_EQ(streaming.prepared, 1);
  EXPECT_TRUE(nearMesh.texturesRequested);
  for (RenderNode* n : {&root, &nearMesh, &farMesh}) n->centre = D3DXVECTOR4(0, 4000, 0, 0);
  manager.AddMeshNode(&root, 0, 0, 0);
  EXPECT_EQ(streaming.released, 0);
  for (RenderNode* n : {&root, &nearMesh, &farMesh}) n->centre = D3DXVECTOR4(0, 20000, 0, 0);
  manager.AddMeshNode(&root, 0, 0, 0);
  EXPECT_EQ(streaming.released, 1);
  EXPECT_FALSE(nearMesh.texturesRequested);
}

TEST_F(RenderQueuesTest, ShadowSwitchDecidesCastersOfControllers) {
  RenderNode root;
  root.nodeClass = kRenderNodeRoot;
  root.lodFar[0] = 1000;
  RenderNode body = Mesh(0, 100, 0, 5, 23);
  root.firstChild = &body;
  manager.AddMeshController(&root, 1, true);
  EXPECT_EQ(Count(23), 1);
  EXPECT_EQ(Count(28), 1);
  EXPECT_EQ(Count(29), 1);

  manager.ClearQueues();
  GetRenderSwitches().shadowsEnabled = 0;
  manager.AddMeshController(&root, 1, true);
  manager.AddMeshControllerByDistance(&root, D3DXVECTOR3(0, 100, 0));
  EXPECT_EQ(Count(28), 0);
  EXPECT_EQ(Count(29), 0);
  EXPECT_EQ(Count(23), 2);
}

TEST_F(RenderQueuesTest, ByDistanceCullsOnlyBeyondItsMargins) {
  RenderNode root;
  root.nodeClass = kRenderNodeRoot;
  root.lodFar[0] = 100000;
  RenderNode body = Mesh(0, 0, 0, 5, 23);
  root.firstChild = &body;
  struct Case {
    D3DXVECTOR3 position;
    int32_t queued;
  };
  const Case cases[] = {
      {{0, 500, 0}, 1},      // ahead
      {{200, 50, 0}, 1},     // outside the side plane but closer than 80 along the view: not tested
      {{2000, 500, 0}, 0},   // far outside a side plane
      {{0, -200, 0}, 0},     // behind the camera
  };
  for (const Case& c : cases) {
    manager.ClearQueues();
    manager.AddMeshControllerByDistance(&root, c.position);
    EXPECT_EQ(Count(23), c.queued) << c.position.x << "," << c.position.y;
  }
}

struct FakeBillboard : IRenderBillboard {
  Handle BillboardTexture() const override { return {}; }
  void DrawBillboard(const D3DXMATRIX&, uint32_t) override {}
};

TEST_F(RenderQueuesTest, BillboardsByTypeAndSortOrders) {
  FakeBillboard sprite;
  D3DXMATRIX near, far, behind;
  D3DXMatrixTranslation(&near, 0, 50, 0);
  D3DXMatrixTranslation(&far, 0, 900, 0);
  D3DXMatrixTranslation(&behind, 0, 0.5f, 0);  // between the eye and the near plane
  for (int32_t type : {0, 1, 2, 3, 4, 7}) manager.AddBillboard(type, &sprite, near, 0xFFFFFFFF);
  for (int32_t pass = 33; pass <= 37; ++pass)
    EXPECT_EQ(manager.GetPass(pass)->billboardCount, pass == 33 ? 2 : 1) << pass;
  manager.AddBillboard(0, &sprite, behind, 0xFFFFFFFF);
  EXPECT_EQ(manager.GetPass(33)->billboardCount, 2);
  manager.AddBillboard(0, &sprite, far, 0xFF00FF00);
  RenderPass& general = *manager.GetPass(33);
  general.SortFrontToBack();
  EXPECT_EQ(general.billboards[0].colour, 0xFF00FF00u);  // farthest first

  RenderNode a = Mesh(0, 300, 0, 5, 3), b = Mesh(0, 100, 0, 5, 3), c = Mesh(0, 200, 0, 150, 3);
  for (RenderNode* n : {&a, &b, &c}) manager.AddMeshNode(n, 1, 0, 0);
  RenderPass& alpha = *manager.GetPass(3);
  alpha.SortFrontToBack();
  EXPECT_EQ(Queue(3), (std::vector<const RenderNode*>{&c, &b, &a}));  // 50, 95, 295
  EXPECT_FLOAT_EQ(c.sortKey, 50);
  alpha.SortBackToFront();
  EXPECT_EQ(Queue(3), (std::vector<const RenderNode*>{&a, &b, &c}));
}

TEST_F(RenderQueuesTest, QueuesGrowAndReuseTheirStorage) {
  std::vector<RenderNode> nodes(9, Mesh(0, 100, 0, 5, 0));
  for (RenderNode& n : nodes) manager.AddMeshNode(&n, 1, 0, 0);
  RenderPass& pass = *manager.GetPass(0);
  EXPECT_EQ(pass.nodeCount, 9);
  EXPECT_EQ(pass.nodes.size(), 15u);  // 0 -> 1 -> 3 -> 7 -> 15
  manager.ClearQueues();
  EXPECT_EQ(pass.nodeCount, 0);
  EXPECT_EQ(pass.nodes.size(), 15u);

  LightRecord light;
  manager.AddLight(light);
  manager.AddLight(light);
  manager.lightCount = 0;
  light.type = 1;
  manager.AddLight(light);
  EXPECT_EQ(manager.lights.size(), 2u);
  EXPECT_EQ(manager.lights[0].type, 1);
}

}  // namespace
