// The 3D frame of the render manager: the luminance read-back, the light matrices of the
// shadow maps, and the fixed order of passes and targets from the tone curve to the final
// composite.
#include <cmath>

#include "render/graphics_device.h"
#include "render/manager/render_manager.h"
#include "render/render_system.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int32_t kLuminanceSize = 256;

// Pass indices the frame draws.
enum : int32_t {
  kGeneral = 0, kGeneralWithShadow = 1, kToonWithShadow = 2, kAlpha = 3, kAlphaLightMap = 4, kAdd = 5, kMulti = 6,
  kLightMap = 7, kLightMapWithShadow = 8, kLightMapWithReflect = 9, kMultiLightMap = 11,
  kMultiLightMapWithShadow = 12, kVolumeFog = 13, kVolumeCCW = 15, kOutlineNormal = 18, kShadowMap = 19,
  kShadowMap2 = 20, kSkinned = 21, kSkinnedAdd = 22, kToon = 23, kToon2 = 24, kToonReflect = 25, kToonReflect2 = 26,
  kSkinnedOutline = 27, kSkinnedShadow = 28, kSkinnedNormal = 29, kSky = 31, kSkyDome = 32, kBillboardGeneral = 33,
  kBillboardAlpha = 34, kBillboardAdd = 35, kBillboardSub = 36, kBillboardModulate = 37, kLightScattering = 39,
  kOutline = 40, kLuminance = 42, kHighBrightness = 43, kTone = 44, kGlowAdd = 45, kGaussX = 46, kGaussY = 47,
  kPointLight = 48, kSpotLight = 49, kFinalize = 50, kAnaglyph = 51,
};

D3DXMATRIX TextureForm(const D3DXMATRIX& m) {
  D3DXMATRIX scale, translate, bias, out;
  D3DXMatrixScaling(&scale, 0.5f, -0.5f, 1);
  D3DXMatrixTranslation(&translate, 0.5f, 0.5f, 0);
  D3DXMatrixMultiply(&bias, &scale, &translate);
  D3DXMatrixMultiply(&out, &m, &bias);
  return out;
}

}  // namespace

void RenderManager::SetSlot(int32_t slot, Handle target) { frame.textures[slot] = TextureOf(target); }

void RenderManager::DrawPass(int32_t index) {
  if (RenderPass* p = GetPass(index)) {
    p->SortFrontToBack();
    p->Draw();
  }
}

void RenderManager::DrawSpriteWithPass(int32_t index, RenderSprite& sprite, float y) {
  RenderPass* p = GetPass(index);
  if (!p || !p->effect || p->passIndex < 0) return;
  p->currentSubset = nullptr;
  p->RunPerSubset();
  p->effect->Begin(nullptr, 0);
  if (SUCCEEDED(p->effect->BeginPass(UINT(p->passIndex)))) {
    sprite.Draw(graphics_.device, 0, y, RenderSprite::kFvf, false);
    p->effect->EndPass();
  }
  p->effect->End();
  p->UnbindTextures();
}

void RenderManager::ComposeAnaglyph(float verticalOffset) {
  SetSlot(kSlotColor, leftEyeTarget);
  SetSlot(kSlotDepth, rightEyeTarget);
  renderer_.SetBlendMode(1);
  renderer_.SetRenderTarget({});
  renderer_.SetMultiRenderTarget(1, {});
  RenderSprite sprite;
  sprite.Set(textures_, leftEyeTarget, 0, 0, width, height);
  // The eye targets are 1280 x 720; the back buffer takes the client area's size.
  if (width > 0 && height > 0) {
    sprite.scaleX = float(graphics_.requestedWidth) / float(width);
    sprite.scaleY = float(graphics_.requestedHeight) / float(height);
  }
  DrawSpriteWithPass(kAnaglyph, sprite, verticalOffset);
  renderer_.SetCullMode(D3DCULL_NONE);
  renderer_.SetZState(false, false);
  renderer_.SetAlphaState(true, true);
}

void RenderManager::DrawSpriteWithPassAtOrigin(int32_t index, RenderSprite& sprite) {
  RenderPass* p = GetPass(index);
  if (!p || !p->effect || p->passIndex < 0) return;
  p->currentSubset = nullptr;
  p->RunPerSubset();
  p->effect->Begin(nullptr, 0);
  if (SUCCEEDED(p->effect->BeginPass(UINT(p->passIndex)))) {
    sprite.Draw(graphics_.device, 0, 0, RenderSprite::kFvfXYZW, false);
    p->effect->EndPass();
  }
  p->effect->End();
  p->UnbindTextures();
}

void RenderManager::MeasureLuminance() {
  if (!readbackSurface || !luminanceSurface || !graphics_.device) return;
  // The copy asked for by the previous frame: read it if it has arrived, else keep the value.
  if (luminanceRequested_) {
    const RECT all{0, 0, kLuminanceSize, kLuminanceSize};
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(readbackSurface->LockRect(&locked, &all, D3DLOCK_READONLY | D3DLOCK_DONOTWAIT))) {
      uint32_t sum = 0;
      const auto* bytes = static_cast<const uint8_t*>(locked.pBits);
      for (int32_t row = 64; row < kLuminanceSize; ++row) {
        const uint8_t* line = bytes + ptrdiff_t(row) * locked.Pitch;
        for (int32_t column = 0; column < kLuminanceSize; column += 8) sum += line[column * 4 + 1];  // green
      }
      readbackSurface->UnlockRect();
      environment.measuredLuminance = float(sum) * (1.0f / 6144.0f) * (1.0f / 255.0f);
      luminanceRequested_ = false;
    }
  }
  if (!luminanceRequested_ && SUCCEEDED(graphics_.device->GetRenderTargetData(luminanceSurface, readbackSurface)))
    luminanceRequested_ = true;
}

bool RenderManager::RenderFrame() {
  if (!renderer_.IsInitialized() || !graphics_.device || passes.empty()) return true;
  graphics_.deviceLock.Enter();
  if (FAILED(graphics_.device->BeginScene())) {
    graphics_.deviceLock.Leave();
    return false;
  }
  MeasureLuminance();
  RenderScene((graphics_.pictureHeight - graphics_.requestedHeight) / 2, {});
  renderer_.EndScene();  // leaves the device lock
  return true;
}

// The sky dome goes under the opaque scene. It is drawn after it, at the far plane (a viewport
// depth range of 1 to 1, which leaves its clipping as it was) and tested against the scene's
// depth without writing it, so it shows exactly where no opaque mesh was drawn, as if it had
// been drawn first, and the pixels the scene covers are rejected before they are shaded.
void RenderManager::DrawSkyDomeBehindScene() {
  IDirect3DDevice9* device = graphics_.device;
  RenderPass* dome = GetPass(kSkyDome);
  D3DVIEWPORT9 viewport{};
  if (!dome || dome->nodeCount == 0 || FAILED(device->GetViewport(&viewport))) return;
  D3DVIEWPORT9 far = viewport;
  far.MinZ = far.MaxZ = 1.0f;
  device->SetViewport(&far);
  DrawPass(kSkyDome);
  device->SetViewport(&viewport);
}

void RenderManager::UpdateLightMatrices(const D3DXVECTOR3& sun) {
  RenderFrameData& f = frame;
  f.lightDirection[0] = sun.x, f.lightDirection[1] = sun.y, f.lightDirection[2] = sun.z, f.lightDirection[3] = 0;
  const D3DXVECTOR3 position(f.cameraPosition[0], f.cameraPosition[1], f.cameraPosition[2]);
  const D3DXVECTOR3 direction(f.cameraDirection[0], f.cameraDirection[1], f.cameraDirection[2]);
  D3DXVECTOR3 half = sun + direction;
  D3DXVec3Normalize(&half, &half);
  f.halfDirection[0] = half.x, f.halfDirection[1] = half.y, f.halfDirection[2] = half.z, f.halfDirection[3] = 0;

  const D3DXVECTOR3 eye = position + sun * 10000.0f;
  const D3DXVECTOR3 at = position + direction * 1500.0f;
  D3DXMATRIX view, projection;
  D3DXMatrixLookAtRH(&view, &eye, &at, &direction);
  D3DXMatrixPerspectiveFovRH(&projection, kPi / 8, 1, 9000, 11000);
  D3DXMatrixMultiply(&f.lightViewProjection, &view, &projection);
  D3DXMatrixPerspectiveFovRH(&projection, kPi / 8, 1, 5000, 11000);
  D3DXMatrixMultiply(&f.lightSkinViewProjection, &view, &projection);
  f.lightViewProjectionTexture = TextureForm(f.lightViewProjection);
  f.lightSkinViewProjectionTexture = TextureForm(f.lightSkinViewProjection);
  f.lightPosition[0] = eye.x, f.lightPosition[1] = eye.y, f.lightPosition[2] = eye.z, f.lightPosition[3] = 0;
}

void RenderManager::GaussBlur(int32_t size, Handle chainA, Handle chainB) {
  RenderSprite sprite;
  sprite.Set(textures_, chainA, 0, 0, size, size);
  if (RenderPass* p = GetPass(kGaussX); p && p->effect) {
    const float s = float(size);
    p->effect->SetFloat("width", s);
    p->effect->SetFloat("height", s);
    const float offsetX[2] = {16.0f / s, 0}, offsetY[2] = {0, 16.0f / s};
    p->effect->SetValue("gaussOffsetX", offsetX, 8);
    p->effect->SetValue("gaussOffsetY", offsetY, 8);
  }
  SetSlot(kSlotColor, chainA);
  renderer_.SetRenderTarget(chainB);
  DrawSpriteWithPassAtOrigin(kGaussX, sprite);
  SetSlot(kSlotColor, chainB);
  renderer_.SetRenderTarget(chainA);
  DrawSpriteWithPassAtOrigin(kGaussY, sprite);
}

void RenderManager::UpdateSunDirection() {
  const EnvironmentParameter& env = environment.current;
  const float d = env.azimuth * kPi / 180, h = env.altitude * kPi / 180;
  UpdateLightMatrices(D3DXVECTOR3(std::cos(d) * std::cos(h), std::sin(d) * std::cos(h), std::sin(h)));
}

void RenderManager::RenderScene(int32_t verticalOffset, Handle destination) {
  IDirect3DDevice9* device = graphics_.device;
  if (!device || passes.size() != size_t(kPassCount)) return;
  const bool shadows = GetRenderSwitches().shadowsEnabled != 0;
  const bool outlines = GetRenderSwitches().outlinesEnabled != 0;
  auto clear = [device](DWORD flags, D3DCOLOR colour) { device->Clear(0, nullptr, flags, colour, 1.0f, 0); };
  auto target1 = [this](Handle h) { renderer_.SetMultiRenderTarget(1, h); };
  auto setCube = [this](IDirect3DBaseTexture9* cube) {
    for (size_t i : {size_t(0), size_t(1)})
      if (i < effects.size() && effects[i] && effects[i]->effect) effects[i]->effect->SetTexture("texCube", cube);
  };

  // 1. Environment, sun and shadow cameras.
  UpdateEnvironmentEffects();
  UpdateSunDirection();
  setCube(cubeMap.IsNull() ? nullptr : textures_.GetBaseTexture(cubeMap));

  // 2. Tone curve from the two tone images.
  RenderSprite sprite;
  renderer_.SetRenderTarget(toneCurveTarget);
  target1({});
  SetSlot(kSlotColor, toneImageA);
  SetSlot(kSlotDepth, toneImageB);
  sprite.Set(textures_, toneImageA, 0, 0, 256, 4);
  DrawSpriteWithPass(kTone, sprite, 0);

  // 3-4. Shadow maps.
  if (shadows) {
    renderer_.SetRenderTarget(shadowMap1);
    renderer_.SetDepthStencil(shadowDepth);
    clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFFu);
    DrawPass(kSkinnedShadow);
    DrawPass(kShadowMap2);
    renderer_.SetRenderTarget(shadowMap2);
    clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFFu);
    DrawPass(kShadowMap);
  }

  // 5. Sky at half size.
  renderer_.SetRenderTarget(skyTarget);
  renderer_.SetDepthStencil(sceneDepth);
  clear(D3DCLEAR_TARGET, 0xFF000000u);
  DrawPass(kSky);

  // 6. Opaque scene with depth as colour in the second target, over the sky.
  const Handle opaque = outlines ? sceneTarget : workTarget;
  renderer_.SetRenderTarget(opaque);
  target1(depthTarget);
  SetSlot(kSlotColor, opaque);
  SetSlot(kSlotDepth, depthTarget);
  clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000u);
  // The second clear names one rectangle and passes none, which Direct3D refuses: both
  // targets keep the first colour, whose red byte reads as the far depth.
  device->Clear(1, nullptr, D3DCLEAR_TARGET, 0x00FFFFFFu, 1.0f, 0);
  renderer_.SetZState(false, false);
  renderer_.SetAlphaState(false, false);
  renderer_.SetCullMode(D3DCULL_NONE);
  sprite.Set(textures_, skyTarget, 0, 0, width / 2, height / 2);
  sprite.scaleX = sprite.scaleY = 2;
  sprite.Draw(device, 0, 0, RenderSprite::kFvf, true);
  for (int32_t p : {kOutlineNormal, kToonWithShadow, kGeneralWithShadow, kLightMapWithShadow, kMultiLightMapWithShadow,
                    kLightMap, kLightMapWithReflect, kMultiLightMap, kGeneral, kMulti}) {
    if (p == kOutlineNormal && !outlines) continue;
    DrawPass(p);
  }
  DrawSkyDomeBehindScene();

  // 7. Luminance of the scene target (with outlines off: still the previous frame's picture).
  renderer_.SetRenderTarget(luminanceTarget);
  target1({});
  SetSlot(kSlotColor, sceneTarget);
  sprite.Set(textures_, sceneTarget, 0, 0, width, height);
  sprite.scaleX = float(kLuminanceSize) / float(width);
  sprite.scaleY = float(kLuminanceSize) / float(height);
  DrawSpriteWithPass(kLuminance, sprite, 0);

  // 8. Skinned meshes.
  renderer_.SetRenderTarget(opaque);
  target1(depthTarget);
  for (int32_t p : {kSkinned, kToonReflect, kToon}) DrawPass(p);

  // 9. Outline composite into the work target.
  if (outlines) {
    renderer_.SetRenderTarget(workTarget);
    target1({});
    SetSlot(kSlotColor, sceneTarget);
    DrawSpriteWithPass(kOutline, sceneSprite, 0);
  }

  // 10. Skinned outlines and the second sets on the work target.
  renderer_.SetRenderTarget(workTarget);
  target1(depthTarget);
  if (outlines) DrawPass(kSkinnedOutline);
  DrawPass(kToonReflect2);
  DrawPass(kToon2);

  // 11. Fog volumes: back faces into the scene target, then the fog over the work target.
  if (RenderPass* fog = GetPass(kVolumeFog); fog && (fog->nodeCount > 0 || fog->billboardCount > 0)) {
    renderer_.SetRenderTarget(sceneTarget);
    target1({});
    clear(D3DCLEAR_TARGET, 0xFF000000u);
    DrawPass(kVolumeCCW);
    SetSlot(kSlotColor, sceneTarget);
    renderer_.SetRenderTarget(workTarget);
    DrawPass(kVolumeFog);
  }

  // 12. Blended meshes, farthest first.
  for (int32_t p : {kAlpha, kAlphaLightMap}) {
    if (RenderPass* pass = GetPass(p)) {
      pass->SortBackToFront();
      pass->Draw();
    }
  }

  // 13. The glow buffer. With nothing to glow this frame the buffer would stay black, and so
  // would its down-sample: the glow target is cleared to that black instead, and the scene
  // target, which the scattering overwrites whole, is left as it is.
  const auto queued = [this](int32_t index, bool billboards) {
    const RenderPass* p = GetPass(index);
    return p && (billboards ? p->billboardCount : p->nodeCount) > 0;
  };
  const bool glows = queued(kAdd, false) || queued(kSkinnedAdd, false) || queued(kBillboardAdd, true);
  renderer_.SetRenderTarget(sceneTarget);
  target1({});
  if (glows) {
    clear(D3DCLEAR_TARGET, 0xFF000000u);
    DrawPass(kAdd);
    DrawPass(kSkinnedAdd);
    if (RenderPass* p = GetPass(kBillboardAdd)) p->DrawBillboards();
  }

  // 14. Glow buffer down to the glow target.
  renderer_.SetRenderTarget(glowTarget);
  sprite.Set(textures_, sceneTarget, 0, 0, width, height);
  sprite.scaleX = float(kLuminanceSize) / float(width);
  sprite.scaleY = float(kLuminanceSize) / float(height);
  SetSlot(kSlotColor, sceneTarget);
  if (glows)
    DrawSpriteWithPass(kGlowAdd, sprite, 0);
  else
    clear(D3DCLEAR_TARGET, 0xFF000000u);

  // 15. Scattering of the work target into the scene target, then the billboards.
  renderer_.SetRenderTarget(sceneTarget);
  SetSlot(kSlotColor, workTarget);
  for (int32_t p : {kBillboardGeneral, kBillboardModulate, kBillboardAlpha})
    if (RenderPass* pass = GetPass(p)) pass->SortFrontToBack();
  DrawSpriteWithPass(kLightScattering, sceneSprite, 0);
  for (int32_t p : {kBillboardGeneral, kBillboardModulate, kBillboardAlpha, kBillboardSub, kBillboardAdd})
    if (RenderPass* pass = GetPass(p)) pass->DrawBillboards();
  DrawPass(kAdd);

  // 16. Bright pass.
  renderer_.SetRenderTarget(brightTarget);
  SetSlot(kSlotColor, sceneTarget);
  SetSlot(kSlotDepth, glowTarget);
  DrawSpriteWithPass(kHighBrightness, sprite, 0);

  // 17. Lights on the normals of the nearby skinned meshes.
  if (lightCount > 0) {
    renderer_.SetRenderTarget(workTarget);
    clear(D3DCLEAR_TARGET, 0x00000000u);
    if (RenderPass* p = GetPass(kSkinnedNormal)) p->Draw();
    renderer_.SetRenderTarget(brightTarget);
    SetSlot(kSlotColor, workTarget);
    RenderPass* light = GetPass(kPointLight);
    ID3DXEffect* fx = light ? light->effect : nullptr;
    if (fx) light->RunPerPass();
    for (int32_t i = 0; fx && i < lightCount; ++i) {
      const LightRecord& l = lights[size_t(i)];
      if (l.type != 0 && l.type != 1) continue;
      fx->SetValue("vLightCenter", l.centre, 16);
      fx->SetValue("vLightColor", l.colour, 16);
      if (l.type == 1) fx->SetValue("vLightDir", l.direction, 12);
      fx->SetValue("fLightRadius", &l.radius, 4);
      if (l.type == 1) fx->SetFloat("fLightAngleCos", std::cos(l.coneAngle * 0.5f * kPi / 180));
      DrawSpriteWithPass(l.type == 0 ? kPointLight : kSpotLight, sprite, 0);
    }
  }

  // 18. Bright target down the bloom chain (level by level, chain A).
  renderer_.SetTextureFilter(2);
  renderer_.SetZState(false, false);
  renderer_.SetAlphaState(false, false);
  sprite.Set(textures_, brightTarget, 0, 0, kLuminanceSize, kLuminanceSize);
  for (int level = 0; level < kBloomLevels; ++level) {
    const float size = float(kLuminanceSize >> level);
    renderer_.SetRenderTarget(bloom[size_t(level * 2)]);
    device->SetTexture(0, textures_.GetBaseTexture(brightTarget));
    RenderSprite::Vertex* v = sprite.vertices;
    v[0].x = -0.5f, v[0].y = -0.5f;
    v[1].x = size - 0.5f, v[1].y = -0.5f;
    v[2].x = -0.5f, v[2].y = size - 0.5f;
    v[3].x = size - 0.5f, v[3].y = size - 0.5f;
    device->SetFVF(RenderSprite::kFvf);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RenderSprite::Vertex));
  }

  // 19. Blur of each level.
  for (int level = 0; level < kBloomLevels; ++level)
    GaussBlur(kLuminanceSize >> level, bloom[size_t(level * 2)], bloom[size_t(level * 2 + 1)]);

  // 20. Final composite into the destination, stretched to its size.
  renderer_.SetRenderTarget(destination);
  target1({});
  SetSlot(kSlotColor, sceneTarget);
  SetSlot(kSlotDepth, depthTarget);
  float destWidth = float(graphics_.requestedWidth), destHeight = float(graphics_.requestedHeight);
  if (!destination.IsNull()) {
    CTextureManager::TEXTURE_INFO info{};
    if (textures_.GetInfo(destination, info)) destWidth = float(info.width), destHeight = float(info.height);
  }
  sceneSprite.scaleX = destWidth / float(width);
  sceneSprite.scaleY = destHeight / float(height);
  DrawSpriteWithPass(kFinalize, sceneSprite, float(verticalOffset));
  sceneSprite.scaleX = sceneSprite.scaleY = 1;

  // 21. States back as the 2D passes expect them.
  renderer_.SetDepthStencil({});
  renderer_.SetCullMode(D3DCULL_NONE);
  renderer_.SetZState(false, false);
  renderer_.SetAlphaState(false, true);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  setCube(nullptr);
}
