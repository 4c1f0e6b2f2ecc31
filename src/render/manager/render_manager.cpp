/*
 * Owns the GPU resources of the 3D frame and rebuilds them around device resets. Initialize
 * creates the effect pool, then the effects and pass records, then the render targets, and joins
 * the restore list. After that, OnLostDevice and OnResetDevice run the same release and create
 * pairs again. Passes and targets meet in the shared frame data: each pass is initialised with its
 * address, and CreateTargets fills in its texture pointers. Once per frame,
 * UpdateEnvironmentEffects pushes the blended environment block and the luminance adaptation into
 * whichever effects were created.
 */
#include "render/manager/render_manager.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/d3dx9tex.h"
#include "render/graphics_device.h"
#include "platform/system.h"
#include "render/manager/render_effects.h"
#include "render/manager/render_semantics.h"
#include "render/render_system.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

// One row per pass index, pairing an effect number with the pass to look up in it. The name alone
// is ambiguous: "Add" occurs in effects 0, 1 and 3.
struct PassEntry {
  int8_t effect;  // -1: not bound
  const char* name;
};

// The position in this table is the pass index that other code uses, so rows must not be moved or
// removed. Indices 10 and 38 are unbound and keep their place only to hold the later numbers
// steady.
constexpr PassEntry kPassTable[RenderManager::kPassCount] = {
    {0, "General"},          {0, "GeneralWithShadow"},
    {0, "ToonWithShadow"},   {0, "Alpha"},
    {0, "AlphaLightMap"},    {0, "Add"},
    {0, "Multi"},            {0, "LightMap"},
    {0, "LightMapWithShadow"}, {0, "LightMapWithReflect"},
    {-1, nullptr},           {0, "MultiLightMap"},
    {0, "MultiLightMapWithShadow"}, {0, "VolumeFog"},
    {0, "VolumeLight"},      {0, "VolumeCCW"},
    {0, "Wire"},             {0, "Wire2"},
    {0, "OutlineNormal"},    {0, "ShadowMap"},
    {0, "ShadowMap2"},       {1, "General"},
    {1, "Add"},              {1, "Toon"},
    {1, "Toon"},             {1, "ToonWithReflection"},
    {1, "ToonWithReflection"}, {1, "OutlineNormal"},
    {1, "OutlineShadowMap"}, {1, "Normal"},
    {1, "Wire"},             {2, "Sky"},
    {2, "SkyDome"},          {0, "BillboardGeneral"},
    {0, "BillboardAlpha"},   {0, "BillboardAdd"},
    {0, "BillboardSub"},     {0, "BillboardModulate"},
    {-1, nullptr},           {2, "LightScattering"},
    {3, "Outline"},          {3, "Fill"},
    {3, "Luminance"},        {3, "HighBrightness"},
    {3, "Tone"},             {3, "Add"},
    {3, "GaussX"},           {3, "GaussY"},
    {3, "PointLight"},       {3, "SpotLight"},
    {3, "Finalize"},         {3, "Anaglyph"},
};

// Index 28 is "OutlineShadowMap" of effect 1, the one record that CreateEffects extends with a
// chained part. It must follow that row if the table is renumbered.
constexpr int32_t kChainedRecord = 28;
constexpr int32_t kShadowSize = 1024;
// Shared by the luminance target and its system-memory read-back texture, which must match in size
// for the copy. It is also the size of the largest bloom level and the width of the tone curve.
constexpr int32_t kLuminanceSize = 256;

}  // namespace

// Built on the first call. The constructor only stores references and the texture manager pointer;
// device work waits for Initialize.
RenderManager& RenderManager::Instance() {
  static RenderManager manager(CGraphicsDevice::Instance(), CRenderer::Instance(), CTextureManager::Instance());
  return manager;
}

RenderManager::RenderManager(CGraphicsDevice& graphics, CRenderer& renderer, CTextureManager& textures)
    : graphics_(graphics), renderer_(renderer), textures_(textures) {
  frame.textureManager = &textures;
}

RenderManager::~RenderManager() {
  // Device objects are gone by static destruction; only our own records remain to free.
  passes.clear();
  effects.clear();
  SafeRelease(effectPool);
}

int32_t RenderManager::PassEffect(int32_t index) {
  return index < 0 || index >= kPassCount ? -1 : kPassTable[index].effect;
}

const char* RenderManager::PassName(int32_t index) {
  return index < 0 || index >= kPassCount ? nullptr : kPassTable[index].name;
}

// Also null for a valid index while the effects are released, because the vector is empty then. A
// device reset destroys the records, so a returned pointer must not be kept across one.
RenderPass* RenderManager::GetPass(int32_t index) {
  return index < 0 || size_t(index) >= passes.size() ? nullptr : passes[size_t(index)].get();
}

bool RenderManager::Initialize() {
  textures_.StartThreads();
  // The size has to be set before CreateTargets, which derives the full-size and half-size targets
  // and the scene sprite from it.
  width = 1280;
  height = 720;
  lightCount = 0;
  SafeRelease(effectPool);
  // The pool must exist before CreateEffects, since every effect is created in it; that is how
  // shared parameters reach more than one effect.
  D3DXCreateEffectPool(&effectPool);
  CreateEffects();
  CreateTargets();
  environment.measuredLuminance = 0.5f;
  environment.luminanceAdjust = 0;
  environment.lightmapAdjust = 0;
  environment.adaptationStep = 1.0f;
  environment.screenColour[0] = environment.screenColour[1] = environment.screenColour[2] = 0;
  environment.screenColour[3] = 1;
  GetRenderSwitches().shadowsEnabled = 1;
  GetRenderSwitches().outlinesEnabled = 1;
  // Behind the effects in the restore list, so that they are released first.
  RegisterRestore(this, nullptr, nullptr, graphics_);
  registered_ = true;
  return true;
}

// Undoes Initialize. Leaving the restore list comes first, so that no device callback can rebuild
// what is being released here.
void RenderManager::Finalize() {
  if (registered_) UnregisterRestore(this, graphics_);
  registered_ = false;
  textures_.StopThreads();
  for (Handle* h : {&toneImageA, &toneImageB, &cubeMap}) ReleaseHandle(*h);
  ReleaseEffects();
  ReleaseTargets();
  // ReleaseTargets only empties the kept slot and leaves its handle valid. This call gives up the
  // handle itself, which is right only at the final stop.
  if (!sceneTargetKept.IsNull()) textures_.ReleaseTexture(sceneTargetKept);
  sceneTarget = sceneTargetKept = Handle{};
  SafeRelease(effectPool);
}

// Direct3D 9 refuses to reset a device while default-pool resources exist, so the targets have to
// go completely and not just be marked stale.
void RenderManager::OnLostDevice() {
  ReleaseEffects();
  ReleaseTargets();
}

void RenderManager::OnResetDevice() {
  CreateTargets();
  CreateEffects();
}

// May be called again at any time: a wrapper that already has its effect is kept, and missing ones
// are tried anew. Without a device the wrappers and pass records are still made, but hold no
// effect.
void RenderManager::CreateEffects() {
  effects.resize(render_effects::kEffectCount);
  for (int i = 0; i < render_effects::kEffectCount; ++i) {
    auto& wrapper = effects[size_t(i)];
    if (!wrapper) wrapper = std::make_unique<CBaseEffect>();
    if (wrapper->effect || !graphics_.device) continue;
    ID3DXEffect* effect = nullptr;
    std::string errors;
    if (SUCCEEDED(D3DXCreateEffect(graphics_.device, render_effects::Desc(i), 0, effectPool, &effect, &errors)) &&
        effect) {
      wrapper->effect = effect;
      // Only wrappers with a live effect are registered, and ReleaseEffects unregisters by the
      // same test, so the two stay paired.
      RegisterRestore(wrapper.get(), nullptr, nullptr, graphics_);
    } else if (!effectErrorShown_[i]) {
      // Once per effect for the program's life: its passes stay inert and the frame goes on.
      effectErrorShown_[i] = true;
      MessageBox(errors.empty() ? std::string("エフェクトの作成に失敗しました") : errors, "Shader-Error", kMbOk);
    }
  }
  passes.resize(kPassCount);
  for (auto& pass : passes)
    if (!pass) pass = std::make_unique<RenderPass>();
  BuildSemanticTables();
  for (int effect = 0; effect < render_effects::kEffectCount; ++effect) {
    for (int32_t index = 0; index < kPassCount; ++index) {
      // Unbound rows hold -1, which equals no effect number, so their records exist but are never
      // initialised.
      if (kPassTable[index].effect != effect) continue;
      CBaseEffect* wrapper = effects[size_t(effect)].get();
      RenderPass& pass = *passes[size_t(index)];
      pass.Init(wrapper, kPassTable[index].name, &frame);
      if (index == kChainedRecord && pass.effect) pass.AppendChained(wrapper, &frame);
    }
  }
}

void RenderManager::ReleaseEffects() {
  // Passes go before the effects because they were initialised with raw pointers to the wrappers
  // destroyed below.
  for (auto& pass : passes)
    if (pass) pass->Release();
  passes.clear();
  for (auto& wrapper : effects) {
    if (!wrapper || !wrapper->effect) continue;
    UnregisterRestore(wrapper.get(), graphics_);
    wrapper->ReleaseAll();
  }
  effects.clear();
}

bool RenderManager::SquareOnly() const { return graphics_.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY; }

Handle RenderManager::MakeTarget(int32_t w, int32_t h) { return renderer_.CreateRenderTarget(w, h, D3DFMT_A8R8G8B8); }

// Made at exactly this size, also on square-only devices (the device call, which does not
// adjust the size as the texture helper does).
Handle RenderManager::MakeExactTarget(int32_t w, int32_t h, DWORD usage, D3DFORMAT format) {
  // A size below 1 gives a null handle. TextureOf turns that into a null texture, so a failed
  // target shows up as an empty slot in the frame data.
  if (!graphics_.device || w < 1 || h < 1) return {};
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(graphics_.device->CreateTexture(UINT(w), UINT(h), 1, usage, format, D3DPOOL_DEFAULT, &texture, nullptr)) ||
      !texture)
    return {};
  // From here the texture manager's slot stands for the texture, and it is freed through
  // ReleaseHandle like any other.
  return textures_.RegisterTexture(texture);
}

IDirect3DTexture9* RenderManager::TextureOf(Handle handle) {
  return handle.IsNull() ? nullptr : textures_.GetTexture(handle);
}

void RenderManager::ReleaseHandle(Handle& handle) {
  if (!handle.IsNull()) textures_.ReleaseTexture(handle);
  handle = Handle{};
}

// Expects the previous targets to have been released: apart from the kept scene target, the
// handles are overwritten without a check.
void RenderManager::CreateTargets() {
  readbackTexture = textures_.CreateTexture(kLuminanceSize, kLuminanceSize, D3DPOOL_SYSTEMMEM);
  readbackSurface = nullptr;
  if (IDirect3DTexture9* texture = TextureOf(readbackTexture)) {
    // GetSurfaceLevel adds a reference, which is dropped at once. The pointer stays usable because
    // the surface lives as long as its texture, so it must be cleared whenever the texture is
    // released.
    if (SUCCEEDED(texture->GetSurfaceLevel(0, &readbackSurface)) && readbackSurface) readbackSurface->Release();
  }

  if (sceneTargetKept.IsNull()) {
    sceneTarget = sceneTargetKept = MakeTarget(width, height);
  } else {
    // The kept handle gets the new texture; holders of the handle never see it change. The
    // slot is filled as a whole so that it reads as ready again after its in-place release.
    Handle fresh = MakeTarget(width, height);
    CTextureManager::TEXTURE_INFO info{};
    if (!fresh.IsNull() && textures_.GetInfo(fresh, info) && info.texture) {
      // Two slots refer to the texture for a moment. The extra reference keeps it alive when the
      // temporary handle is released two lines below.
      info.texture->AddRef();
      textures_.SetSlotTexture(sceneTargetKept, info.texture, info.width, info.height);
      textures_.ReleaseTexture(fresh);
    }
    sceneTarget = sceneTargetKept;
  }

  workTarget = MakeTarget(width, height);
  leftEyeTarget = MakeTarget(width, height);
  rightEyeTarget = MakeTarget(width, height);
  skyTarget = MakeExactTarget(width / 2, height / 2, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8);
  luminanceTarget = MakeTarget(kLuminanceSize, kLuminanceSize);
  brightTarget = MakeTarget(kLuminanceSize, kLuminanceSize);
  glowTarget = MakeTarget(kLuminanceSize, kLuminanceSize);
  // Made chain A then chain B, stored level by level.
  for (int chain = 0; chain < 2; ++chain)
    for (int level = 0; level < kBloomLevels; ++level) {
      const int32_t size = kLuminanceSize >> level;
      // Levels measure 256, 128, 64 and 32, with A at even and B at odd positions. Level 2 of
      // chain B, for example, is entry 5 at 64 by 64.
      bloom[size_t(level * 2 + chain)] = MakeTarget(size, size);
    }
  depthTarget = MakeTarget(width, height);
  shadowMap1 = MakeTarget(kShadowSize, kShadowSize);
  shadowMap2 = MakeTarget(kShadowSize, kShadowSize);
  shadowDepth = MakeExactTarget(kShadowSize, kShadowSize, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8);
  {
    // A depth buffer may not be smaller than the colour target it is used with. On square-only
    // devices the texture helper enlarges colour targets, so 1280 by 720 gets a 1280 by 1280 depth
    // buffer.
    const int32_t side = std::max(width, height);
    sceneDepth = MakeExactTarget(SquareOnly() ? side : width, SquareOnly() ? side : height, D3DUSAGE_DEPTHSTENCIL,
                                 D3DFMT_D24S8);
  }
  // A curve needs one row only, so the target is 256 by 1 where the device allows textures that
  // are not square.
  toneCurveTarget = MakeTarget(kLuminanceSize, SquareOnly() ? kLuminanceSize : 1);

  IDirect3DTexture9** slots = frame.textures;
  slots[kSlotColor] = TextureOf(sceneTarget);
  slots[kSlotDepth] = TextureOf(depthTarget);
  slots[kSlotDepthLight] = TextureOf(shadowMap1);
  slots[kSlotDepthLightSkin] = TextureOf(shadowMap2);
  slots[kSlotLight] = nullptr;
  slots[kSlotSky] = TextureOf(skyTarget);
  slots[kSlotLuminance] = TextureOf(luminanceTarget);
  // Passes read only chain A, entries 0, 2, 4 and 6; chain B holds the intermediate result of the
  // blur.
  for (int level = 0; level < kBloomLevels; ++level) slots[kSlotBloom0 + level] = TextureOf(bloom[size_t(level * 2)]);
  slots[kSlotToneCurve] = TextureOf(toneCurveTarget);
  sceneSprite.Set(textures_, sceneTarget, 0, 0, width, height);
  // A copy requested before the rebuild went to the old read-back texture, so waiting for it would
  // be pointless.
  luminanceRequested_ = false;
  luminanceSurface = nullptr;
  if (IDirect3DTexture9* texture = TextureOf(luminanceTarget)) {
    if (SUCCEEDED(texture->GetSurfaceLevel(0, &luminanceSurface)) && luminanceSurface) luminanceSurface->Release();
  }
}

void RenderManager::ReleaseTargets() {
  // The device keeps references to bound targets, which would hold the textures alive after their
  // handles are released. They are unbound first, if there is still a device.
  if (renderer_.device) {
    renderer_.SetRenderTarget(Handle{});
    renderer_.SetMultiRenderTarget(1, Handle{});
    renderer_.SetDepthStencil(Handle{});
  }
  ReleaseHandle(readbackTexture);
  readbackSurface = nullptr;
  // The slot gives up its texture but keeps its number, so that CreateTargets can put the new
  // texture behind the same handle.
  if (!sceneTargetKept.IsNull()) textures_.ReleaseTextureInPlace(sceneTargetKept);
  for (Handle* h : {&workTarget, &leftEyeTarget, &rightEyeTarget, &depthTarget, &shadowMap1, &shadowMap2, &shadowDepth, &sceneDepth,
                    &skyTarget, &luminanceTarget, &brightTarget, &glowTarget, &toneCurveTarget})
    ReleaseHandle(*h);
  for (Handle& h : bloom) ReleaseHandle(h);
  luminanceSurface = nullptr;
  // The slots are plain pointers into textures that are now gone; they stay null until
  // CreateTargets fills them again.
  for (auto*& slot : frame.textures) slot = nullptr;
}

void InstallRenderManager() {
  RenderManagerHooks hooks;
  // The instance is looked up when a hook runs, so installing the hooks does not construct the
  // manager.
  hooks.initialize = [] { return RenderManager::Instance().Initialize(); };
  hooks.finalize = [] { RenderManager::Instance().Finalize(); };
  SetRenderManagerHooks(hooks);
}

// Call before UpdateEnvironmentEffects, which reads both the blended block and the factor. The
// factor is passed on as given, with no clamping to 0 to 1.
void RenderManager::BlendEnvironmentParameters(float t) {
  BlendEnvironmentParameter(environment.from, environment.to, t, environment.current);
  environment.blend = t;
}

// Both old images are released even when a name is null, so a null name leaves that image empty. A
// device reset does not touch these handles.
void RenderManager::SetEnvironmentTextures(const char* nameA, const char* nameB) {
  ReleaseHandle(toneImageA);
  ReleaseHandle(toneImageB);
  if (nameA) toneImageA = textures_.LoadTexture(nameA);
  if (nameB) toneImageB = textures_.LoadTexture(nameB);
}

void RenderManager::UpdateEnvironmentEffects() {
  EnvironmentState& e = environment;
  const EnvironmentParameter& p = e.current;
  // Adaptation moves only while the measured luminance is strictly outside the band.
  const float m = e.measuredLuminance, k = e.adaptationStep;
  // With a lower limit of 0.4, a measured 0.3, a step of 1 and a dark speed of 0.01, both
  // adjustments rise by 0.01 per call. At exactly 0.4 they stay put.
  if (m < p.minLuminance) {
    e.luminanceAdjust += k * p.darkAdaptSpeed;
    e.lightmapAdjust += k * p.darkAdaptSpeed;
  } else if (m > p.maxLuminance) {
    e.luminanceAdjust -= k * p.brightAdaptSpeed;
    e.lightmapAdjust -= k * p.brightAdaptSpeed;
  }
  // Clamped on every call, also inside the band, so that the limits of a newly blended block take
  // hold at once.
  e.luminanceAdjust = std::min(std::max(e.luminanceAdjust, p.luminanceAdjustMin), p.luminanceAdjustMax);
  e.lightmapAdjust = std::min(std::max(e.lightmapAdjust, p.lightmapAdjustMin), p.lightmapAdjustMax);

  // Gives null for an effect that failed to compile or is currently released, and its whole block
  // of parameters is then skipped.
  auto effect = [this](size_t i) -> ID3DXEffect* { return i < effects.size() && effects[i] ? effects[i]->effect : nullptr; };
  if (ID3DXEffect* fx = effect(0)) {
    // Parameters are found by this exact string, and the result is not checked. A spelling that
    // differs from the effect's would leave the value unset without any sign.
    fx->SetFloat("lightmapAjust", e.lightmapAdjust);
    fx->SetFloat("shadowAlpha0", p.shadowAlpha0);
  }
  if (ID3DXEffect* fx = effect(1)) fx->SetFloat("shadowAlpha0", p.shadowAlpha0);
  if (ID3DXEffect* fx = effect(3)) {
    fx->SetFloat("luminanceAjust", e.luminanceAdjust);
    fx->SetFloat("interpolate", e.blend);
    const D3DXVECTOR4 screen(e.screenColour[0], e.screenColour[1], e.screenColour[2], e.screenColour[3]);
    fx->SetVector("colorScreen", &screen);
    float weights[8];
    GaussWeights(p.gaussVariance, weights);
    fx->SetFloatArray("gaussWeight", weights, 8);
  }
  if (ID3DXEffect* fx = effect(2)) {
    // The atmosphere and camera heights are given above the ground, while the effect gets radii
    // from the planet's centre. A planet radius of 10 and a camera height of 0.5 give 10.5, and
    // 110.25 squared.
    const float r = p.planetRadius, a = p.atmosphere, h = p.cameraHeight;
    const float kr = p.rayleigh, km = p.mie, sun = p.sunIntensity, s = p.scaleDepth, g = p.hgConstant;
    const float pi = 3.14159265358979f;
    fx->SetInt("nSamples", p.sampleCount);
    fx->SetFloat("fSamples", float(p.sampleCount));
    fx->SetFloat("fScaleDepth", s);
    // The scale depth, and the atmosphere height further down, are divisors and must not be zero.
    // An atmosphere of 0.25 gives a scale of 4, and with a scale depth of 0.25 the combined factor
    // is 16.
    fx->SetFloat("fInvScaleDepth", 1.0f / s);
    fx->SetFloat("fCameraHeight", h + r);
    fx->SetFloat("fCameraHeight2", (h + r) * (h + r));
    fx->SetFloat("fOuterRadius", a + r);
    fx->SetFloat("fOuterRadius2", (a + r) * (a + r));
    fx->SetFloat("fInnerRadius", r);
    fx->SetFloat("fInnerRadius2", r * r);
    fx->SetFloat("fKrESun", sun * kr);
    fx->SetFloat("fKmESun", sun * km);
    fx->SetFloat("fKr4PI", kr * 4.0f * pi);
    fx->SetFloat("fKm4PI", km * 4.0f * pi);
    fx->SetFloat("fScale", 1.0f / a);
    fx->SetFloat("fScaleOverScaleDepth", (1.0f / a) / s);
    fx->SetFloat("g", g);
    fx->SetFloat("g2", g * g);
    fx->SetFloat("fKrKm", km + kr);
    fx->SetFloat("fLengthScale", p.distanceFactor);
    fx->SetFloat("fExposure", p.exposure);
    const D3DXVECTOR4 ambient(p.ambient[0], p.ambient[1], p.ambient[2], p.ambient[3]);
    fx->SetVector("vAmbient", &ambient);
    fx->SetFloat("textureAlpha", p.textureAlpha);
  }
}
