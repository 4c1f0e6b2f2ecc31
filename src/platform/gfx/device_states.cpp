// Device state: the Direct3D defaults and the render, sampler, texture-stage and viewport setters.
#include "platform/gfx/device.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/device_internal.h"
#include "platform/gfx/formats.h"
#include "platform/gfx/shader_tokens.h"

namespace platform::gfx {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// State defaults

void DeviceState::SetDefaults(bool autoDepth) {
  // Zeroing the whole table first means that a state not named below starts at 0. Alpha blending,
  // the alpha test, the stencil test and the scissor test are therefore off by default. The GL
  // executor runs this same method on its own copy of the state.
  std::fill(&rs[0], &rs[0] + kRenderStateCount, 0u);
  // Float-valued states are kept as the raw bits of the float in a DWORD, so 1.0f is stored as
  // 0x3F800000. A reader has to copy the bits back, as AsFloat in the GL backend does; a numeric
  // cast would give a huge number instead of 1.
  auto f2d = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  // Depth testing starts enabled only if the device makes its own depth surface.
  rs[D3DRS_ZENABLE] = autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = 1;
  rs[D3DRS_LASTPIXEL] = 1;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGSTART] = f2d(0.0f);
  rs[D3DRS_FOGEND] = f2d(1.0f);
  rs[D3DRS_FOGDENSITY] = f2d(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_CLIPPING] = 1;
  rs[D3DRS_LIGHTING] = 1;
  rs[D3DRS_COLORVERTEX] = 1;
  rs[D3DRS_LOCALVIEWER] = 1;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = 1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = 2;
  rs[D3DRS_POINTSIZE] = f2d(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = f2d(1.0f);
  rs[D3DRS_POINTSIZE_MAX] = f2d(64.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  // One bit for each of the four colour channels. ApplyRaster tests them as 1, 2, 4 and 8 for red,
  // green, blue and alpha, so 0xF writes them all.
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  // A mip filter of NONE makes the GL side pick a minification filter without mipmaps, so by
  // default a texture is sampled from its base level alone.
  for (auto& s : samp) {
    std::fill(s, s + kSamplerStateCount, 0u);
    s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    s[D3DSAMP_MAXANISOTROPY] = 1;
  }
  // Stage 0 multiplies the texture with the current colour and the later stages are disabled.
  // SelectProgram stops at the first disabled colour operation, so the default setup describes a
  // single active stage.
  for (uint32_t i = 0; i < kMaxTextureStages; ++i) {
    DWORD* t = tss[i];
    std::fill(t, t + kTextureStageStateCount, 0u);
    t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    // Each stage starts with the coordinate set of its own number, which is why this default
    // depends on i and can't be part of the fill above.
    t[D3DTSS_TEXCOORDINDEX] = i;
  }
}

// ---------------------------------------------------------------------------------------------
// Device state setters

void CDevice::ResetStateToDefaults() {
  // The tables must be refilled before the loops below, which send whatever state_ holds at that
  // moment.
  state_.SetDefaults(params_.EnableAutoDepthStencil != 0);
  // Each binding is cleared twice: in the device's own slot, and by a command in the executor,
  // which keeps raw pointers to the bound objects. Leaving out either half would let the two sides
  // disagree about what is bound.
  for (uint32_t i = 0; i < kMaxSamplers; ++i) {
    SetBinding(textures_[i], nullptr);
    Emit(Op::SetTexture, CmdPtr{i, nullptr});
  }
  for (uint32_t i = 0; i < kMaxStreams; ++i) {
    SetBinding(streams_[i].buffer, nullptr);
    streams_[i].offset = streams_[i].stride = 0;
    Emit(Op::SetStream, CmdStream{i, nullptr, 0, 0});
  }
  SetBinding(indices_, nullptr);
  SetBinding(declaration_, nullptr);
  SetBinding(vertexShader_, nullptr);
  SetBinding(pixelShader_, nullptr);
  fvf_ = 0;
  Emit(Op::SetIndices, CmdPtr{0, nullptr});
  Emit(Op::SetDeclaration, CmdPtr{0, nullptr});
  Emit(Op::SetVertexShader, CmdPtr{0, nullptr});
  Emit(Op::SetPixelShader, CmdPtr{0, nullptr});
  // Every state goes to the executor so that its copy matches.
  for (uint32_t s = 0; s < kRenderStateCount; ++s) Emit(Op::SetRenderState, CmdState{s, state_.rs[s], 0});
  // The fields of CmdState change meaning with the operation. A render state is sent as {state,
  // value, 0}, while sampler and stage states are sent as {slot, state, value}. The executor
  // unpacks them in the same way.
  for (uint32_t i = 0; i < kMaxSamplers; ++i)
    for (uint32_t t = 0; t < kSamplerStateCount; ++t) Emit(Op::SetSamplerState, CmdState{i, t, state_.samp[i][t]});
  for (uint32_t i = 0; i < kMaxTextureStages; ++i)
    for (uint32_t t = 0; t < kTextureStageStateCount; ++t)
      Emit(Op::SetTextureStageState, CmdState{i, t, state_.tss[i][t]});
  // Render target 0 is the back buffer, target 1 none, depth the automatic surface.
  SetSurfaceBinding(renderTargets_[1], nullptr);
  Emit(Op::SetRenderTarget, CmdPtr{1, nullptr});
  SetSurfaceBinding(renderTargets_[0], backBuffer_);
  Emit(Op::SetRenderTarget, CmdPtr{0, backBuffer_});
  SetSurfaceBinding(depthStencil_, autoDepth_);
  Emit(Op::SetDepthStencil, CmdPtr{0, autoDepth_});
  ApplyRenderTargetViewport(backBuffer_);
  // The scissor rectangle goes back to the full back buffer. The render state table above leaves
  // the scissor test itself off.
  scissor_ = FullRect(params_.BackBufferWidth, params_.BackBufferHeight);
  Emit(Op::SetScissor, CmdScissor{scissor_});
}
// The setters share one pattern: lock, record the call, check the arguments, store the value, then
// send the command. The lock covers both the store and the command, so the executor receives
// changes in the order in which state_ took them.
HRESULT CDevice::SetRenderState(D3DRENDERSTATETYPE s, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetRenderState", double(s), double(value));
  // The cast to unsigned also turns a negative enum value into a large one, so this one comparison
  // guards both ends of the table. The call has been recorded by now, so refused calls show up in
  // the recording too.
  if (uint32_t(s) >= kRenderStateCount) return D3DERR_INVALIDCALL;
  state_.rs[s] = value;
  Emit(Op::SetRenderState, CmdState{uint32_t(s), value, 0});
  return D3D_OK;
}

// Answers from the device's own copy, so a read neither waits for the render thread nor depends on
// how far the queue has got.
HRESULT CDevice::GetRenderState(D3DRENDERSTATETYPE s, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!value || uint32_t(s) >= kRenderStateCount) return D3DERR_INVALIDCALL;
  *value = state_.rs[s];
  return D3D_OK;
}

HRESULT CDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetSamplerState", double(sampler), double(t), double(value));
  // Both indices are checked before the store, because the executor indexes its own copy with them
  // and makes no check of its own.
  if (sampler >= kMaxSamplers || uint32_t(t) >= kSamplerStateCount) return D3DERR_INVALIDCALL;
  state_.samp[sampler][t] = value;
  Emit(Op::SetSamplerState, CmdState{sampler, uint32_t(t), value});
  return D3D_OK;
}

HRESULT CDevice::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!value || sampler >= kMaxSamplers || uint32_t(t) >= kSamplerStateCount) return D3DERR_INVALIDCALL;
  *value = state_.samp[sampler][t];
  return D3D_OK;
}

HRESULT CDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetTextureStageState", double(stage), double(t), double(value));
  // Stages have their own limit, kMaxTextureStages, unlike SetTexture below, whose stage argument
  // runs up to kMaxSamplers.
  if (stage >= kMaxTextureStages || uint32_t(t) >= kTextureStageStateCount) return D3DERR_INVALIDCALL;
  state_.tss[stage][t] = value;
  Emit(Op::SetTextureStageState, CmdState{stage, uint32_t(t), value});
  return D3D_OK;
}

HRESULT CDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!value || stage >= kMaxTextureStages || uint32_t(t) >= kTextureStageStateCount) return D3DERR_INVALIDCALL;
  *value = state_.tss[stage][t];
  return D3D_OK;
}

HRESULT CDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Every base texture is one of this device's textures: its id is read without a cast.
  CTextureBase* t = AsTextureBase(texture);
  // An unbound texture is recorded as id 0.
  KN_REC("SetTexture", double(stage), double(t ? t->id : 0));
  if (stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
  // System-memory textures can't be bound for drawing. The test comes before SetBinding, so the
  // old binding survives a refused call.
  if (t && t->pool == D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  SetBinding(textures_[stage], t);
  Emit(Op::SetTexture, CmdPtr{stage, t});
  return D3D_OK;
}

HRESULT CDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!texture || stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
  auto* t = static_cast<CTextureBase*>(textures_[stage]);
  // The caller receives a reference of its own and has to release it. An empty slot gives a null
  // pointer and still returns D3D_OK.
  if (t) t->Ref();
  *texture = AsInterface(t);
  return D3D_OK;
}

HRESULT CDevice::SetViewport(const D3DVIEWPORT9* vp) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The null test has to come before the recording line here, because that line reads the fields
  // of the structure.
  if (!vp) return D3DERR_INVALIDCALL;
  KN_REC("SetViewport", double(vp->X), double(vp->Y), double(vp->Width), double(vp->Height), F(vp->MinZ),
         F(vp->MaxZ));
  // An empty viewport is refused after it was recorded, and the previous viewport stays in force.
  if (vp->Width == 0 || vp->Height == 0) return D3DERR_INVALIDCALL;
  viewport_ = *vp;
  Emit(Op::SetViewport, CmdViewport{viewport_});
  return D3D_OK;
}

HRESULT CDevice::GetViewport(D3DVIEWPORT9* vp) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = viewport_;
  return D3D_OK;
}

HRESULT CDevice::SetScissorRect(const RECT* rect) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!rect) return D3DERR_INVALIDCALL;
  KN_REC("SetScissorRect", double(rect->left), double(rect->top), double(rect->right), double(rect->bottom));
  // The rectangle is stored unchecked, even if empty or inverted. ApplyRaster limits a negative
  // width or height to 0 when it hands the rectangle to GL.
  scissor_ = *rect;
  Emit(Op::SetScissor, CmdScissor{scissor_});
  return D3D_OK;
}

}  // namespace platform::gfx
