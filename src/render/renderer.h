#pragma once
// The program's one renderer: a cache of blend, filter, cull, depth, alpha-test and stencil
// states so that drawing code sends only changes, re-applied after a device reset; the back
// buffer and depth surface that render targets replace; untextured lines and rectangles and
// textured primitives in screen pixels; the 2D base effect; and the end of scenes and present.
#include <atomic>
#include <cstdint>

#include "core/handle.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx9effect.h"
#include "platform/gfx/d3dx9math.h"
#include "render/base_effect.h"
#include "render/restore.h"

class CGraphicsDevice;
class CTextureManager;

class CRenderer : public IRestore {
 public:
  static CRenderer& Instance();
  CRenderer(CGraphicsDevice& graphics, CTextureManager& textures);
  virtual ~CRenderer();
  CRenderer(const CRenderer&) = delete;
  CRenderer& operator=(const CRenderer&) = delete;

  // After the device was created; false when already initialised.
  bool Initialize();
  void Finalize();

  void OnLostDevice() override;
  void OnResetDevice() override;

  // Blend modes: 0 none, 1 alpha, 2 add, 3 reverse subtract, 4 multiply.
  void SetBlendMode(int32_t mode);
  // 1 point, 2 linear, 3 Gaussian quad.
  void SetTextureFilter(int32_t mode);
  void SetAlphaState(bool blendEnable, bool testEnable);
  // For drawing code that wrote the blend or filter states itself: the cache no longer knows
  // them, so the next request writes them in full.
  static constexpr int32_t kUnknownState = -1;
  void ForgetBlendMode() { cache.blendMode = kUnknownState; }
  void ForgetTextureFilter() { cache.textureFilter = kUnknownState; }
  void SetZState(bool enable, bool write);
  // 1 stencil on/off (value != 0), 2 write value, 3 test greater than value, 4 clear to value.
  void SetStencilState(int32_t type, uint8_t value);
  // Compare-and-set of the cached cull mode, z function, alpha function and reference.
  void SetCullMode(int32_t mode);
  void SetZFunc(int32_t func);
  void SetAlphaFunc(int32_t func);
  void SetAlphaRef(int32_t ref);

  Handle CreateRenderTarget(int32_t width, int32_t height, platform::D3DFORMAT format);
  void SetRenderTarget(Handle handle);
  void SetMultiRenderTarget(uint32_t index, Handle handle);
  void SetDepthStencil(Handle handle);

  platform::HRESULT DrawPrimitive(platform::D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* vertices,
                                  uint32_t stride, uint32_t fvf, Handle texture);
  void DrawLine(platform::D3DCOLOR colour, float x0, float y0, float x1, float y1);
  void DrawLines(const platform::D3DCOLOR* colours, const float* xs, const float* ys, uint32_t lineCount);
  void DrawRect(platform::D3DCOLOR colour, float left, float top, float right, float bottom, bool filled);

  bool CreateBaseEffect();
  void ReleaseBaseEffect();
  void SetScreenSize(int32_t width, int32_t height);
  void BeginEffectPass(int32_t pass);
  // Binds the vertex buffer to the stream, or copies count vertices into the stream's dynamic
  // buffer and binds that.
  void SetVertexData(const void* data, uint32_t stride, uint32_t count, platform::IDirect3DVertexBuffer9* buffer,
                     uint32_t stream);
  void SetIndexData(uint32_t count, const uint16_t* indices);

  // Ends the scene begun under the device lock, and leaves that lock.
  void EndScene();
  // Presents the ready frame when the device lock is free at once; a success clears the flag.
  bool Present();
  // Set by the game thread under the device lock when a frame is complete.
  void SetFrameReady(bool ready) { frameReady = ready; }
  bool IsFrameReady() const { return frameReady.load(); }
  bool IsInitialized() const { return device != nullptr; }

  // The screen-space vertex of the drawing operations (XYZRHW | DIFFUSE).
  struct ScreenVertex {
    float x, y, z, rhw;
    platform::D3DCOLOR colour;
  };
  static constexpr uint32_t kScreenFvf = platform::D3DFVF_XYZRHW | platform::D3DFVF_DIFFUSE;
  static constexpr int kDynamicStreams = 5;

  // The cache block (re-applied after a reset).
  struct StateCache {
    int32_t blendMode = 0;
    int32_t textureFilter = 0;
    int32_t cullMode = 0;
    int32_t stencilType = 0;
    uint8_t zEnable = 0;
    uint8_t zWrite = 0;
    int32_t zFunc = platform::D3DCMP_LESSEQUAL;
    uint8_t alphaBlendEnable = 0;
    uint8_t alphaTestEnable = 0;
    int32_t alphaFunc = platform::D3DCMP_ALWAYS;
    int32_t alphaRef = 0;
    uint8_t stencilValue = 0;
  };

  platform::IDirect3DDevice9* device = nullptr;
  StateCache cache;
  std::atomic<bool> frameReady{false};
  platform::D3DCOLOR clearColour = 0;
  platform::IDirect3DSurface9* defaultRenderTarget = nullptr;
  platform::IDirect3DSurface9* defaultDepthSurface = nullptr;
  platform::IDirect3DVertexBuffer9* dynamicVertexBuffers[kDynamicStreams] = {};
  uint32_t dynamicVertexBytes[kDynamicStreams] = {};
  platform::IDirect3DIndexBuffer9* dynamicIndexBuffer = nullptr;
  uint32_t dynamicIndexBytes = 0;
  platform::D3DXMATRIX viewProjection;  // "mVP" of the 2D drawing
  CBaseEffect baseEffect;
  // The render manager's effect pool, when it exists, shared by the effects made afterwards.
  platform::ID3DXEffectPool* effectPool = nullptr;

 private:
  void SetState(platform::D3DRENDERSTATETYPE state, uint32_t value);
  void ClearStencil();
  void DropDynamicBuffers();

  CGraphicsDevice& graphics_;
  CTextureManager& textures_;
  // What DrawPrimitive's last draw set, and the device's call count after it (0: none yet).
  platform::IDirect3DBaseTexture9* drawnTexture_ = nullptr;
  uint32_t drawnFvf_ = 0;
  uint64_t drawnSerial_ = 0;
};
