/*
 * Wraps the Direct3D 9 device: it sends render states, binds targets, draws simple shapes, feeds
 * dynamic buffers and presents the frame. A cache of the states sent lets several setters skip
 * repeats and lets the reset handler send them again to a device that has forgotten them.
 * Initialize must succeed before drawing, as many methods use the device unchecked. Drawing and
 * presenting share the graphics device's lock, which EndScene gives up and Present only tries to
 * take. States changed on the device directly bypass the cache.
 */
#include "render/renderer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gfx/call_serial.h"
#include "platform/gfx/d3dx9tex.h"
#include "render/graphics_device.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {
// The states each change of blend mode sends (old × 8 + new), in the order op, source, dest;
// 0 means the state stays.
struct BlendChange {
  // Zero is free to mean "keep" because the Direct3D blend operations and factors start at 1.
  DWORD op, src, dest;
};
BlendChange BlendChangeFor(int32_t from, int32_t to) {
  constexpr DWORD ADD = D3DBLENDOP_ADD, REV = D3DBLENDOP_REVSUBTRACT;
  constexpr DWORD SA = D3DBLEND_SRCALPHA, ISA = D3DBLEND_INVSRCALPHA, ONE = D3DBLEND_ONE, ZERO = D3DBLEND_ZERO,
                  SC = D3DBLEND_SRCCOLOR;
  // Mode 1 is alpha blending, 2 adds, 3 subtracts the source from the destination and 4 multiplies
  // the destination by the source colour. Only differences are listed: from 1 to 2 the operation
  // and source factor already match, so just the destination factor becomes ONE.
  switch (from * 8 + to) {
    case 0 * 8 + 1: return {ADD, SA, ISA};
    case 0 * 8 + 2: return {ADD, SA, ONE};
    case 0 * 8 + 3: return {REV, SA, ONE};
    case 0 * 8 + 4: return {ADD, ZERO, SC};
    case 1 * 8 + 2: return {0, 0, ONE};
    case 1 * 8 + 3: return {REV, 0, ONE};
    case 1 * 8 + 4: return {0, ZERO, SC};
    case 2 * 8 + 1: return {0, 0, ISA};
    case 2 * 8 + 3: return {REV, 0, 0};
    case 2 * 8 + 4: return {0, ZERO, SC};
    case 3 * 8 + 1: return {ADD, 0, ISA};
    case 3 * 8 + 2: return {ADD, 0, 0};
    case 3 * 8 + 4: return {ADD, ZERO, SC};
    case 4 * 8 + 1: return {0, SA, ISA};
    case 4 * 8 + 2: return {0, SA, ONE};
    case 4 * 8 + 3: return {REV, SA, ONE};
    default: return {0, 0, 0};
  }
}
}  // namespace

CRenderer& CRenderer::Instance() {
  static CRenderer instance(CGraphicsDevice::Instance(), CTextureManager::Instance());
  return instance;
}

CRenderer::CRenderer(CGraphicsDevice& graphics, CTextureManager& textures) : graphics_(graphics), textures_(textures) {}

CRenderer::~CRenderer() {
  baseEffect.ReleaseAll();
  DropDynamicBuffers();
  SafeRelease(defaultRenderTarget);
  SafeRelease(defaultDepthSurface);
}

// Leaves the cache alone; callers that track the state update it themselves.
void CRenderer::SetState(D3DRENDERSTATETYPE state, uint32_t value) { device->SetRenderState(state, value); }

void CRenderer::ClearStencil() {
  // With the full mask, stencil tests compare the whole byte.
  SetState(D3DRS_STENCILMASK, 255);
  device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
}

bool CRenderer::Initialize() {
  // A second call fails here instead of registering for restore twice and overwriting the held
  // surfaces.
  if (device || !graphics_.device) return false;
  device = graphics_.device;
  graphics_.AddRestore(this);
  clearColour = 0;
  frameReady = false;
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  ClearStencil();
  // Each getter adds a reference, which Finalize or OnLostDevice has to give back.
  device->GetRenderTarget(0, &defaultRenderTarget);
  device->GetDepthStencilSurface(&defaultDepthSurface);
  CreateBaseEffect();
  // After the effect is made, because the matrix is also stored in it.
  SetScreenSize(graphics_.requestedWidth, graphics_.requestedHeight);
  return true;
}

void CRenderer::Finalize() {
  ReleaseBaseEffect();
  DropDynamicBuffers();
  SafeRelease(defaultRenderTarget);
  SafeRelease(defaultDepthSurface);
  graphics_.RemoveRestore(this);
}

void CRenderer::DropDynamicBuffers() {
  for (int i = 0; i < kDynamicStreams; ++i) {
    SafeRelease(dynamicVertexBuffers[i]);
    dynamicVertexBytes[i] = 0;
  }
  SafeRelease(dynamicIndexBuffer);
  dynamicIndexBytes = 0;
}

void CRenderer::OnLostDevice() {
  // These references must go as well: a device cannot be reset while surfaces or other
  // default-pool resources are still held.
  SafeRelease(defaultRenderTarget);
  SafeRelease(defaultDepthSurface);
  // The dynamic buffers live in the default pool; they are made again on next use.
  DropDynamicBuffers();
}

void CRenderer::OnResetDevice() {
  if (!device) return;
  for (DWORD stage = 0; stage < 8; ++stage) device->SetTexture(stage, nullptr);
  // A reset puts the device back to its default states. The cache is saved and zeroed so that the
  // comparing setters below see a difference and really send their values.
  const StateCache saved = cache;
  std::memset(static_cast<void*>(&cache), 0, sizeof cache);
  frameReady = false;
  device->GetRenderTarget(0, &defaultRenderTarget);
  device->GetDepthStencilSurface(&defaultDepthSurface);
  // Zero needs no call for the blend and test switches, as both are off after a reset.
  if (saved.alphaBlendEnable) SetState(D3DRS_ALPHABLENDENABLE, saved.alphaBlendEnable);
  if (saved.alphaTestEnable) SetState(D3DRS_ALPHATESTENABLE, saved.alphaTestEnable);
  cache.alphaBlendEnable = saved.alphaBlendEnable;
  cache.alphaTestEnable = saved.alphaTestEnable;
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  if (saved.alphaFunc) SetState(D3DRS_ALPHAFUNC, DWORD(saved.alphaFunc));
  if (saved.alphaRef) SetState(D3DRS_ALPHAREF, DWORD(saved.alphaRef));
  cache.alphaFunc = saved.alphaFunc;
  cache.alphaRef = saved.alphaRef;
  // Sent even when zero, because depth writing, unlike blending, is on by default after a reset.
  SetState(D3DRS_ZENABLE, saved.zEnable);
  SetState(D3DRS_ZWRITEENABLE, saved.zWrite);
  SetState(D3DRS_ZFUNC, DWORD(saved.zFunc));
  cache.zEnable = saved.zEnable;
  cache.zWrite = saved.zWrite;
  cache.zFunc = saved.zFunc;
  SetTextureFilter(saved.textureFilter);
  // The zeroed cache makes this a change from mode 0, which writes operation, source and
  // destination in full.
  SetBlendMode(saved.blendMode);
  if (saved.cullMode) SetState(D3DRS_CULLMODE, DWORD(saved.cullMode));
  cache.cullMode = saved.cullMode;
  ClearStencil();
}

void CRenderer::SetBlendMode(int32_t mode) {
  if (mode == cache.blendMode) return;
  const int32_t from = cache.blendMode;
  cache.blendMode = mode;
  // Other modes are only recorded. A later valid mode then starts from row 0 or is treated as
  // such, so going 1, 0, 1 sends all three states again. Blending itself is switched by
  // SetAlphaState.
  if (mode < 1 || mode > 4) return;
  // From a mode outside the table (or states someone else wrote) the device's states are not
  // known: all three are written.
  const BlendChange change = BlendChangeFor(from >= 0 && from <= 4 ? from : 0, mode);
  if (change.op) SetState(D3DRS_BLENDOP, change.op);
  if (change.src) SetState(D3DRS_SRCBLEND, change.src);
  if (change.dest) SetState(D3DRS_DESTBLEND, change.dest);
}

void CRenderer::SetTextureFilter(int32_t mode) {
  if (mode == cache.textureFilter) return;
  cache.textureFilter = mode;
  DWORD filter;
  switch (mode) {
    case 1: filter = D3DTEXF_POINT; break;
    case 2: filter = D3DTEXF_LINEAR; break;
    case 3: filter = D3DTEXF_GAUSSIANQUAD; break;
    // An unknown mode is recorded but leaves the sampler as it was.
    default: return;
  }
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
}

void CRenderer::SetAlphaState(bool blendEnable, bool testEnable) {
  if (uint8_t(blendEnable) != cache.alphaBlendEnable) {
    cache.alphaBlendEnable = blendEnable;
    SetState(D3DRS_ALPHABLENDENABLE, blendEnable);
  }
  if (uint8_t(testEnable) != cache.alphaTestEnable) {
    cache.alphaTestEnable = testEnable;
    SetState(D3DRS_ALPHATESTENABLE, testEnable);
  }
  // Sent on every call, since the cache does not track this stage state.
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
}

// Sent without comparing; the cache is filled so that OnResetDevice can repeat the values.
void CRenderer::SetZState(bool enable, bool write) {
  SetState(D3DRS_ZENABLE, enable);
  SetState(D3DRS_ZWRITEENABLE, write);
  cache.zEnable = enable;
  cache.zWrite = write;
}

// Type 1 switches the stencil, 2 writes the value, 3 tests against it and 4 clears to it. Types 2
// and 3 do not enable the stencil, so type 1 has to be sent as well. Depth test and depth writing
// go off for any type and stay off until SetZState.
void CRenderer::SetStencilState(int32_t type, uint8_t value) {
  SetState(D3DRS_ZENABLE, 0);
  SetState(D3DRS_ZWRITEENABLE, 0);
  cache.zEnable = cache.zWrite = 0;
  switch (type) {
    case 1: SetState(D3DRS_STENCILENABLE, value != 0); break;
    case 2:
      SetState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
      SetState(D3DRS_STENCILREF, value);
      SetState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
      break;
    case 3:
      // Passes where the reference is greater than the stored value: after a clear to 0 and a mask
      // written with 1, testing with 1 draws outside the mask and skips the inside.
      SetState(D3DRS_STENCILFUNC, D3DCMP_GREATER);
      SetState(D3DRS_STENCILREF, value);
      SetState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
      break;
    case 4: device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, value); break;
    default: break;
  }
  cache.stencilType = type;
  cache.stencilValue = value;
}

void CRenderer::SetCullMode(int32_t mode) {
  if (mode == cache.cullMode) return;
  cache.cullMode = mode;
  SetState(D3DRS_CULLMODE, DWORD(mode));
}

void CRenderer::SetZFunc(int32_t func) {
  if (func == cache.zFunc) return;
  cache.zFunc = func;
  SetState(D3DRS_ZFUNC, DWORD(func));
}

void CRenderer::SetAlphaFunc(int32_t func) {
  if (func == cache.alphaFunc) return;
  cache.alphaFunc = func;
  SetState(D3DRS_ALPHAFUNC, DWORD(func));
}

void CRenderer::SetAlphaRef(int32_t ref) {
  if (ref == cache.alphaRef) return;
  cache.alphaRef = ref;
  SetState(D3DRS_ALPHAREF, DWORD(ref));
}

// Returns the null handle for a missing device, a size below 1 or a failed creation. The texture
// is in the default pool, so its owner must release it before a device reset, as RenderTarget
// does.
Handle CRenderer::CreateRenderTarget(int32_t width, int32_t height, D3DFORMAT format) {
  if (!device || width < 1 || height < 1) return {};
  // 640×480 becomes 640×640 here, so texture coordinates must come from the texture's real size,
  // not the requested one.
  if (graphics_.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) width = height = std::max(width, height);
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(D3DXCreateTexture(device, UINT(width), UINT(height), 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT,
                               &texture)))
    return {};
  return textures_.RegisterTexture(texture);
}

void CRenderer::SetRenderTarget(Handle handle) { SetMultiRenderTarget(0, handle); }

void CRenderer::SetMultiRenderTarget(uint32_t index, Handle handle) {
  if (!device) return;
  if (handle.IsNull()) {
    // Target 0 cannot be unbound in Direct3D 9, so null selects the default surface there; on the
    // other indices it switches the target off.
    device->SetRenderTarget(index, index > 0 ? nullptr : defaultRenderTarget);
    return;
  }
  // A handle that no longer names a texture leaves the target as it is.
  IDirect3DTexture9* texture = textures_.GetTexture(handle);
  IDirect3DSurface9* surface = nullptr;
  if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface))) return;
  device->SetRenderTarget(index, surface);
  // The device holds its own reference while the surface is bound; this gives back the one from
  // GetSurfaceLevel.
  surface->Release();
}

// Null brings back the depth surface saved at the start or after the last reset; a handle without
// a texture changes nothing.
void CRenderer::SetDepthStencil(Handle handle) {
  if (handle.IsNull()) {
    device->SetDepthStencilSurface(defaultDepthSurface);
    return;
  }
  IDirect3DTexture9* texture = textures_.GetTexture(handle);
  IDirect3DSurface9* surface = nullptr;
  if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface))) return;
  device->SetDepthStencilSurface(surface);
  surface->Release();
}

HRESULT CRenderer::DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* vertices,
                                 uint32_t stride, uint32_t fvf, Handle texture) {
  IDirect3DBaseTexture9* base = textures_.GetBaseTexture(texture);
  // With no call to the device since this one's last draw (sprites drawn one after another),
  // stage 0's texture and the vertex format are still the ones that draw set.
  const bool untouched = drawnSerial_ != 0 && platform::GfxCallSerial(device) == drawnSerial_;
  // Once any other call has reached the device, both are sent again even if equal, since that call
  // may have replaced them.
  if (!untouched || base != drawnTexture_) device->SetTexture(0, base);
  if (!untouched || fvf != drawnFvf_) device->SetFVF(fvf);
  // DrawPrimitiveUP leaves stream 0 unset, so a later draw from buffers has to bind its stream
  // again.
  const HRESULT result = device->DrawPrimitiveUP(type, primitiveCount, vertices, stride);
  drawnTexture_ = base;
  drawnFvf_ = fvf;
  // Read after the draw, so that this method's own calls do not count as foreign ones next time.
  drawnSerial_ = platform::GfxCallSerial(device);
  return result;
}

void CRenderer::DrawLine(D3DCOLOR colour, float x0, float y0, float x1, float y1) {
  ScreenVertex line[2] = {{x0 - 0.5f, y0 - 0.5f, 0.0f, 1.0f, colour}, {x1 - 0.5f, y1 - 0.5f, 0.0f, 1.0f, colour}};
  DrawPrimitive(D3DPT_LINELIST, 1, line, sizeof(ScreenVertex), kScreenFvf, {});
}

void CRenderer::DrawLines(const D3DCOLOR* colours, const float* xs, const float* ys, uint32_t lineCount) {
  if (lineCount == 0) return;
  std::vector<ScreenVertex> vertices(size_t(lineCount) * 2);
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = {xs[i] - 0.5f, ys[i] - 0.5f, 0.0f, 1.0f, colours[i]};
  DrawPrimitive(D3DPT_LINELIST, lineCount, vertices.data(), sizeof(ScreenVertex), kScreenFvf, {});
}

void CRenderer::DrawRect(D3DCOLOR colour, float left, float top, float right, float bottom, bool filled) {
  // The outline is four separate draws at depth 0, while the filled form is one strip at depth
  // 0.5.
  if (!filled) {
    DrawLine(colour, left, top, left, bottom);
    DrawLine(colour, right, top, right, bottom);
    DrawLine(colour, left, top, right, top);
    DrawLine(colour, left, bottom, right, bottom);
    return;
  }
  const float l = left - 0.5f, t = top - 0.5f, r = right - 0.5f, b = bottom - 0.5f;
  ScreenVertex quad[4] = {{l, t, 0.5f, 1.0f, colour},
                          {r, t, 0.5f, 1.0f, colour},
                          {l, b, 0.5f, 1.0f, colour},
                          {r, b, 0.5f, 1.0f, colour}};
  DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex), kScreenFvf, {});
}

// Can be called again: an existing effect and existing declarations are kept, and the pixel
// shaders are fetched anew. The result tells only whether there is an effect; the declarations are
// made even without one.
bool CRenderer::CreateBaseEffect() {
  if (!device) return false;
  if (!baseEffect.effect) {
    if (SUCCEEDED(D3DXCreateEffect(device, GetBaseEffectDesc(), 0, effectPool, &baseEffect.effect)) &&
        baseEffect.effect) {
      // Only on creation, so a repeated call does not register the effect twice.
      RegisterRestore(&baseEffect, nullptr, nullptr, graphics_);
    } else {
      baseEffect.effect = nullptr;
    }
  }
  baseEffect.pixelShaders.resize(base_effect::kPixelShaderCount, nullptr);
  baseEffect.declarations.resize(base_effect::kPassCount, nullptr);
  baseEffect.fvfCodes.resize(base_effect::kPassCount, 0);
  if (baseEffect.effect) {
    for (int i = 0; i < base_effect::kPixelShaderCount; ++i) {
      // GetPixelShader returns a new reference, so the one from an earlier call is released first.
      SafeRelease(baseEffect.pixelShaders[size_t(i)]);
      if (FAILED(baseEffect.effect->GetPixelShader(base_effect::kPixelShaderNames[i], &baseEffect.pixelShaders[size_t(i)])))
        baseEffect.pixelShaders[size_t(i)] = nullptr;
    }
  }
  for (int i = 0; i < base_effect::kPassCount; ++i) {
    IDirect3DVertexDeclaration9*& declaration = baseEffect.declarations[size_t(i)];
    if (!declaration && FAILED(device->CreateVertexDeclaration(base_effect::Declaration(i).data(), &declaration)))
      declaration = nullptr;
    baseEffect.fvfCodes[size_t(i)] = base_effect::FvfCode(i);
  }
  return baseEffect.effect != nullptr;
}

void CRenderer::ReleaseBaseEffect() {
  for (auto*& shader : baseEffect.pixelShaders) SafeRelease(shader);
  for (auto*& declaration : baseEffect.declarations) SafeRelease(declaration);
  // The empty list makes BeginEffectPass reject every pass from here on.
  baseEffect.declarations.clear();
  if (baseEffect.effect) {
    // Before the release, so that a device reset cannot reach an effect that is gone.
    UnregisterRestore(&baseEffect, graphics_);
    SafeRelease(baseEffect.effect);
  }
}

void CRenderer::SetScreenSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return;
  // Scaling (2/w, -2/h, 1/4096) then translation (-1, 1, 0.5): pixels to clip space.
  D3DXMATRIX scaling, translation;
  // For 640×480, pixel (0, 0) maps to (-1, 1), (320, 240) to the centre and (640, 480) to (1, -1);
  // y is negated because screen rows grow downward. Depths from -2048 to 2048 map to 0 to 1.
  D3DXMatrixScaling(&scaling, 2.0f / float(width), -2.0f / float(height), 1.0f / 4096.0f);
  D3DXMatrixTranslation(&translation, -1.0f, 1.0f, 0.5f);
  D3DXMatrixMultiply(&viewProjection, &scaling, &translation);
  if (baseEffect.effect) baseEffect.effect->SetMatrix("mVP", &viewProjection);
}

void CRenderer::BeginEffectPass(int32_t pass) {
  if (pass < 0 || size_t(pass) >= baseEffect.declarations.size()) return;
  device->SetVertexDeclaration(baseEffect.declarations[size_t(pass)]);
  if (!baseEffect.effect) return;
  UINT passes = 0;
  // Flags of 0 make the effect save the device state and restore it at End; the caller has to
  // close the pass with EndPass and End.
  baseEffect.effect->Begin(&passes, 0);
  baseEffect.effect->BeginPass(UINT(pass));
}

// A given buffer is bound as it is; otherwise the data is copied into the stream's own dynamic
// buffer. On unusable input or a failed call it returns without binding, so the previous source
// stays set.
void CRenderer::SetVertexData(const void* data, uint32_t stride, uint32_t count, IDirect3DVertexBuffer9* buffer,
                              uint32_t stream) {
  if (buffer) {
    device->SetStreamSource(stream, buffer, 0, stride);
    return;
  }
  if (stream >= kDynamicStreams || !data || stride == 0 || count == 0) return;
  const uint64_t bytes = uint64_t(stride) * count;
  if (bytes > UINT32_MAX) return;
  IDirect3DVertexBuffer9*& dynamic = dynamicVertexBuffers[stream];
  // The buffer grows but never shrinks, from at least 64 KB: 1000 vertices of 28 bytes get 65536
  // bytes, and 3000 then force a new one of 84000.
  if (!dynamic || dynamicVertexBytes[stream] < bytes) {
    SafeRelease(dynamic);
    uint32_t size = std::max<uint32_t>(uint32_t(bytes), 64 * 1024);
    if (FAILED(device->CreateVertexBuffer(size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dynamic,
                                          nullptr))) {
      dynamic = nullptr;
      dynamicVertexBytes[stream] = 0;
      return;
    }
    dynamicVertexBytes[stream] = size;
  }
  void* target = nullptr;
  // Discarding hands out fresh memory, so draws still queued keep reading the old contents and the
  // lock need not wait for them.
  if (FAILED(dynamic->Lock(0, uint32_t(bytes), &target, D3DLOCK_DISCARD))) return;
  std::memcpy(target, data, size_t(bytes));
  dynamic->Unlock();
  device->SetStreamSource(stream, dynamic, 0, stride);
}

void CRenderer::SetIndexData(uint32_t count, const uint16_t* indices) {
  // The upper limit keeps count * 2 within 32 bits. Indices are 16-bit, so one call can address
  // vertices 0 to 65535.
  if (!indices || count == 0 || count > UINT32_MAX / 2) return;
  const uint32_t bytes = count * 2;
  if (!dynamicIndexBuffer || dynamicIndexBytes < bytes) {
    SafeRelease(dynamicIndexBuffer);
    uint32_t size = std::max<uint32_t>(bytes, 64 * 1024);
    if (FAILED(device->CreateIndexBuffer(size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                         &dynamicIndexBuffer, nullptr))) {
      dynamicIndexBuffer = nullptr;
      dynamicIndexBytes = 0;
      return;
    }
    dynamicIndexBytes = size;
  }
  void* target = nullptr;
  if (FAILED(dynamicIndexBuffer->Lock(0, bytes, &target, D3DLOCK_DISCARD))) return;
  std::memcpy(target, indices, bytes);
  dynamicIndexBuffer->Unlock();
  device->SetIndices(dynamicIndexBuffer);
}

// The calling thread must already hold the device lock, which is given up here after the device's
// EndScene.
void CRenderer::EndScene() {
  // The device lock is left even when the device runs out of memory queueing the end.
  struct Leave {
    QZ::CCriticalSection& lock;
    ~Leave() { lock.Leave(); }
  } leave{graphics_.deviceLock};
  // The effect keeps a reference to a texture set on it; clearing the parameter lets the last one
  // go.
  if (baseEffect.effect) baseEffect.effect->SetTexture("texDiffuse0", nullptr);
  device->EndScene();
}

bool CRenderer::Present() {
  // Does not wait for a thread that is drawing: when the lock is taken it returns false, and the
  // caller can try again.
  if (!frameReady.load() || !graphics_.deviceLock.TryEnter()) return false;
  bool presented = false;
  if (graphics_.swapChain) {
    HRESULT hr;
    RECT source{}, dest{};
    if (graphics_.GetPresentRects(source, dest)) {
      hr = graphics_.swapChain->Present(&source, &dest, nullptr, nullptr, D3DPRESENT_DONOTWAIT);
    } else {
      hr = graphics_.swapChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT);
    }
    // With DONOTWAIT a busy device fails the call at once. frameReady then stays set, so a later
    // call presents the same frame.
    if (SUCCEEDED(hr)) {
      frameReady = false;
      presented = true;
    }
  }
  graphics_.deviceLock.Leave();
  return presented;
}
