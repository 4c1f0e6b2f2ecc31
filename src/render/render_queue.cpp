/*
 * Runs the steps that scripts put in a render list. Each object holds a step function that Render
 * calls, and the step reads the object's fields when it runs, not when they are set. A target owns
 * a texture that is freed on a lost device and made again after the reset. The state and screen
 * steps borrow such a target through a raw pointer, kept valid by the script object stored beside
 * it.
 */
#include "render/render_queue.h"

#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "binding/sqrat_class.h"

using namespace platform;

RenderQueueContext RenderQueueContext::Program() {
  return {&CRenderer::Instance(), &CTextureManager::Instance(), &CGraphicsDevice::Instance()};
}

// ---- RenderTarget ----

RenderTarget::RenderTarget() : RenderTarget(RenderQueueContext::Program()) {}

RenderTarget::RenderTarget(const RenderQueueContext& context) : context_(context) {
  step = [this] { Apply(); };
  context_.graphics->AddRestore(this);
}

RenderTarget::RenderTarget(const RenderTarget& other) : RenderQueue(), IRestore(), context_(other.context_) {
  // The step captures this, so a copied one would run on the other object; the base is therefore
  // default-built and the step made anew.
  step = [this] { Apply(); };
  context_.graphics->AddRestore(this);
  if (!other.texture.IsNull()) Create(other.width, other.height);
  // Taken over even when the other had no texture, as during a lost device, so that OnResetDevice
  // can make one of this size.
  width = other.width;
  height = other.height;
}

RenderTarget::~RenderTarget() {
  // Off the restore list first, so that no device event reaches an object being torn down.
  context_.graphics->RemoveRestore(this);
  ReleaseTexture();
}

void RenderTarget::ReleaseTexture() {
  if (texture.IsNull()) return;
  context_.textures->ReleaseTexture(texture);
  texture = Handle{};
}

void RenderTarget::Create(int32_t w, int32_t h) {
  // A second Create would otherwise lose the first texture.
  ReleaseTexture();
  width = w;
  height = h;
  texture = context_.renderer->CreateRenderTarget(w, h, D3DFMT_X8R8G8B8);
}

void RenderTarget::Apply() { context_.renderer->SetRenderTarget(texture); }

// Width and height stay, since OnResetDevice makes the new texture from them. The handle may
// differ afterwards, so users read it at each draw instead of keeping it.
void RenderTarget::OnLostDevice() { ReleaseTexture(); }

void RenderTarget::OnResetDevice() {
  if (width > 0 && height > 0) texture = context_.renderer->CreateRenderTarget(width, height, D3DFMT_X8R8G8B8);
}

// ---- binding a target ----

namespace {

// The native RenderTarget behind a script value, kept referenced; null for any other value.
RenderTarget* BindTarget(const Sqrat::Object& object, Sqrat::Object& holder) {
  if (Sqrat::IsInstanceOf<RenderTarget>(object)) {
    if (auto* native = static_cast<RenderTarget*>(object.GetInstance())) {
      holder = object;
      return native;
    }
  }
  // Drops the target held before, so that holder and the returned pointer change together.
  holder = Sqrat::Object();
  return nullptr;
}

}  // namespace

// ---- RenderStateController ----

RenderStateController::RenderStateController() : RenderStateController(RenderQueueContext::Program()) {}

RenderStateController::RenderStateController(const RenderQueueContext& context) : context_(context) {
  step = [this] { Apply(); };
}

// Unlike a copied RenderTarget, the copy goes on using the same target as the original.
RenderStateController::RenderStateController(const RenderStateController& other)
    : RenderQueue(),
      clear(other.clear),
      pixelShader(other.pixelShader),
      blend(other.blend),
      stencilState(other.stencilState),
      stencilVal(other.stencilVal),
      targetObject(other.targetObject),
      target(other.target),
      context_(other.context_) {
  step = [this] { Apply(); };
}

void RenderStateController::SetRenderTarget(Sqrat::Object object) { target = BindTarget(object, targetObject); }

void RenderStateController::Apply() {
  CRenderer& renderer = *context_.renderer;
  IDirect3DDevice9* device = renderer.device;
  if (!device) return;
  // Before the clear, which acts on whatever is bound. Without a target the current binding stays,
  // while a target that has no texture passes a null handle and so selects the back buffer.
  if (target) renderer.SetRenderTarget(target->texture);
  if (clear) device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, renderer.clearColour, 1.0f, 0);
  if (pixelShader != kKeepPixelShader) {
    CBaseEffect& base = renderer.baseEffect;
    IDirect3DPixelShader9* shader = nullptr;
    // An index outside the list leaves the shader null, which puts the device back on its
    // fixed-function pixel stage.
    if (pixelShader >= 0 && pixelShader < int32_t(base.pixelShaders.size())) shader = base.pixelShaders[size_t(pixelShader)];
    device->SetPixelShader(shader);
    const float constant[4] = {blend, blend, blend, blend};
    device->SetPixelShaderConstantF(0, constant, 1);
    if (base.effect) {
      const D3DXVECTOR4 vector(blend, blend, blend, blend);
      base.effect->SetVector("vBlend", &vector);
      base.effect->SetTechnique(base.effect->GetTechniqueByName(pixelShader == 1 ? "TecMonochro" : "TecDefault"));
    }
  }
  const uint8_t value = uint8_t(stencilVal);
  // Off wins when both bits are set. The alpha test follows the stencil switch, so pixels it
  // rejects do not mark the stencil either.
  if (stencilState & (kStencilOff | kStencilOn)) {
    const bool on = !(stencilState & kStencilOff);
    renderer.SetStencilState(1, on ? 1 : 0);  // z off as well
    renderer.SetAlphaState(true, on);
  }
  // A clear ends the step, and write or test bits given with it are ignored: 2 + 4 + 8 enables and
  // clears, but the write mode needs another step.
  if (stencilState & kStencilClear) {
    renderer.SetStencilState(4, value);
    return;
  }
  if (stencilState & kStencilWrite) renderer.SetStencilState(2, value);
  else if (stencilState & kStencilTest) renderer.SetStencilState(3, value);
}

// ---- ScreenController ----

uint32_t PackScreenColour(float alpha, float red, float green, float blue) {
  // Truncated toward zero, then the low byte, as an integer conversion keeps it.
  auto channel = [](float v) { return uint32_t(int64_t(v * 255.0f)) & 0xFFu; };
  // A channel of 0.5 gives 127 (0x7F). Values above 1 wrap instead of saturating: 2.0 gives 510,
  // kept as 0xFE.
  return channel(alpha) << 24 | channel(red) << 16 | channel(green) << 8 | channel(blue);
}

ScreenController::ScreenController() : ScreenController(RenderQueueContext::Program()) {}

ScreenController::ScreenController(const RenderQueueContext& context) : context_(context) {
  step = [this] { Draw(); };
}

ScreenController::ScreenController(const ScreenController& other)
    : RenderQueue(),
      targetObject(other.targetObject),
      target(other.target),
      x(other.x),
      y(other.y),
      sx(other.sx),
      sy(other.sy),
      ox(other.ox),
      oy(other.oy),
      alpha(other.alpha),
      red(other.red),
      green(other.green),
      blue(other.blue),
      context_(other.context_) {
  for (int i = 0; i < 4; ++i) quad[i] = other.quad[i];
  step = [this] { Draw(); };
}

void ScreenController::SetRenderTarget(Sqrat::Object object) { target = BindTarget(object, targetObject); }

void ScreenController::Draw() {
  if (alpha <= 0.0f || !target) return;
  CRenderer& renderer = *context_.renderer;
  if (!renderer.device) return;
  const uint32_t colour = PackScreenColour(alpha, red, green, blue);
  // The target's whole picture; its texture may be larger on square-only devices.
  const float w = float(target->width), h = float(target->height);
  float u = 1.0f, v = 1.0f;
  CTextureManager::TEXTURE_INFO info{};
  if (context_.textures->GetInfo(target->texture, info) && info.width && info.height) {
    // A 640×480 target in a 640×640 texture gets u = 1 and v = 0.75, which leaves out the unused
    // strip.
    u = w / float(info.width);
    v = h / float(info.height);
  }
  renderer.SetTextureFilter(2);
  const float corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  const float uvs[4][2] = {{0, 0}, {u, 0}, {0, v}, {u, v}};
  for (int i = 0; i < 4; ++i) {
    // Scaled about the pivot, then moved: with ox = 100 and sx = 2 the edges 0 and 200 land at
    // -100 and 300 before x is added.
    const float cx = (corners[i][0] - ox) * sx + ox, cy = (corners[i][1] - oy) * sy + oy;
    quad[i] = GlyphVertex{cx + x - 0.5f, cy + y - 0.5f, 0.5f, 1.0f, colour, uvs[i][0], uvs[i][1]};
  }
  renderer.DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(GlyphVertex), CDebugText::kFvf, target->texture);
  // Point filtering follows whatever mode was set before the draw.
  renderer.SetTextureFilter(1);
}

// ---- script classes ----

void BindRenderQueueClasses(HSQUIRRELVM vm) {
  Sqrat::RootTable root(vm);

  Sqrat::Class<RenderTarget> target(vm);
  target.Func("Create", &RenderTarget::Create);
  root.Bind("RenderTarget", target);

  Sqrat::Class<RenderStateController> state(vm);
  state.Func("SetRenderTarget", &RenderStateController::SetRenderTarget)
      .Var("clear", &RenderStateController::clear)
      .Var("pixelShader", &RenderStateController::pixelShader)
      .Var("blend", &RenderStateController::blend)
      .Var("stencilState", &RenderStateController::stencilState)
      .Var("stencilVal", &RenderStateController::stencilVal);
  root.Bind("RenderStateController", state);

  Sqrat::Class<ScreenController> screen(vm);
  // target and targetObject are not bound as variables: scripts change them through
  // SetRenderTarget, which keeps the pair matched.
  screen.Func("SetRenderTarget", &ScreenController::SetRenderTarget)
      .Var("x", &ScreenController::x)
      .Var("y", &ScreenController::y)
      .Var("sx", &ScreenController::sx)
      .Var("sy", &ScreenController::sy)
      .Var("ox", &ScreenController::ox)
      .Var("oy", &ScreenController::oy)
      .Var("alpha", &ScreenController::alpha)
      .Var("red", &ScreenController::red)
      .Var("green", &ScreenController::green)
      .Var("blue", &ScreenController::blue);
  root.Bind("ScreenController", screen);
}
