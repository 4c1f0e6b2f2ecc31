// The 3D frame on the recording device: the order of its draws and the targets each one goes
// to, the switches that leave steps out, the textures and values a material binds, and the
// luminance read-back asked for once per frame.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/system.h"
#include "render/graphics_device.h"
#include "render/manager/render_manager.h"
#include "render/render_system.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "support/program_device.h"
#include "support/scene_meshes.h"

using namespace platform;

namespace {

class RenderFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(testsupport::StartProgramDevice(true), nullptr); }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }

  void SetUp() override {
    ASSERT_TRUE(manager.Initialize());
    scene.Build(graphics.device, textures);
    testsupport::SceneEnvironment(manager, 45, 115);
    control = GetGfxTestControl(graphics.device);
  }
  void TearDown() override {
    scene.ReleaseTextures(textures);
    manager.Finalize();
    GetRenderSwitches() = RenderSwitches{};
  }

  uint32_t SurfaceId(Handle h) {
    IDirect3DTexture9* t = textures.GetTexture(h);
    IDirect3DSurface9* s = nullptr;
    if (!t || FAILED(t->GetSurfaceLevel(0, &s))) return 0;
    const uint32_t id = GfxObjectId(s);
    s->Release();
    return id;
  }

  // One frame's draws as "target: kind" lines ("mesh" for indexed draws, "quad" for the
  // sprites), with "+depth" where the depth target is the second target.
  std::vector<std::string> FrameDraws() {
    std::map<uint32_t, std::string> names = {{0, "back"}};
    const std::pair<Handle, const char*> targets[] = {
        {manager.toneCurveTarget, "tone"}, {manager.shadowMap1, "shadow1"},   {manager.shadowMap2, "shadow2"},
        {manager.skyTarget, "sky"},        {manager.sceneTarget, "scene"},    {manager.workTarget, "work"},
        {manager.depthTarget, "depth"},    {manager.luminanceTarget, "lum"},  {manager.glowTarget, "glow"},
        {manager.brightTarget, "bright"},  {manager.bloom[0], "A256"},        {manager.bloom[1], "B256"},
        {manager.bloom[2], "A128"},        {manager.bloom[3], "B128"},        {manager.bloom[4], "A64"},
        {manager.bloom[5], "B64"},         {manager.bloom[6], "A32"},         {manager.bloom[7], "B32"}};
    for (auto& [h, name] : targets) names[SurfaceId(h)] = name;
    IDirect3DSurface9* back = CRenderer::Instance().defaultRenderTarget;
    names[GfxObjectId(back)] = "back";

    scene.Queue(manager);
    control->ClearCalls();
    manager.MeasureLuminance();
    manager.RenderScene(0, {});
    std::vector<std::string> out;
    uint32_t rt0 = 0, rt1 = 0;
    for (const GfxCall& c : control->Calls()) {
      if (c.name == "SetRenderTarget") (c.args[0] == 0 ? rt0 : rt1) = uint32_t(c.args[1]);
      if (c.name == "DrawIndexedPrimitive" || c.name == "DrawPrimitiveUP") {
        std::string line = (names.count(rt0) ? names[rt0] : "?") + (rt1 ? "+" + names[rt1] : std::string()) + ": " +
                           (c.name == "DrawIndexedPrimitive" ? "mesh" : "quad");
        out.push_back(line);
      }
    }
    return out;
  }

  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  CTextureManager& textures = CTextureManager::Instance();
  RenderManager manager{graphics, CRenderer::Instance(), textures};
  testsupport::TestScene scene;
  IGfxTestControl* control = nullptr;
};

std::vector<std::string> Repeat(const std::string& line, int count) { return std::vector<std::string>(size_t(count), line); }

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(RenderFrameTest, OneFrameDrawsItsPassesInOrderIntoTheirTargets) {
  const std::vector<std::string> expected = Join({
      {"tone: quad"},
      Repeat("shadow2: mesh", 4),  // static casters: plane, box, sphere, fog volume
      {"sky: mesh"},
      {"scene+depth: quad"},                                    // the sky, scaled up
      {"scene+depth: mesh", "scene+depth: mesh", "scene+depth: mesh"},  // outlines flag none; 1 plane, 0 box+sphere
      {"lum: quad"},
      {"work: quad"},                                           // outline composite
      {"scene: mesh", "work: mesh"},                            // fog volume back faces, then its fog
      {"scene: mesh"},                                          // glow buffer: the luminous sphere
      {"glow: quad"},
      {"scene: quad", "scene: mesh"},                           // scattering, then the additive pass again
      {"bright: quad"},
      {"work: mesh", "bright: quad"},                           // normals of the box, one point light
      {"A256: quad", "A128: quad", "A64: quad", "A32: quad"},
      {"B256: quad", "A256: quad", "B128: quad", "A128: quad", "B64: quad", "A64: quad", "B32: quad", "A32: quad"},
      {"back: quad"},
  });
  EXPECT_EQ(FrameDraws(), expected);
}

TEST_F(RenderFrameTest, SwitchesAndEmptyQueuesLeaveStepsOut) {
  GetRenderSwitches().shadowsEnabled = 0;
  GetRenderSwitches().outlinesEnabled = 0;
  scene.fog.node.visible = false;
  scene.light.type = 7;  // neither point nor spot: skipped, but the normals are still drawn
  const std::vector<std::string> draws = FrameDraws();
  for (const std::string& d : draws) {
    EXPECT_EQ(d.find("shadow"), std::string::npos) << d;
    EXPECT_NE(d, "scene+depth: mesh") << "outlines off: the opaque scene goes to the work target";
  }
  const std::vector<std::string> head(draws.begin(), draws.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"tone: quad", "sky: mesh", "work+depth: quad", "work+depth: mesh",
                                             "work+depth: mesh"}));
  EXPECT_EQ(std::count(draws.begin(), draws.end(), "bright: quad"), 1);  // the bright pass only
  EXPECT_EQ(std::count(draws.begin(), draws.end(), "work: mesh"), 1);   // normals; no fog
}

TEST_F(RenderFrameTest, WithNothingToGlowTheGlowTargetIsClearedInsteadOfDrawn) {
  scene.sphere.node.renderFlags = 0;
  const std::vector<std::string> draws = FrameDraws();
  EXPECT_EQ(std::count(draws.begin(), draws.end(), "glow: quad"), 0);
  // The frame's clears by target: the glow target's black, none of the scene target after
  // the fog's (the scattering overwrites it whole).
  const uint32_t glow = SurfaceId(manager.glowTarget), sceneTarget = SurfaceId(manager.sceneTarget);
  uint32_t rt0 = 0;
  std::vector<std::string> clears;
  for (const GfxCall& c : control->Calls()) {
    if (c.name == "SetRenderTarget" && c.args[0] == 0) rt0 = uint32_t(c.args[1]);
    if (c.name == "Clear" && (rt0 == glow || rt0 == sceneTarget))
      clears.push_back((rt0 == glow ? "glow " : "scene ") + std::to_string(uint32_t(c.args[2])));
  }
  const std::string black = std::to_string(0xFF000000u);
  EXPECT_EQ(clears, (std::vector<std::string>{"scene " + std::to_string(0xFFFF0000u), "scene " + std::to_string(0x00FFFFFFu),
                                              "scene " + black, "glow " + black}));
}

TEST_F(RenderFrameTest, MaterialBindsItsTexturesAndColour) {
  // Pass 2 (ToonWithShadow) names the shadow map and DiffuseColor0; its pixel shader samples
  // the diffuse and specular textures of the subset's first material.
  testsupport::SceneMesh mesh;
  mesh.Box(50, 50, 50);
  mesh.material.textures[1] = scene.red;
  mesh.material.textures[3] = scene.white;
  mesh.material.diffuse[0] = 0.25f, mesh.material.diffuse[1] = 0.5f, mesh.material.diffuse[2] = 0.75f;
  mesh.Upload(graphics.device, 0, 500, 50, 2);
  scene.Camera(manager);
  manager.ClearQueues();
  manager.AddMeshNode(&mesh.node, 1, 0, 0);
  RenderPass& pass = *manager.GetPass(2);
  ASSERT_EQ(pass.nodeCount, 1);
  control->ClearCalls();
  pass.Draw();

  std::vector<uint32_t> bound;
  for (const GfxCall& c : control->CallsNamed("SetTexture"))
    if (c.args[1] != 0) bound.push_back(uint32_t(c.args[1]));
  auto id = [&](Handle h) { return GfxObjectId(textures.GetBaseTexture(h)); };
  EXPECT_NE(std::find(bound.begin(), bound.end(), id(scene.red)), bound.end());
  EXPECT_NE(std::find(bound.begin(), bound.end(), id(scene.white)), bound.end());
  EXPECT_NE(std::find(bound.begin(), bound.end(), GfxObjectId(manager.frame.textures[kSlotDepthLightSkin])),
            bound.end());
  D3DXVECTOR4 colour;
  ASSERT_EQ(pass.effect->GetVector("pDiffuseColor0", &colour), D3D_OK);
  EXPECT_FLOAT_EQ(colour.y, 0.5f);
  // Streams 0, 1 and 3 carry positions, normals and texture coordinates; one draw per subset.
  std::vector<double> streams;
  for (const GfxCall& c : control->CallsNamed("SetStreamSource")) streams.push_back(c.args[0]);
  EXPECT_EQ(streams, (std::vector<double>{0, 1, 3}));
  EXPECT_EQ(control->CallsNamed("DrawIndexedPrimitive").size(), 1u);
  // After the pass the texture parameters are unbound again.
  IDirect3DBaseTexture9* left = nullptr;
  pass.effect->GetTexture("pDiffuseTexture0", &left);
  EXPECT_EQ(left, nullptr);
}

TEST_F(RenderFrameTest, LuminanceCopyIsAskedForOncePerFrameAndNeverAwaited) {
  scene.Queue(manager);
  control->ClearCalls();
  for (int i = 0; i < 3; ++i) manager.MeasureLuminance();
  // The recording device never finishes a copy late: each call reads the last one and asks anew.
  EXPECT_EQ(control->CallsNamed("GetRenderTargetData").size(), 3u);
  EXPECT_FLOAT_EQ(manager.environment.measuredLuminance, 0.0f);  // its readback texture is black
}

}  // namespace

namespace {

TEST_F(RenderFrameTest, QueuedFrameIsDrawnOnceInASceneOfItsOwn) {
  EXPECT_FALSE(manager.TakeFrameRequest());
  scene.Queue(manager);  // sets the camera: a frame is asked for
  EXPECT_TRUE(manager.TakeFrameRequest());
  EXPECT_FALSE(manager.TakeFrameRequest());
  control->ClearCalls();
  ASSERT_TRUE(manager.RenderFrame());
  const std::vector<GfxCall> calls = control->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().name, "BeginScene");
  EXPECT_EQ(calls.back().name, "EndScene");
  EXPECT_EQ(control->CallsNamed("GetRenderTargetData").size(), 1u);
  // A scene that cannot begin draws nothing and says so.
  control->FailBeginScene(1);
  control->ClearCalls();
  EXPECT_FALSE(manager.RenderFrame());
  EXPECT_TRUE(control->CallsNamed("DrawPrimitiveUP").empty());
}

}  // namespace

namespace {

TEST_F(RenderFrameTest, EffectThatCannotBeMadeIsReportedOnceAndItsPassesSkipped) {
  manager.Finalize();
  ScopedMessageBoxRecorder boxes;
  RenderManager broken(graphics, CRenderer::Instance(), textures);
  control->FailCreate("CreatePixelShader", 1);  // the first effect's first pixel shader
  ASSERT_TRUE(broken.Initialize());
  EXPECT_EQ(broken.effects[0]->effect, nullptr);
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Records()[0].title, "Shader-Error");
  // A reset that fails the same way says nothing more; the frame draws what it can.
  broken.OnLostDevice();
  control->FailCreate("CreatePixelShader", 1);
  broken.OnResetDevice();
  EXPECT_EQ(boxes.Count(), 1u);
  scene.Queue(broken);
  EXPECT_EQ(broken.GetPass(0)->nodeCount, 0);  // inert: takes no nodes
  control->ClearCalls();
  broken.MeasureLuminance();
  broken.RenderScene(0, {});
  EXPECT_FALSE(control->CallsNamed("DrawPrimitiveUP").empty());  // the other effects' passes
  broken.Finalize();
  ASSERT_TRUE(manager.Initialize());  // for the fixture's tear-down
}

}  // namespace

namespace {

// Records its draws and the texture the pass had bound for it at that moment.
struct RecordingBillboard : IRenderBillboard {
  Handle texture;
  RenderPass* pass = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>>* draws = nullptr;  // colour, texture id
  Handle BillboardTexture() const override { return texture; }
  void DrawBillboard(const D3DXMATRIX&, uint32_t colour) override {
    IDirect3DBaseTexture9* bound = nullptr;
    pass->effect->GetTexture(pass->diffuseTextureParameter, &bound);
    draws->push_back({colour, GfxObjectId(bound)});
    if (bound) bound->Release();
  }
};

TEST_F(RenderFrameTest, BillboardsDrawFarthestFirstWithTheirTextures) {
  scene.Camera(manager);
  manager.ClearQueues();
  RenderPass& pass = *manager.GetPass(34);  // type 1: alpha
  ASSERT_NE(pass.diffuseTextureParameter, nullptr);
  std::vector<std::pair<uint32_t, uint32_t>> draws;
  RecordingBillboard nearSprite, farSprite;
  nearSprite.texture = scene.red;
  farSprite.texture = scene.white;
  for (RecordingBillboard* b : {&nearSprite, &farSprite}) b->pass = &pass, b->draws = &draws;
  D3DXMATRIX nearWorld, farWorld;
  D3DXMatrixTranslation(&nearWorld, 0, 300, 50);
  D3DXMatrixTranslation(&farWorld, 0, 2000, 50);
  manager.AddBillboard(1, &nearSprite, nearWorld, 0xFF000001u);
  manager.AddBillboard(1, &farSprite, farWorld, 0xFF000002u);
  pass.SortFrontToBack();
  pass.DrawBillboards();
  auto id = [&](Handle h) { return GfxObjectId(textures.GetBaseTexture(h)); };
  EXPECT_EQ(draws, (std::vector<std::pair<uint32_t, uint32_t>>{{0xFF000002u, id(scene.white)},
                                                               {0xFF000001u, id(scene.red)}}));
  IDirect3DBaseTexture9* left = nullptr;
  pass.effect->GetTexture(pass.diffuseTextureParameter, &left);
  EXPECT_EQ(left, nullptr);
}

}  // namespace
