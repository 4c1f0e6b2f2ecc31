// The render manager's set-up on the recording device: its effects in one pool, the pass
// table, the targets, and a device reset that keeps the scene target's handle.
#include "render/manager/render_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "render/graphics_device.h"
#include "render/manager/render_effects.h"
#include "render/render_system.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "support/program_device.h"

using namespace platform;

namespace {

// Runs each test against a RenderManager of its own, built over the shared graphics device,
// renderer and texture manager; only the start-up test uses the installed instance. The usual path
// is construct, Initialize, compare the public members with expected values, then Finalize, so
// that nothing stays on the device for the next test. The device itself lives as long as a suite,
// and creation failures are injected through its test control. A second fixture starts the device
// again with a capability that changes the target sizes.
class RenderManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(testsupport::StartProgramDevice(true), nullptr); }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }

  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  CTextureManager& textures = CTextureManager::Instance();

  // Gives {0, 0} both for an unknown handle and for a handle without a texture, so a target whose
  // creation failed cannot pass a size check on its recorded width and height alone.
  std::pair<int, int> SizeOf(Handle handle) {
    CTextureManager::TEXTURE_INFO info{};
    if (!textures.GetInfo(handle, info) || !info.texture) return {0, 0};
    return {info.width, info.height};
  }
};

TEST_F(RenderManagerTest, InitializeMakesEffectsInOnePoolAndThePassTable) {
  RenderManager manager(graphics, CRenderer::Instance(), textures);
  ASSERT_TRUE(manager.Initialize());
  EXPECT_EQ(manager.width, 1280);
  EXPECT_EQ(manager.height, 720);
  EXPECT_EQ(GetRenderSwitches().shadowsEnabled, 1);
  EXPECT_EQ(GetRenderSwitches().outlinesEnabled, 1);
  // The starting value, which holds until MeasureLuminance reads back a first copy.
  EXPECT_FLOAT_EQ(manager.environment.measuredLuminance, 0.5f);
  EXPECT_FLOAT_EQ(manager.environment.screenColour[3], 1.0f);
  ASSERT_NE(manager.effectPool, nullptr);
  ASSERT_EQ(manager.effects.size(), 4u);
  // Asserted rather than expected, because the pass loop and the parameter lookups below
  // dereference these effects.
  for (auto& wrapper : manager.effects) ASSERT_NE(wrapper->effect, nullptr);

  // Every bound record names a pass of "Tec0" in its effect; 10 and 38 are inert.
  ASSERT_EQ(manager.passes.size(), size_t(RenderManager::kPassCount));
  // Walks the whole table and compares each pass with the static record behind it: PassEffect
  // gives the index of the effect, or a negative number for an inert entry, and PassName gives the
  // name the effect file must contain.
  for (int32_t i = 0; i < RenderManager::kPassCount; ++i) {
    RenderPass* pass = manager.GetPass(i);
    ASSERT_NE(pass, nullptr);
    const int32_t effect = RenderManager::PassEffect(i);
    if (effect < 0) {
      EXPECT_EQ(pass->effect, nullptr) << i;
      // An inert pass must drop the node instead of queueing it, since it has no effect to draw it
      // with.
      RenderNode node;
      pass->Enqueue(&node);
      EXPECT_EQ(pass->nodeCount, 0) << i;
      continue;
    }
    // The pass refers to the wrapper's own effect object, not to a clone, so it has to be bound
    // again whenever that effect is remade.
    EXPECT_EQ(pass->effect, manager.effects[size_t(effect)]->effect) << i;
    ASSERT_NE(pass->pass, nullptr) << i << " " << RenderManager::PassName(i);
    EXPECT_GE(pass->passIndex, 0) << i;
    D3DXPASS_DESC desc{};
    ASSERT_EQ(pass->effect->GetPassDesc(pass->pass, &desc), D3D_OK);
    EXPECT_STREQ(desc.Name, RenderManager::PassName(i));
    EXPECT_EQ(pass->frame, &manager.frame);
    // Pass 28 alone is chained to a second pass; any other entry with a next pass fails here.
    EXPECT_EQ(pass->next != nullptr, i == 28) << i;
  }
  // Indices on either side of the table give null instead of reading outside it.
  EXPECT_EQ(manager.GetPass(-1), nullptr);
  EXPECT_EQ(manager.GetPass(52), nullptr);
  EXPECT_STREQ(RenderManager::PassName(44), "Tone");
  EXPECT_EQ(RenderManager::PassEffect(31), 2);
  // The two passes that share a name in effect 1 find the same pass.
  EXPECT_EQ(manager.GetPass(23)->pass, manager.GetPass(24)->pass);
  D3DXPASS_DESC chained{};
  manager.GetPass(28)->next->effect->GetPassDesc(manager.GetPass(28)->next->pass, &chained);
  EXPECT_STREQ(chained.Name, "ShadowMap");

  // Parameters in the pool are shared: a value set through one effect is read in another.
  ID3DXEffect* sky = manager.effects[2]->effect;
  EXPECT_NE(sky->GetParameterByName(nullptr, "fKrESun"), nullptr);
  EXPECT_NE(sky->GetParameterBySemantic(nullptr, "TextureTargetSky"), nullptr);
  EXPECT_NE(manager.effects[3]->effect->GetParameterByName(nullptr, "fLightAngleCos"), nullptr);
  EXPECT_NE(manager.effects[0]->effect->GetParameterBySemantic(nullptr, "WorldViewProjectionTextureLightSkin"),
            nullptr);
  EXPECT_NE(manager.effects[1]->effect->GetParameterBySemantic(nullptr, "BoneCombine"), nullptr);
  manager.Finalize();
}

TEST_F(RenderManagerTest, PassesCarryTheSemanticsTheirAnnotationsName) {
  RenderManager manager(graphics, CRenderer::Instance(), textures);
  manager.Initialize();
  struct Case {
    int32_t index;
    std::vector<std::string> semantics;
  };
  // The expected semantics stand in annotation order, because the vectors are compared element by
  // element. Pass 0 has no annotations and so expects an empty list.
  const Case cases[] = {
      {0, {}},
      {2, {"TextureTargetDepthLightSkin", "DiffuseColor0"}},
      {9, {"TextureTargetDepthLight", "DiffuseColor0", "SpecularFactor0"}},
      {27, {"EmissiveColor0"}},
      {39, {"TextureTargetColor", "TextureTargetSky", "TextureTargetDepth"}},
      {50,
       {"TextureTargetColor", "TextureTargetBloom0", "TextureTargetBloom1", "TextureTargetBloom2",
        "TextureTargetBloom3", "TextureTargetToneCurve", "TextureTargetDepth"}},
  };
  for (const Case& c : cases) {
    RenderPass* pass = manager.GetPass(c.index);
    D3DXPASS_DESC desc{};
    ASSERT_EQ(pass->effect->GetPassDesc(pass->pass, &desc), D3D_OK);
    std::vector<std::string> found;
    for (UINT a = 0; a < desc.Annotations; ++a) {
      const char* value = nullptr;
      pass->effect->GetString(pass->effect->GetAnnotation(pass->pass, a), &value);
      // A failed read leaves the pointer null; the empty string then shows up as a mismatch, where
      // building a std::string from null would be undefined.
      found.push_back(value ? value : "");
    }
    EXPECT_EQ(found, c.semantics) << c.index;
  }
  manager.Finalize();
}

TEST_F(RenderManagerTest, TargetsHaveTheirSizesAndFillTheTextureSlots) {
  RenderManager manager(graphics, CRenderer::Instance(), textures);
  manager.Initialize();
  using Size = std::pair<int, int>;
  EXPECT_EQ(SizeOf(manager.sceneTarget), Size(1280, 720));
  EXPECT_EQ(SizeOf(manager.workTarget), Size(1280, 720));
  EXPECT_EQ(SizeOf(manager.leftEyeTarget), Size(1280, 720));
  EXPECT_EQ(SizeOf(manager.depthTarget), Size(1280, 720));
  EXPECT_EQ(SizeOf(manager.skyTarget), Size(640, 360));
  EXPECT_EQ(SizeOf(manager.shadowMap1), Size(1024, 1024));
  EXPECT_EQ(SizeOf(manager.shadowDepth), Size(1024, 1024));
  EXPECT_EQ(SizeOf(manager.glowTarget), Size(256, 256));
  EXPECT_EQ(SizeOf(manager.toneCurveTarget), Size(256, 1));
  EXPECT_EQ(SizeOf(manager.readbackTexture), Size(256, 256));
  // Each bloom level owns two targets of one size, and only the even one fills a texture slot.
  // Level 2, for example, is bloom[4] and bloom[5], both 64 x 64, with bloom[4] in slot
  // kSlotBloom0 + 2.
  const int sizes[] = {256, 128, 64, 32};
  for (int level = 0; level < 4; ++level) {
    EXPECT_EQ(SizeOf(manager.bloom[size_t(level * 2)]), Size(sizes[level], sizes[level]));
    EXPECT_EQ(SizeOf(manager.bloom[size_t(level * 2 + 1)]), Size(sizes[level], sizes[level]));
    EXPECT_EQ(manager.frame.textures[kSlotBloom0 + level], textures.GetTexture(manager.bloom[size_t(level * 2)]));
  }
  EXPECT_EQ(manager.frame.textures[kSlotColor], textures.GetTexture(manager.sceneTarget));
  EXPECT_EQ(manager.frame.textures[kSlotDepthLightSkin], textures.GetTexture(manager.shadowMap2));
  // No target fills this slot during set-up.
  EXPECT_EQ(manager.frame.textures[kSlotLight], nullptr);
  EXPECT_NE(manager.luminanceSurface, nullptr);
  EXPECT_NE(manager.readbackSurface, nullptr);

  // Targets that cannot be made: the readback texture has a null handle and no surface, the
  // scene target keeps its handle with no texture, and their slots are null.
  manager.ReleaseTargets();
  // Two creations fail and the later ones succeed, which is why the depth slot is filled again
  // below.
  GetGfxTestControl(graphics.device)->FailCreate("CreateTexture", 2);
  manager.CreateTargets();
  EXPECT_TRUE(manager.readbackTexture.IsNull());
  EXPECT_EQ(manager.readbackSurface, nullptr);
  EXPECT_FALSE(manager.sceneTarget.IsNull());
  EXPECT_EQ(textures.GetTexture(manager.sceneTarget), nullptr);
  EXPECT_EQ(manager.frame.textures[kSlotColor], nullptr);
  EXPECT_NE(manager.frame.textures[kSlotDepth], nullptr);
  manager.Finalize();
  // Finalize gives up the scene handle, which ReleaseTargets had left in place.
  EXPECT_TRUE(manager.sceneTarget.IsNull());
}

TEST_F(RenderManagerTest, DeviceResetKeepsTheSceneTargetHandleAndRebuildsTheRest) {
  RenderManager manager(graphics, CRenderer::Instance(), textures);
  manager.Initialize();
  const Handle scene = manager.sceneTarget;
  IDirect3DTexture9* before = textures.GetTexture(scene);
  ASSERT_NE(before, nullptr);
  RenderNode node;
  // Queues a node so that the reset has something to empty; the count is back to 0 afterwards.
  manager.GetPass(0)->Enqueue(&node);
  EXPECT_EQ(manager.GetPass(0)->nodeCount, 1);

  // Goes through the graphics device instead of calling the manager's own lost and reset methods,
  // so this also depends on the manager being registered for the restore walk.
  ASSERT_TRUE(graphics.Reset());
  EXPECT_EQ(manager.sceneTarget.index, scene.index);
  EXPECT_EQ(manager.sceneTarget.serial, scene.serial);
  CTextureManager::TEXTURE_INFO info{};
  ASSERT_TRUE(textures.GetInfo(scene, info));
  EXPECT_EQ(info.state, CTextureManager::kReady);
  ASSERT_NE(textures.GetTexture(scene), nullptr);
  // The slots hold plain texture pointers, not handles. They must be filled again after a reset
  // even though the scene handle is unchanged.
  EXPECT_EQ(manager.frame.textures[kSlotColor], textures.GetTexture(scene));
  ASSERT_EQ(manager.effects.size(), 4u);
  for (auto& wrapper : manager.effects) EXPECT_NE(wrapper->effect, nullptr);
  EXPECT_EQ(manager.GetPass(0)->nodeCount, 0);
  EXPECT_NE(manager.GetPass(28)->next, nullptr);

  // A second reset walks the effects made by the first.
  ASSERT_TRUE(graphics.Reset());
  EXPECT_NE(textures.GetTexture(scene), nullptr);
  manager.Finalize();
  EXPECT_FALSE(textures.GetInfo(scene, info));
  // Direct3D 9 refuses a reset while default-pool resources are alive, so one left over here would
  // break later resets.
  EXPECT_EQ(GetGfxTestControl(graphics.device)->LiveDefaultPoolResources(), 0);
}

TEST_F(RenderManagerTest, AMissingEffectLeavesItsPassesInert) {
  RenderManager manager(graphics, CRenderer::Instance(), textures);
  manager.Initialize();
  // Drop effect 1 and make its re-creation fail.
  for (auto& pass : manager.passes) pass->Release();
  UnregisterRestore(manager.effects[1].get(), graphics);
  manager.effects[1]->ReleaseAll();
  // One failure is enough: the other effects still exist, so it falls on effect 1.
  GetGfxTestControl(graphics.device)->FailCreate("CreateVertexShader", 1);
  manager.CreateEffects();
  // Disarms the failure in case it was not used up, so that it cannot hit a later creation.
  GetGfxTestControl(graphics.device)->FailCreate("CreateVertexShader", 0);
  EXPECT_EQ(manager.effects[1]->effect, nullptr);
  // Passes 21 to 30 belong to effect 1. Their neighbours 20 and 31 are checked below to show that
  // the damage stops at both ends.
  for (int32_t i = 21; i <= 30; ++i) {
    EXPECT_EQ(manager.GetPass(i)->effect, nullptr) << i;
    EXPECT_EQ(manager.GetPass(i)->effectWrapper, nullptr) << i;
  }
  EXPECT_EQ(manager.GetPass(28)->next, nullptr);
  EXPECT_NE(manager.GetPass(20)->effect, nullptr);
  EXPECT_NE(manager.GetPass(31)->effect, nullptr);
  manager.Finalize();
}

TEST_F(RenderManagerTest, RenderSystemStartRunsTheInstalledManager) {
  InstallRenderManager();
  // Clears switches left by earlier tests before the start-up sets them.
  GetRenderSwitches() = RenderSwitches{};
  InitRenderSystem();
  EXPECT_EQ(RenderManager::Instance().width, 1280);
  EXPECT_FALSE(RenderManager::Instance().sceneTarget.IsNull());
  EXPECT_EQ(GetRenderSwitches().shadowsEnabled, 1);
  ReleaseRenderSystem();
  EXPECT_TRUE(RenderManager::Instance().sceneTarget.IsNull());
  // Empty hooks keep later starts of the render system from running this manager.
  SetRenderManagerHooks({});
}

}  // namespace

namespace {

// A device that demands square textures.
class SquareOnlyRenderManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the device starts and put back after it stops, as the settings outlive the suite.
    RecordingDirect3DSettings().textureCaps = D3DPTEXTURECAPS_SQUAREONLY;
    ASSERT_NE(testsupport::StartProgramDevice(true), nullptr);
  }
  static void TearDownTestSuite() {
    testsupport::StopProgramDevice(true);
    RecordingDirect3DSettings().textureCaps = 0;
  }
};

// The square's side is the longer edge: 1280 x 720 becomes 1280 x 1280, and the 256 x 1 tone curve
// becomes 256 x 256. The sky target keeps half the back buffer's size in each direction.
TEST_F(SquareOnlyRenderManagerTest, FullSizeTargetsAreSquareTheSkyTargetStays) {
  CTextureManager& textures = CTextureManager::Instance();
  RenderManager manager(CGraphicsDevice::Instance(), CRenderer::Instance(), textures);
  manager.Initialize();
  auto size = [&](Handle h) {
    CTextureManager::TEXTURE_INFO info{};
    textures.GetInfo(h, info);
    return std::pair<int, int>(info.width, info.height);
  };
  using Size = std::pair<int, int>;
  EXPECT_EQ(size(manager.sceneTarget), Size(1280, 1280));
  EXPECT_EQ(size(manager.workTarget), Size(1280, 1280));
  EXPECT_EQ(size(manager.rightEyeTarget), Size(1280, 1280));
  EXPECT_EQ(size(manager.depthTarget), Size(1280, 1280));
  EXPECT_EQ(size(manager.toneCurveTarget), Size(256, 256));
  EXPECT_EQ(size(manager.skyTarget), Size(640, 360));
  manager.Finalize();
}

}  // namespace
