// Environment blocks read from tables made here, their blend, and the frame's step that moves
// the luminance adaptation and sends the values to the effects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/graphics_device.h"
#include "render/manager/environment_parameter.h"
#include "render/manager/render_manager.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "support/program_device.h"

using namespace platform;

namespace {

TEST(EnvironmentParameterTest, RowsSetTheirWordsAndNothingElse) {
  EnvironmentParameter block;
  ParseEnvironmentParameter("AmbientR,0.25\n", &block);
  EXPECT_FLOAT_EQ(block.ambient[0], 0.25f);
  EnvironmentParameter zero;
  zero.ambient[0] = 0.25f;
  EXPECT_EQ(std::memcmp(&block, &zero, sizeof block), 0);

  // Japanese keys, an integer count, a repeated key (the last wins), an unknown row, and a
  // last row cut after its key, which leaves its word as it was.
  ParseEnvironmentParameter(
      "ガウスフィルタ分散,2.5\nサンプリング数,3\n露出,1\n露出,2\n未知,9\nShadowAlpha0,0.5\nFogLength", &block);
  EXPECT_FLOAT_EQ(block.gaussVariance, 2.5f);
  EXPECT_EQ(block.sampleCount, 3);
  EXPECT_FLOAT_EQ(block.exposure, 2.0f);
  EXPECT_FLOAT_EQ(block.shadowAlpha0, 0.5f);
  EXPECT_FLOAT_EQ(block.fogLength, 0.0f);
  block.fogLength = 7;
  ParseEnvironmentParameter("FogLength\n", &block);
  EXPECT_FLOAT_EQ(block.fogLength, 7.0f);

  // No name, no block, or a file that cannot be read: the block stays.
  LoadEnvironmentParameter(nullptr, &block);
  LoadEnvironmentParameter("no_such_environment.csv", nullptr);
  LoadEnvironmentParameter("no_such_environment.csv", &block);
  EXPECT_FLOAT_EQ(block.exposure, 2.0f);
}

TEST(EnvironmentParameterTest, BlendAndGaussWeights) {
  EnvironmentParameter from, to, current;
  from.textureAlpha = 1;
  to.textureAlpha = 3;
  from.altitude = 10;
  to.altitude = 20;
  from.sampleCount = 2;
  to.sampleCount = 5;
  for (float t : {0.0f, 0.5f, 1.0f}) {
    BlendEnvironmentParameter(from, to, t, current);
    EXPECT_FLOAT_EQ(current.textureAlpha, 1 + 2 * t);
    EXPECT_FLOAT_EQ(current.altitude, 10 + 10 * t);
    EXPECT_EQ(current.sampleCount, 2);
  }

  float w[8];
  GaussWeights(0, w);
  for (float x : w) EXPECT_EQ(x, 0.0f);
  GaussWeights(1, w);
  EXPECT_NEAR(w[1] / w[0], std::exp(-4.0f), 1e-6);
  float sum = 0;
  for (float x : w) sum += 2 * x;
  EXPECT_NEAR(sum, 1.0f, 1e-6);
}

class EnvironmentEffectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(testsupport::StartProgramDevice(true), nullptr); }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }
};

TEST_F(EnvironmentEffectsTest, AdaptationMovesOnlyOutsideTheBandAndIsClamped) {
  RenderManager manager(CGraphicsDevice::Instance(), CRenderer::Instance(), CTextureManager::Instance());
  manager.Initialize();
  EnvironmentParameter& p = manager.environment.current;
  p.minLuminance = 0.4f;
  p.maxLuminance = 0.6f;
  p.darkAdaptSpeed = 0.1f;
  p.brightAdaptSpeed = 0.2f;
  p.luminanceAdjustMin = -0.3f;
  p.luminanceAdjustMax = 0.25f;
  p.lightmapAdjustMin = -1;
  p.lightmapAdjustMax = 1;
  struct Step {
    float measured, step, luminance, lightmap;
  };
  const Step steps[] = {
      {0.4f, 1, 0, 0},           // on the band's edge: no move
      {0.6f, 1, 0, 0},           // on the other edge
      {0.3f, 1, 0.1f, 0.1f},     // darker: up by the dark speed
      {0.3f, 2, 0.25f, 0.3f},    // twice the step; the luminance adjustment held at its max
      {0.9f, 1, 0.05f, 0.1f},    // brighter: down by the bright speed
      {0.9f, 1, -0.15f, -0.1f},
      {0.9f, 1, -0.3f, -0.3f},   // held at its min
  };
  for (const Step& s : steps) {
    manager.environment.measuredLuminance = s.measured;
    manager.environment.adaptationStep = s.step;
    manager.UpdateEnvironmentEffects();
    EXPECT_NEAR(manager.environment.luminanceAdjust, s.luminance, 1e-6) << s.measured;
    EXPECT_NEAR(manager.environment.lightmapAdjust, s.lightmap, 1e-6) << s.measured;
  }
  manager.Finalize();
}

TEST_F(EnvironmentEffectsTest, ValuesReachTheEffects) {
  RenderManager manager(CGraphicsDevice::Instance(), CRenderer::Instance(), CTextureManager::Instance());
  manager.Initialize();
  ParseEnvironmentParameter(
      "ShadowAlpha0,0.75\nTextureAlpha,0.5\nAmbientG,0.2\n惑星半径,10\n大気圏,0.25\nカメラ高度,1\n"
      "レイリー散乱定数,0.0025\nミー散乱定数,0.001\n太陽強度,20\nscale_depth,0.25\nHG定数,-0.9\n"
      "サンプリング数,4\n距離係数,3\nガウスフィルタ分散,1\n",
      &manager.environment.from);
  manager.environment.to = manager.environment.from;
  manager.BlendEnvironmentParameters(0.5f);
  manager.UpdateEnvironmentEffects();

  auto get = [&](int effect, const char* name) {
    float value = -1;
    manager.effects[size_t(effect)]->effect->GetFloat(name, &value);
    return value;
  };
  EXPECT_FLOAT_EQ(get(0, "shadowAlpha0"), 0.75f);
  EXPECT_FLOAT_EQ(get(1, "shadowAlpha0"), 0.75f);
  EXPECT_FLOAT_EQ(get(3, "interpolate"), 0.5f);
  EXPECT_FLOAT_EQ(get(2, "textureAlpha"), 0.5f);
  EXPECT_FLOAT_EQ(get(2, "fCameraHeight"), 11.0f);
  EXPECT_FLOAT_EQ(get(2, "fOuterRadius2"), 10.25f * 10.25f);
  EXPECT_FLOAT_EQ(get(2, "fKrESun"), 0.05f);
  EXPECT_FLOAT_EQ(get(2, "fScaleOverScaleDepth"), 16.0f);
  EXPECT_FLOAT_EQ(get(2, "g2"), 0.81f);
  EXPECT_FLOAT_EQ(get(2, "fSamples"), 4.0f);
  EXPECT_FLOAT_EQ(get(2, "fLengthScale"), 3.0f);
  int32_t samples = 0;
  manager.effects[2]->effect->GetInt("nSamples", &samples);
  EXPECT_EQ(samples, 4);
  D3DXVECTOR4 ambient{};
  manager.effects[2]->effect->GetVector("vAmbient", &ambient);
  EXPECT_FLOAT_EQ(ambient.y, 0.2f);
  D3DXVECTOR4 screen{};
  manager.effects[3]->effect->GetVector("colorScreen", &screen);
  EXPECT_FLOAT_EQ(screen.w, 1.0f);

  float weights[8] = {}, expected[8];
  GaussWeights(1, expected);
  ASSERT_EQ(manager.effects[3]->effect->GetValue("gaussWeight", weights, sizeof weights), D3D_OK);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(weights[i], expected[i]) << i;

  // Tone images that cannot be loaded have null handles.
  manager.SetEnvironmentTextures("no_such_tone_a.png", "no_such_tone_b.png");
  EXPECT_TRUE(manager.toneImageA.IsNull());
  EXPECT_TRUE(manager.toneImageB.IsNull());
  manager.Finalize();
}

}  // namespace
