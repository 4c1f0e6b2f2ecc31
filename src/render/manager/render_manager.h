#pragma once
// The program's one 3D scene renderer: the effect pool and the four effects, the table of 52
// pass records, the off-screen targets of the 3D frame and the frame data the passes read.
// Effects and targets are destroyed and rebuilt around every device reset; the scene target's
// handle, which acts and the 3D world keep, stays the same for the manager's whole life.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/handle.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx9effect.h"
#include "platform/gfx/d3dx9math.h"
#include "render/base_effect.h"
#include "render/manager/environment_parameter.h"
#include "render/manager/render_node.h"
#include "render/manager/render_pass.h"
#include "render/manager/render_sprite.h"
#include "render/restore.h"

class CGraphicsDevice;
class CRenderer;
class CTextureManager;

// Texture slots of the frame data, by texture-target semantic.
enum RenderTextureSlot : int32_t {
  kSlotColor,
  kSlotDepth,
  kSlotDepthLight,
  kSlotDepthLightSkin,
  kSlotLight,
  kSlotSky,
  kSlotLuminance,
  kSlotBloom0,
  kSlotBloom1,
  kSlotBloom2,
  kSlotBloom3,
  kSlotToneCurve,
  kTextureSlotCount
};

struct RenderFrameData {
  platform::IDirect3DTexture9* textures[kTextureSlotCount] = {};
  CTextureManager* textureManager = nullptr;  // resolves the material and billboard textures
  float cameraPosition[4] = {};
  float cameraDirection[4] = {};
  float nearRange = 0, farRange = 0;
  platform::D3DXMATRIX viewProjection{};
  platform::D3DXMATRIX viewProjectionTexture{};
  platform::D3DXMATRIX viewProjectionInverse{};
  platform::D3DXMATRIX lightViewProjection{};
  platform::D3DXMATRIX lightViewProjectionTexture{};
  platform::D3DXMATRIX lightSkinViewProjection{};
  platform::D3DXMATRIX lightSkinViewProjectionTexture{};
  float lightPosition[4] = {};
  float lightDirection[4] = {};
  float halfDirection[4] = {};
};

// One light of the frame, made by the 3D world.
struct LightRecord {
  uint8_t type = 0;  // 0 point light, 1 spot light
  float centre[4] = {};
  float direction[3] = {};
  float colour[4] = {};
  float radius = 0;
  float coneAngle = 0;  // full angle in degrees
};

// The environment blocks and the luminance adaptation state of the picture.
struct EnvironmentState {
  EnvironmentParameter current, from, to;
  float blend = 0;
  float measuredLuminance = 0.5f;
  float luminanceAdjust = 0;
  float lightmapAdjust = 0;
  float screenColour[4] = {0, 0, 0, 1};
  float adaptationStep = 1.0f;
};

class RenderManager : public IRestore {
 public:
  static constexpr int32_t kPassCount = 52;
  static constexpr int32_t kBloomLevels = 4;

  // The program's render manager on the program's device, renderer and texture manager.
  static RenderManager& Instance();
  RenderManager(CGraphicsDevice& graphics, CRenderer& renderer, CTextureManager& textures);
  virtual ~RenderManager();
  RenderManager(const RenderManager&) = delete;
  RenderManager& operator=(const RenderManager&) = delete;

  void OnLostDevice() override;
  void OnResetDevice() override;

  // Once after the device exists: texture threads, pool, effects, targets, switches, restore.
  bool Initialize();
  // Once at the script host's stop.
  void Finalize();

  void CreateEffects();
  void ReleaseEffects();
  void CreateTargets();
  void ReleaseTargets();

  // The pass record at the index, null outside the table.
  RenderPass* GetPass(int32_t index);
  // The effect and pass name a table index binds; null name for the unbound indices.
  static int32_t PassEffect(int32_t index);
  static const char* PassName(int32_t index);

  // ---- the frame (game thread, inside BeginScene with the device lock held) ----

  // Brightness of the last picture for the adaptation: the copy of the luminance target that
  // the previous call asked for, when it has arrived (the last value stays otherwise); then
  // asks for the next copy. Never waits for the GPU.
  void MeasureLuminance();
  // Draws the queued passes into the targets; the picture ends in the destination (the
  // renderer's default target for a null handle) at (0, vertical offset), stretched to it.
  void RenderScene(int32_t verticalOffset, Handle destination);
  // The 3D world's draw step once its queues are filled: under the device lock and inside a
  // scene of its own, the luminance read-back and the frame into the default target, placed
  // half the extra picture height down. False when the scene cannot begin.
  bool RenderFrame();
  // True once after SetCamera began a frame's queues (the boot scene draws that frame).
  bool TakeFrameRequest() { return std::exchange(frameRequested_, false); }
  void UpdateLightMatrices(const platform::D3DXVECTOR3& sun);
  // The shadow cameras from the sun's azimuth and altitude of the current environment block.
  void UpdateSunDirection();
  // One level of the bloom chain blurred along x into B and back along y into A.
  void GaussBlur(int32_t size, Handle chainA, Handle chainB);
  // A full-screen or down-sampling quad inside one pass (its per-subset setters bind the
  // targets it reads); nothing when the pass has no effect.
  void DrawSpriteWithPass(int32_t pass, RenderSprite& sprite, float y);
  // The two eye targets composed red-cyan (pass "Anaglyph") into the back buffer, stretched
  // to the client area and placed the vertical offset down.
  void ComposeAnaglyph(float verticalOffset);
  // The same with the quad in pixels through the pass's vertex shader.
  void DrawSpriteWithPassAtOrigin(int32_t pass, RenderSprite& sprite);

  // ---- the frame's queues (game thread, between SetCamera and RenderScene) ----

  // Camera of the frame: position, direction, range, the matrices and the four side planes
  // of the view frustum. Comes before any queue operation.
  void SetCamera(const platform::D3DXMATRIX& viewProjection, const platform::D3DXVECTOR3& position,
                 const platform::D3DXVECTOR3& direction, float nearRange, float farRange);
  // Node and billboard counts of every pass to 0 (the light count is the 3D world's).
  void ClearQueues();
  // A node tree by its techniques; masks 0 at a linked mesh root (it computes them).
  void AddMeshNode(RenderNode* node, uint32_t show, uint32_t load, uint32_t release);
  // A tree into one given pass (the sky).
  void AddMeshNodeToPass(RenderNode* node, int32_t pass, uint32_t show, uint32_t load, uint32_t release);
  // A mesh controller's tree (its root record) by a given level-of-detail mask, with its
  // shadow casters when the shadow flag is set.
  void AddMeshController(RenderNode* root, int32_t lodMask, bool shadow);
  // A mesh controller by its distance along the view direction.
  void AddMeshControllerByDistance(RenderNode* root, const platform::D3DXVECTOR3& position);
  // By the mask, without texture preparation or frustum test.
  void AddMeshNodeLod(RenderNode* node, int32_t lodMask);
  void AddShadowCaster(RenderNode* node, int32_t pass);
  // Type 1 alpha, 2 add, 3 subtract, 4 modulate, anything else general.
  void AddBillboard(int32_t type, IRenderBillboard* sprite, const platform::D3DXMATRIX& world, uint32_t colour);
  void AddLight(const LightRecord& light);
  // Empties the frame's light list; the next frame's lights are added from the first slot.
  void ClearLights();
  // The 3D scene's colour target as others may hold it: the handle stays the same across
  // device resets (null before the targets exist).
  Handle SceneColourTarget() const { return sceneTargetKept; }

  // Outside when the sphere lies beyond one of the four side planes by more than its radius.
  bool IsSphereVisible(const RenderNode& node) const;
  struct LodMasks {
    uint32_t show = 0, load = 0, release = 0;
  };
  LodMasks ComputeLodMasks(const RenderNode& root);

  // current = from × (1 - t) + to × t; t is kept as the blend factor.
  void BlendEnvironmentParameters(float t);
  // Releases the two tone images and loads the named ones (null handle for a missing file).
  void SetEnvironmentTextures(const char* nameA, const char* nameB);
  // The frame's step: one step of luminance adaptation, then the environment values to the
  // effects.
  void UpdateEnvironmentEffects();

  int32_t width = 0, height = 0;
  RenderFrameData frame;
  EnvironmentState environment;
  std::vector<std::unique_ptr<CBaseEffect>> effects;
  std::vector<std::unique_ptr<RenderPass>> passes;
  Handle sceneTarget, sceneTargetKept;
  Handle workTarget, leftEyeTarget, rightEyeTarget, depthTarget;
  Handle shadowMap1, shadowMap2, shadowDepth;
  Handle skyTarget, luminanceTarget, brightTarget, glowTarget, toneCurveTarget;
  std::array<Handle, 2 * kBloomLevels> bloom{};  // level by level, A then B
  Handle readbackTexture;
  platform::IDirect3DSurface9* luminanceSurface = nullptr;  // no reference held
  platform::IDirect3DSurface9* readbackSurface = nullptr;   // no reference held
  platform::D3DXPLANE frustum[4]{};
  RenderSprite sceneSprite;
  // Depth buffer of the full-size targets: the device's own is only as large as the back buffer.
  Handle sceneDepth;
  Handle toneImageA, toneImageB, cubeMap;
  std::vector<LightRecord> lights;
  int32_t lightCount = 0;
  // The shadow and outline switches are the render system's (GetRenderSwitches), which the
  // script functions set; Initialize turns both on.
  platform::ID3DXEffectPool* effectPool = nullptr;

 private:
  Handle MakeTarget(int32_t w, int32_t h);
  Handle MakeExactTarget(int32_t w, int32_t h, platform::DWORD usage, platform::D3DFORMAT format);
  bool SquareOnly() const;
  void ReleaseHandle(Handle& handle);
  platform::IDirect3DTexture9* TextureOf(Handle handle);

  CGraphicsDevice& graphics_;
  CRenderer& renderer_;
  CTextureManager& textures_;
  bool registered_ = false;
  bool effectErrorShown_[4] = {};
  bool luminanceRequested_ = false;  // a copy of the luminance target is on its way
  bool frameRequested_ = false;      // queues were filled for a frame not drawn yet
  void DrawPass(int32_t pass);          // sorted nearest first, then drawn
  void DrawSkyDomeBehindScene();
  void SetSlot(int32_t slot, Handle target);
};

// Makes the render system's start and stop run the program's render manager.
void InstallRenderManager();
