#pragma once
// The steps of a 2D world's render list that scripts make: RenderTarget switches drawing into
// an off-screen texture, RenderStateController prepares target, clear, pixel shader and
// stencil for the steps after it, ScreenController draws a target's texture back as a
// scaled, tinted quad.
#include <cstdint>
#include <functional>

#include "core/handle.h"
#include "render/restore.h"
#include "render/render_system.h"
#include "binding/sqrat_object.h"

class CGraphicsDevice;
class CRenderer;
class CTextureManager;

// The device objects a step draws with: the program's own unless a test gives others.
struct RenderQueueContext {
  CRenderer* renderer;
  CTextureManager* textures;
  CGraphicsDevice* graphics;
  static RenderQueueContext Program();
};

class RenderQueue {
 public:
  // Runs the step; an empty one throws std::bad_function_call.
  virtual void Render() { step(); }
  std::function<void()> step;

 protected:
  RenderQueue() = default;
  RenderQueue(const RenderQueue&) = default;
  RenderQueue& operator=(const RenderQueue&) = default;
  // Each kind is destroyed through its own type.
  ~RenderQueue() = default;
};

class RenderTarget final : public RenderQueue, public IRestore {
 public:
  RenderTarget();
  explicit RenderTarget(const RenderQueueContext& context);
  // A copy gets a texture of its own of the same size, so that neither releases the other's.
  RenderTarget(const RenderTarget& other);
  RenderTarget& operator=(const RenderTarget&) = delete;
  ~RenderTarget();

  // A fresh X8R8G8B8 target of the size ({0,0} when it cannot be made); the old one is released.
  void Create(int32_t width, int32_t height);
  // Drawing goes into the texture ({0,0}: the back buffer).
  void Apply();
  void OnLostDevice() override;
  void OnResetDevice() override;

  int32_t width = 0;
  int32_t height = 0;
  Handle texture;

 private:
  void ReleaseTexture();
  RenderQueueContext context_;
};

class RenderStateController final : public RenderQueue {
 public:
  RenderStateController();
  explicit RenderStateController(const RenderQueueContext& context);
  RenderStateController(const RenderStateController& other);
  RenderStateController& operator=(const RenderStateController&) = delete;
  ~RenderStateController() = default;

  // A RenderTarget instance is kept referenced and bound; anything else unbinds.
  void SetRenderTarget(Sqrat::Object object);
  void Apply();

  static constexpr int32_t kKeepPixelShader = 254;
  enum StencilFlag : int32_t { kStencilOff = 1, kStencilOn = 2, kStencilClear = 4, kStencilWrite = 8, kStencilTest = 16 };

  bool clear = false;
  int32_t pixelShader = kKeepPixelShader;
  float blend = 0.0f;
  int32_t stencilState = 0;
  int32_t stencilVal = 0;
  Sqrat::Object targetObject;
  RenderTarget* target = nullptr;

 private:
  RenderQueueContext context_;
};

class ScreenController final : public RenderQueue {
 public:
  ScreenController();
  explicit ScreenController(const RenderQueueContext& context);
  ScreenController(const ScreenController& other);
  ScreenController& operator=(const ScreenController&) = delete;
  ~ScreenController() = default;

  void SetRenderTarget(Sqrat::Object object);
  // The bound target's texture at (x, y), scaled by (sx, sy) about (ox, oy), tinted by the
  // colour, with linear filtering for the one quad.
  void Draw();

  // The quad of the last draw, in strip order.
  GlyphVertex quad[4]{};
  Sqrat::Object targetObject;
  RenderTarget* target = nullptr;
  float x = 0, y = 0;
  float sx = 1, sy = 1;
  float ox = 0, oy = 0;
  float alpha = 1, red = 1, green = 1, blue = 1;

 private:
  RenderQueueContext context_;
};

// The packed ARGB of four 0..1 channels: each × 255, truncated, low 8 bits kept.
uint32_t PackScreenColour(float alpha, float red, float green, float blue);

// Registers "RenderTarget", "RenderStateController" and "ScreenController" in the root table.
void BindRenderQueueClasses(HSQUIRRELVM vm);
