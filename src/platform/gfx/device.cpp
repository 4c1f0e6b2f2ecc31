#include "platform/gfx/device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

#include "platform/gfx/formats.h"
#include "platform/gfx/shader_tokens.h"

namespace platform::gfx {

namespace {
std::atomic<uint32_t> g_nextId{1};

bool ValidRect(const RECT& r, uint32_t w, uint32_t h) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && uint32_t(r.right) <= w &&
         uint32_t(r.bottom) <= h;
}
RECT FullRect(uint32_t w, uint32_t h) { return RECT{0, 0, int32_t(w), int32_t(h)}; }

double Id(IUnknown* p) { return double(GfxObjectId(p)); }
double F(float f) { return double(f); }
}  // namespace

int AttributeLocation(uint8_t usage, uint8_t index) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? 0 : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? 1 : -1;
    case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? 2 : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? 3 : -1;
    case D3DDECLUSAGE_COLOR: return index < 2 ? 4 + index : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? 6 + index : -1;
    case D3DDECLUSAGE_TANGENT: return index == 0 ? 14 : -1;
    case D3DDECLUSAGE_BINORMAL: return index == 0 ? 15 : -1;
    default: return -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Resources

CResource::CResource(CDevice* d, D3DRESOURCETYPE t, D3DPOOL p, DWORD u, D3DFORMAT f)
    : device(d), type(t), pool(p), usage(u), format(f), id(g_nextId.fetch_add(1)) {}

ULONG CResource::Ref() { return refs.fetch_add(1) + 1; }

ULONG CResource::Unref() {
  CDevice* d = device;
  uint32_t left;
  {
    std::lock_guard<std::recursive_mutex> lock(d->Mutex());
    left = refs.load();
    if (left == 0) return 0;  // over-release: ignored rather than destroying twice
    refs.store(--left);
    if (left == 0 && binds == 0) d->Destroy(this);
  }
  // The last object of a device the caller already released takes the device with it.
  if (left == 0 && d->ReadyToDelete()) delete d;
  return left;
}

void CResource::Bind() { ++binds; }

HRESULT CResource::HandOutDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  device->AddRefDevice();
  *out = device;
  return D3D_OK;
}

void CResource::Unbind() {
  if (binds > 0 && --binds == 0 && refs.load() == 0) device->Destroy(this);
}

CTextureBase::CTextureBase(CDevice* d, D3DRESOURCETYPE t, D3DPOOL p, DWORD u, D3DFORMAT f, uint32_t w, uint32_t h,
                           uint32_t levels, uint32_t faceCount)
    : CResource(d, t, p, u, f), width(w), height(h), levelCount(levels), faces(faceCount) {
  levels_.resize(size_t(levels) * faces);
  surfaces_.resize(levels_.size());
  for (uint32_t face = 0; face < faces; ++face) {
    uint32_t lw = w, lh = h;
    for (uint32_t l = 0; l < levels; ++l) {
      Level& level = At(face, l);
      level.width = lw, level.height = lh, level.pitch = RowPitch(f, lw);
      if (p != D3DPOOL_DEFAULT || (u & D3DUSAGE_DYNAMIC)) level.data.assign(LevelSize(f, lw, lh), 0);
      lw = std::max(1u, lw / 2), lh = std::max(1u, lh / 2);
    }
  }
}

CTextureBase::~CTextureBase() = default;

bool CTextureBase::Lockable() const {
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return false;
  return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
}

CSurface* CTextureBase::SurfaceOf(uint32_t face, uint32_t level) {
  auto& s = surfaces_[face * levelCount + level];
  if (!s) s = std::make_unique<CSurface>(this, face, level);
  return s.get();
}

HRESULT CTextureBase::LockLevel(uint32_t face, uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect,
                                DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (!locked || level >= levelCount || face >= faces || !Lockable()) return D3DERR_INVALIDCALL;
  Level& l = At(face, level);
  if (l.locked) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : FullRect(l.width, l.height);
  if (!ValidRect(r, l.width, l.height)) return D3DERR_INVALIDCALL;
  FormatInfo fi = GetFormatInfo(format);
  if (fi.compressed && ((r.left | r.top) & 3)) return D3DERR_INVALIDCALL;
  if (l.data.empty()) l.data.assign(LevelSize(format, l.width, l.height), 0);
  l.locked = true;
  l.readOnly = (flags & D3DLOCK_READONLY) != 0;
  l.lockRect = r;
  uint32_t rowOffset = fi.compressed ? uint32_t(r.top) / 4 : uint32_t(r.top);
  uint32_t colOffset = fi.compressed ? uint32_t(r.left) / 4 * fi.bytesPerPixel : uint32_t(r.left) * fi.bytesPerPixel;
  locked->Pitch = int32_t(l.pitch);
  locked->pBits = l.data.data() + size_t(rowOffset) * l.pitch + colOffset;
  return D3D_OK;
}

HRESULT CTextureBase::UnlockLevel(uint32_t face, uint32_t level) {
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (level >= levelCount || face >= faces) return D3DERR_INVALIDCALL;
  Level& l = At(face, level);
  if (!l.locked) return D3DERR_INVALIDCALL;
  l.locked = false;
  if (!l.readOnly) device->OnUpload(this, face, level, l.lockRect);
  return D3D_OK;
}

CTextureBase* AsTextureBase(IDirect3DBaseTexture9* t) {
  if (!t) return nullptr;
  if (t->GetType() == D3DRTYPE_CUBETEXTURE) return static_cast<CCubeTexture*>(static_cast<IDirect3DCubeTexture9*>(t));
  return static_cast<CTexture*>(static_cast<IDirect3DTexture9*>(t));
}

IDirect3DBaseTexture9* AsInterface(CTextureBase* t) {
  if (!t) return nullptr;
  if (t->type == D3DRTYPE_CUBETEXTURE) return static_cast<IDirect3DCubeTexture9*>(static_cast<CCubeTexture*>(t));
  return static_cast<IDirect3DTexture9*>(static_cast<CTexture*>(t));
}

static HRESULT LevelDesc(CTextureBase* t, UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= t->levelCount) return D3DERR_INVALIDCALL;
  Level& l = t->At(0, level);
  *desc = D3DSURFACE_DESC{t->format, D3DRTYPE_SURFACE, t->usage, t->pool, D3DMULTISAMPLE_NONE, 0, l.width, l.height};
  return D3D_OK;
}

HRESULT CTexture::GetDevice(IDirect3DDevice9** d) { return HandOutDevice(d); }
HRESULT CTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) { return LevelDesc(this, level, desc); }
HRESULT CTexture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (!surface || level >= levelCount) return D3DERR_INVALIDCALL;
  CSurface* s = SurfaceOf(0, level);
  s->AddRef();
  *surface = s;
  return D3D_OK;
}

HRESULT CCubeTexture::GetDevice(IDirect3DDevice9** d) { return HandOutDevice(d); }
HRESULT CCubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) { return LevelDesc(this, level, desc); }
HRESULT CCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (!surface || level >= levelCount || uint32_t(face) >= 6) return D3DERR_INVALIDCALL;
  CSurface* s = SurfaceOf(face, level);
  s->AddRef();
  *surface = s;
  return D3D_OK;
}

CSurface::CSurface(CDevice* d, D3DPOOL p, DWORD u, D3DFORMAT f, uint32_t w, uint32_t h, bool canLock)
    : CResource(d, D3DRTYPE_SURFACE, p, u, f), width(w), height(h), lockable(canLock) {
  own.width = w, own.height = h, own.pitch = RowPitch(f, w);
  if (p != D3DPOOL_DEFAULT) own.data.assign(LevelSize(f, w, h), 0);
}

CSurface::CSurface(CTextureBase* c, uint32_t f, uint32_t l)
    : CResource(c->device, D3DRTYPE_SURFACE, c->pool, c->usage, c->format), container(c), face(f), level(l) {
  width = c->At(f, l).width;
  height = c->At(f, l).height;
  lockable = c->Lockable();
}

ULONG CSurface::AddRef() { return container ? container->Ref() : Ref(); }
ULONG CSurface::Release() { return container ? container->Unref() : Unref(); }
HRESULT CSurface::GetDevice(IDirect3DDevice9** d) { return HandOutDevice(d); }
HRESULT CSurface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  return D3D_OK;
}
HRESULT CSurface::GetContainer(IDirect3DBaseTexture9** result) {
  if (!result) return D3DERR_INVALIDCALL;
  if (!container) return E_FAIL;
  container->Ref();
  *result = AsInterface(container);
  return D3D_OK;
}

HRESULT CSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (container) return container->LockLevel(face, level, locked, rect, flags);
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (!locked || own.locked) return D3DERR_INVALIDCALL;
  bool gpu = pool == D3DPOOL_DEFAULT;
  if (gpu && !lockable) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : FullRect(width, height);
  if (!ValidRect(r, width, height)) return D3DERR_INVALIDCALL;
  if (own.data.empty()) own.data.assign(LevelSize(format, width, height), 0);
  if (gpu) {  // a lockable render target or back buffer: its pixels come from the GPU
    HRESULT hr = device->ReadBack(this, FullRect(width, height), format, own.data.data(), int32_t(own.pitch));
    if (FAILED(hr)) return hr;
  }
  FormatInfo fi = GetFormatInfo(format);
  own.locked = true;
  own.readOnly = (flags & D3DLOCK_READONLY) != 0;
  own.lockRect = r;
  uint32_t row = fi.compressed ? uint32_t(r.top) / 4 : uint32_t(r.top);
  uint32_t col = fi.compressed ? uint32_t(r.left) / 4 * fi.bytesPerPixel : uint32_t(r.left) * fi.bytesPerPixel;
  locked->Pitch = int32_t(own.pitch);
  locked->pBits = own.data.data() + size_t(row) * own.pitch + col;
  return D3D_OK;
}

HRESULT CSurface::UnlockRect() {
  if (container) return container->UnlockLevel(face, level);
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (!own.locked) return D3DERR_INVALIDCALL;
  own.locked = false;
  // Writes into a lockable render target are not sent back to the GPU (the engine only reads them).
  return D3D_OK;
}

CBuffer::CBuffer(CDevice* d, D3DRESOURCETYPE t, D3DPOOL p, DWORD u, D3DFORMAT f, uint32_t bytes, DWORD vertexFormat)
    : CResource(d, t, p, u, f), data(bytes, 0), size(bytes), fvf(vertexFormat) {}

HRESULT CBuffer::LockRange(UINT offset, UINT bytes, void** out, DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (!out || locked || offset > size) return D3DERR_INVALIDCALL;
  if (bytes == 0) bytes = size - offset;
  if (bytes > size - offset) return D3DERR_INVALIDCALL;
  locked = true;
  lockOffset = offset, lockSize = bytes;
  lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
  *out = data.data() + offset;
  return D3D_OK;
}

HRESULT CBuffer::UnlockRange() {
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  if (!lockReadOnly && lockSize) device->OnBufferUnlock(this, lockOffset, lockSize);
  return D3D_OK;
}

HRESULT CVertexBuffer::GetDevice(IDirect3DDevice9** d) { return HandOutDevice(d); }
HRESULT CVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = D3DVERTEXBUFFER_DESC{D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, usage, pool, size, fvf};
  return D3D_OK;
}
HRESULT CIndexBuffer::GetDevice(IDirect3DDevice9** d) { return HandOutDevice(d); }
HRESULT CIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = D3DINDEXBUFFER_DESC{format, D3DRTYPE_INDEXBUFFER, usage, pool, size};
  return D3D_OK;
}

CVertexDeclaration::CVertexDeclaration(CDevice* d, std::vector<D3DVERTEXELEMENT9> e)
    : CResource(d, kDeclarationType, D3DPOOL_MANAGED, 0, D3DFMT_UNKNOWN), elements(std::move(e)) {
  for (auto& el : elements)
    if (el.Usage == D3DDECLUSAGE_POSITIONT) positionT = true;
}

HRESULT CVertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  if (out) {
    std::copy(elements.begin(), elements.end(), out);
    out[elements.size()] = D3DDECL_END();
  }
  *count = UINT(elements.size() + 1);
  return D3D_OK;
}

CShader::CShader(CDevice* d, ShaderCode c, std::vector<DWORD> t)
    : CResource(d, kShaderType, D3DPOOL_MANAGED, 0, D3DFMT_UNKNOWN), code(std::move(c)), tokens(std::move(t)) {}

HRESULT CPixelShader::GetFunction(void* out, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  UINT bytes = UINT(tokens.size() * sizeof(DWORD));
  if (out) {
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(out, tokens.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}

ULONG CSwapChain::AddRef() { return device_->AddRef(); }
ULONG CSwapChain::Release() { return device_->Release(); }
HRESULT CSwapChain::Present(const RECT* source, const RECT* dest, void*, const void*, DWORD flags) {
  return device_->PresentEx(source, dest, flags);
}
HRESULT CSwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  return device_->GetBackBuffer(0, index, type, surface);
}
HRESULT CSwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* params) { return device_->GetPresentParams(params); }

// ---------------------------------------------------------------------------------------------
// State defaults

void DeviceState::SetDefaults(bool autoDepth) {
  std::fill(&rs[0], &rs[0] + kRenderStateCount, 0u);
  auto f2d = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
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
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  for (auto& s : samp) {
    std::fill(s, s + kSamplerStateCount, 0u);
    s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    s[D3DSAMP_MAXANISOTROPY] = 1;
  }
  for (uint32_t i = 0; i < kMaxTextureStages; ++i) {
    DWORD* t = tss[i];
    std::fill(t, t + kTextureStageStateCount, 0u);
    t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = i;
  }
}

// ---------------------------------------------------------------------------------------------
// Device

CDevice::CDevice(const D3DPRESENT_PARAMETERS& params, D3DCAPS9 caps)
    : params_(params), caps_(caps), swapChain_(this) {
  vsConstants_.assign(256 * 4, 0.0f);
  psConstants_.assign(224 * 4, 0.0f);
}

CDevice* CDevice::Create(const D3DPRESENT_PARAMETERS& in, ExecutorFactory factory, D3DCAPS9 caps,
                         std::string* error) {
  D3DPRESENT_PARAMETERS params = in;
  if (params.BackBufferWidth == 0) params.BackBufferWidth = 800;
  if (params.BackBufferHeight == 0) params.BackBufferHeight = 600;
  if (params.BackBufferFormat == D3DFMT_UNKNOWN) params.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (params.BackBufferCount == 0) params.BackBufferCount = 1;
  CDevice* device = new CDevice(params, caps);
  if (factory) {
    device->executor_ = factory(device, params, error);
    if (!device->executor_) {
      delete device;
      return nullptr;
    }
  } else {
    device->recording_ = true;
  }
  std::lock_guard<std::recursive_mutex> lock(device->mutex_);
  device->CreateImplicitSurfaces();
  device->ResetStateToDefaults();
  device->SubmitPending();
  return device;
}

CDevice::~CDevice() = default;

void CDevice::Register(CResource* r) {
  ++liveObjects_;
  if (r->pool == D3DPOOL_DEFAULT) defaultPool_.insert(r);
  Emit(Op::CreateResource, CmdPtr{0, r});
}

void CDevice::CreateImplicitSurfaces() {
  backBuffer_ = new CSurface(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, params_.BackBufferFormat,
                             params_.BackBufferWidth, params_.BackBufferHeight,
                             (params_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
  backBuffer_->refs.store(0);
  backBuffer_->binds = 1;  // held by the swap chain
  Register(backBuffer_);
  Emit(Op::ResizeBackBuffer, CmdResize{params_.BackBufferWidth, params_.BackBufferHeight, params_.BackBufferFormat,
                                       uint32_t(params_.EnableAutoDepthStencil ? 1 : 0),
                                       params_.AutoDepthStencilFormat, params_.PresentationInterval});
  Emit(Op::SetRenderTarget, CmdPtr{0xFFFFFFFFu, backBuffer_});  // marks the back buffer
  if (params_.EnableAutoDepthStencil) {
    autoDepth_ = new CSurface(this, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, params_.AutoDepthStencilFormat,
                              params_.BackBufferWidth, params_.BackBufferHeight, false);
    autoDepth_->refs.store(0);
    autoDepth_->binds = 1;
    Register(autoDepth_);
  }
}

void CDevice::SetBinding(CResource*& slot, CResource* value) {
  if (slot == value) return;
  CResource* old = slot;
  slot = value;
  if (value) value->Bind();
  if (old) old->Unbind();
}

static CResource* OwnerOf(CSurface* s) { return s ? &s->Owner() : nullptr; }

// Render-target and depth slots hold a surface; the reference goes to its owner.
void CDevice::SetSurfaceBinding(CResource*& slot, CSurface* value) {
  CResource* old = slot;
  if (old == value) return;
  slot = value;
  if (value) OwnerOf(value)->Bind();
  if (old) OwnerOf(static_cast<CSurface*>(old))->Unbind();
}

void CDevice::ResetStateToDefaults() {
  state_.SetDefaults(params_.EnableAutoDepthStencil != 0);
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
  scissor_ = FullRect(params_.BackBufferWidth, params_.BackBufferHeight);
  Emit(Op::SetScissor, CmdScissor{scissor_});
}

void CDevice::ApplyRenderTargetViewport(CSurface* rt) {
  viewport_ = D3DVIEWPORT9{0, 0, rt->width, rt->height, 0.0f, 1.0f};
  Emit(Op::SetViewport, CmdViewport{viewport_});
}

void CDevice::SubmitPending() {
  if (executor_ && !pending_.Empty()) {
    CommandBuffer out;
    out.Swap(pending_);
    executor_->Submit(std::move(out));
    pending_.Reserve(64 * 1024);
  }
}

void CDevice::Destroy(CResource* r) {
  defaultPool_.erase(r);
  if (r == backBuffer_) backBuffer_ = nullptr;
  if (r == autoDepth_) autoDepth_ = nullptr;
  --liveObjects_;
  if (executor_) {
    Emit(Op::Destroy, CmdPtr{0, r});
    MaybeSubmit();
  } else {
    delete r;
  }
}

bool CDevice::ReadyToDelete() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return released_ && liveObjects_ == 0;
}

ULONG CDevice::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG CDevice::Release() {
  bool deleteNow = false;
  ULONG left;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    left = refs_.load();
    if (left == 0) return 0;
    refs_.store(--left);
    if (left == 0) {
      // Drop everything the device holds; objects the caller still holds stay valid until released.
      for (auto& t : textures_) SetBinding(t, nullptr);
      for (auto& s : streams_) SetBinding(s.buffer, nullptr);
      SetBinding(indices_, nullptr);
      SetBinding(declaration_, nullptr);
      SetBinding(vertexShader_, nullptr);
      SetBinding(pixelShader_, nullptr);
      for (auto& rt : renderTargets_) SetSurfaceBinding(rt, nullptr);
      SetSurfaceBinding(depthStencil_, nullptr);
      for (auto& [fvf, decl] : fvfDeclarations_) decl->Unref();
      fvfDeclarations_.clear();
      if (backBuffer_) backBuffer_->Unbind();
      if (autoDepth_) autoDepth_->Unbind();
      SubmitPending();
      if (executor_) executor_->Wait();
      executor_.reset();
      released_ = true;
      deleteNow = liveObjects_ == 0;
    }
  }
  if (deleteNow) delete this;
  return left;
}

void CDevice::Record(const char* name, std::initializer_list<double> args) {
  calls_.push_back(GfxCall{name, std::vector<double>(args)});
}

#define KN_REC(name, ...) \
  if (recording_) Record(name, {__VA_ARGS__})

bool CDevice::ShouldFailCreate(const char* method) {
  auto it = failCreate_.find(method);
  if (it == failCreate_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

HRESULT CDevice::TestCooperativeLevel() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("TestCooperativeLevel");
  return coop_;
}

HRESULT CDevice::Reset(D3DPRESENT_PARAMETERS* params) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("Reset", params ? double(params->BackBufferWidth) : 0, params ? double(params->BackBufferHeight) : 0,
         params ? double(params->Windowed) : 0);
  if (!params) return D3DERR_INVALIDCALL;
  if (coop_ == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
  if (inScene_) return D3DERR_INVALIDCALL;
  // Default-pool resources that the caller still references keep the device from resetting.
  for (CResource* r : defaultPool_) {
    if (r->refs.load() > 0) {
      coop_ = D3DERR_DEVICENOTRESET;
      return D3DERR_INVALIDCALL;
    }
  }
  D3DPRESENT_PARAMETERS p = *params;
  if (p.BackBufferWidth == 0) p.BackBufferWidth = params_.BackBufferWidth;
  if (p.BackBufferHeight == 0) p.BackBufferHeight = params_.BackBufferHeight;
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  if (!p.hDeviceWindow) p.hDeviceWindow = params_.hDeviceWindow;
  *params = p;
  if (executor_) executor_->ApplyWindowMode(p);
  // Unbind everything, then replace the implicit surfaces.
  for (auto& t : textures_) SetBinding(t, nullptr);
  for (auto& s : streams_) SetBinding(s.buffer, nullptr);
  SetBinding(indices_, nullptr);
  SetBinding(declaration_, nullptr);
  SetBinding(vertexShader_, nullptr);
  SetBinding(pixelShader_, nullptr);
  for (auto& rt : renderTargets_) SetSurfaceBinding(rt, nullptr);
  SetSurfaceBinding(depthStencil_, nullptr);
  if (backBuffer_) backBuffer_->Unbind();
  if (autoDepth_) autoDepth_->Unbind();
  params_ = p;
  CreateImplicitSurfaces();
  ResetStateToDefaults();
  SubmitPending();
  coop_ = D3D_OK;
  return D3D_OK;
}

HRESULT CDevice::Present(const RECT* source, const RECT* dest, void*, const void*) {
  return PresentEx(source, dest, 0);
}

HRESULT CDevice::PresentEx(const RECT* source, const RECT* dest, DWORD flags) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  KN_REC("Present", source ? double(source->left) : -1, source ? double(source->top) : -1,
         source ? double(source->right) : -1, source ? double(source->bottom) : -1, dest ? double(dest->left) : -1,
         dest ? double(dest->top) : -1, dest ? double(dest->right) : -1, dest ? double(dest->bottom) : -1);
  if (failPresent_ > 0) {
    --failPresent_;
    return failPresentResult_;
  }
  if (coop_ != D3D_OK) return D3DERR_DEVICELOST;
  if ((source || dest) && params_.SwapEffect != D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  if (!executor_) return D3D_OK;
  CmdPresent cmd{};
  if (source) cmd.src = *source, cmd.hasSrc = 1;
  if (dest) cmd.dst = *dest, cmd.hasDst = 1;
  // At most two frames queued ahead of the screen.
  if (executor_->PresentsInFlight() >= 2) {
    if (flags & D3DPRESENT_DONOTWAIT) return D3DERR_WASSTILLDRAWING;
    SubmitPending();
    while (executor_->PresentsInFlight() >= 2) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      lock.lock();
    }
  }
  executor_->presentsInFlight.fetch_add(1);
  Emit(Op::Present, cmd);
  SubmitPending();
  return D3D_OK;
}

HRESULT CDevice::GetPresentParams(D3DPRESENT_PARAMETERS* params) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!params) return D3DERR_INVALIDCALL;
  *params = params_;
  return D3D_OK;
}

HRESULT CDevice::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("GetBackBuffer", double(swapChain), double(index));
  if (!surface || swapChain != 0 || index != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
  backBuffer_->Ref();
  *surface = backBuffer_;
  return D3D_OK;
}

HRESULT CDevice::GetSwapChain(UINT index, IDirect3DSwapChain9** result) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("GetSwapChain", double(index));
  if (!result || index != 0) return D3DERR_INVALIDCALL;
  AddRef();
  *result = &swapChain_;
  return D3D_OK;
}

HRESULT CDevice::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

UINT CDevice::GetAvailableTextureMem() { return 512u << 20; }

HRESULT CDevice::BeginScene() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("BeginScene");
  if (failBeginScene_ > 0) {
    --failBeginScene_;
    return D3DERR_INVALIDCALL;
  }
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT CDevice::EndScene() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("EndScene");
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  SubmitPending();
  return D3D_OK;
}

HRESULT CDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("Clear", double(count), double(flags), double(color), F(z), double(stencil));
  if ((count > 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && depthStencil_ && depthStencil_->format != D3DFMT_D24S8) return D3DERR_INVALIDCALL;
  if (coop_ != D3D_OK) return D3D_OK;
  CmdClear cmd{flags, color, z, stencil, count};
  Emit(Op::Clear, cmd);
  if (executor_ && count) pending_.PutBytes(rects, sizeof(D3DRECT) * count);
  MaybeSubmit();
  return D3D_OK;
}

HRESULT CDevice::SetRenderState(D3DRENDERSTATETYPE s, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetRenderState", double(s), double(value));
  if (uint32_t(s) >= kRenderStateCount) return D3DERR_INVALIDCALL;
  state_.rs[s] = value;
  Emit(Op::SetRenderState, CmdState{uint32_t(s), value, 0});
  return D3D_OK;
}

HRESULT CDevice::GetRenderState(D3DRENDERSTATETYPE s, DWORD* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!value || uint32_t(s) >= kRenderStateCount) return D3DERR_INVALIDCALL;
  *value = state_.rs[s];
  return D3D_OK;
}

HRESULT CDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t, DWORD value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetSamplerState", double(sampler), double(t), double(value));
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
  KN_REC("SetTexture", double(stage), Id(texture));
  if (stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
  CTextureBase* t = AsTextureBase(texture);
  if (t && t->pool == D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  SetBinding(textures_[stage], t);
  Emit(Op::SetTexture, CmdPtr{stage, t});
  return D3D_OK;
}

HRESULT CDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!texture || stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
  auto* t = static_cast<CTextureBase*>(textures_[stage]);
  if (t) t->Ref();
  *texture = AsInterface(t);
  return D3D_OK;
}

HRESULT CDevice::SetViewport(const D3DVIEWPORT9* vp) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!vp) return D3DERR_INVALIDCALL;
  KN_REC("SetViewport", double(vp->X), double(vp->Y), double(vp->Width), double(vp->Height), F(vp->MinZ),
         F(vp->MaxZ));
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
  scissor_ = *rect;
  Emit(Op::SetScissor, CmdScissor{scissor_});
  return D3D_OK;
}

static bool TextureFormatSupported(D3DFORMAT f) {
  FormatInfo fi = GetFormatInfo(f);
  return fi.known && f != D3DFMT_INDEX16 && f != D3DFMT_INDEX32;
}

static HRESULT CheckTextureArgs(UINT w, UINT h, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  if (w == 0 || h == 0 || w > 8192 || h > 8192) return D3DERR_INVALIDCALL;
  if (!TextureFormatSupported(format)) return D3DERR_INVALIDCALL;
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DEPTHSTENCIL) && !IsDepthFormat(format)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && (IsDepthFormat(format) || GetFormatInfo(format).compressed))
    return D3DERR_INVALIDCALL;
  if (!(usage & D3DUSAGE_DEPTHSTENCIL) && IsDepthFormat(format)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT CDevice::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DTexture9** texture, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateTexture", double(w), double(h), double(levels), double(usage), double(format), double(pool));
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (HRESULT hr = CheckTextureArgs(w, h, usage, format, pool); FAILED(hr)) return hr;
  if (ShouldFailCreate("CreateTexture")) return D3DERR_OUTOFVIDEOMEMORY;
  uint32_t full = FullMipCount(w, h);
  if (levels == 0 || levels > full) levels = (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ? 1 : full;
  auto* t = new CTexture(this, D3DRTYPE_TEXTURE, pool, usage, format, w, h, levels, 1);
  if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH) {
    ++liveObjects_;
  } else {
    Register(t);
  }
  *texture = t;
  return D3D_OK;
}

HRESULT CDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DCubeTexture9** texture, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateCubeTexture", double(edge), double(levels), double(usage), double(format), double(pool));
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (HRESULT hr = CheckTextureArgs(edge, edge, usage, format, pool); FAILED(hr)) return hr;
  if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_INVALIDCALL;
  if (ShouldFailCreate("CreateCubeTexture")) return D3DERR_OUTOFVIDEOMEMORY;
  uint32_t full = FullMipCount(edge, edge);
  if (levels == 0 || levels > full) levels = (usage & D3DUSAGE_RENDERTARGET) ? 1 : full;
  auto* t = new CCubeTexture(this, D3DRTYPE_CUBETEXTURE, pool, usage, format, edge, edge, levels, 6);
  if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH) {
    ++liveObjects_;
  } else {
    Register(t);
  }
  *texture = t;
  return D3D_OK;
}

HRESULT CDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                    IDirect3DVertexBuffer9** buffer, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateVertexBuffer", double(length), double(usage), double(fvf), double(pool));
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (length == 0 || pool > D3DPOOL_SCRATCH || pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (ShouldFailCreate("CreateVertexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* b = new CVertexBuffer(this, D3DRTYPE_VERTEXBUFFER, pool, usage, D3DFMT_UNKNOWN, length, fvf);
  Register(b);
  *buffer = b;
  return D3D_OK;
}

HRESULT CDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DIndexBuffer9** buffer, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateIndexBuffer", double(length), double(usage), double(format), double(pool));
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) || pool >= D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  if (ShouldFailCreate("CreateIndexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* b = new CIndexBuffer(this, D3DRTYPE_INDEXBUFFER, pool, usage, format, length, 0);
  Register(b);
  *buffer = b;
  return D3D_OK;
}

HRESULT CDevice::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL lockable,
                                    IDirect3DSurface9** surface, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateRenderTarget", double(w), double(h), double(format), double(lockable));
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (HRESULT hr = CheckTextureArgs(w, h, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT); FAILED(hr)) return hr;
  if (ShouldFailCreate("CreateRenderTarget")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* s = new CSurface(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, format, w, h, lockable != 0);
  Register(s);
  *surface = s;
  return D3D_OK;
}

HRESULT CDevice::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                           IDirect3DSurface9** surface, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateDepthStencilSurface", double(w), double(h), double(format));
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (HRESULT hr = CheckTextureArgs(w, h, D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT); FAILED(hr)) return hr;
  if (ShouldFailCreate("CreateDepthStencilSurface")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* s = new CSurface(this, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, format, w, h, false);
  Register(s);
  *surface = s;
  return D3D_OK;
}

HRESULT CDevice::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                             IDirect3DSurface9** surface, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateOffscreenPlainSurface", double(w), double(h), double(format), double(pool));
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (HRESULT hr = CheckTextureArgs(w, h, 0, format, pool); FAILED(hr)) return hr;
  if (ShouldFailCreate("CreateOffscreenPlainSurface")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* s = new CSurface(this, pool, 0, format, w, h, true);
  if (pool == D3DPOOL_DEFAULT) {
    Register(s);
  } else {
    ++liveObjects_;
  }
  *surface = s;
  return D3D_OK;
}

HRESULT CDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetRenderTarget", double(index), Id(surface));
  if (index >= kMaxRenderTargets) return D3DERR_INVALIDCALL;
  auto* s = static_cast<CSurface*>(surface);
  if (index == 0 && !s) return D3DERR_INVALIDCALL;
  if (s && !s->IsRenderTarget()) return D3DERR_INVALIDCALL;
  // The slot holds the surface; the reference goes to its owner (the texture of a level).
  SetSurfaceBinding(renderTargets_[index], s);
  Emit(Op::SetRenderTarget, CmdPtr{index, s});
  if (index == 0) ApplyRenderTargetViewport(s);
  return D3D_OK;
}

HRESULT CDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!surface || index >= kMaxRenderTargets) return D3DERR_INVALIDCALL;
  auto* s = static_cast<CSurface*>(renderTargets_[index]);
  *surface = s;
  if (!s) return D3DERR_NOTFOUND;
  s->AddRef();
  return D3D_OK;
}

HRESULT CDevice::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetDepthStencilSurface", Id(surface));
  auto* s = static_cast<CSurface*>(surface);
  if (s && !s->IsDepth()) return D3DERR_INVALIDCALL;
  SetSurfaceBinding(depthStencil_, s);
  Emit(Op::SetDepthStencil, CmdPtr{0, s});
  return D3D_OK;
}

HRESULT CDevice::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!surface) return D3DERR_INVALIDCALL;
  auto* s = static_cast<CSurface*>(depthStencil_);
  *surface = s;
  if (!s) return D3DERR_NOTFOUND;
  s->AddRef();
  return D3D_OK;
}

HRESULT CDevice::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                             const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("StretchRect", Id(source), Id(dest), double(filter));
  auto* src = static_cast<CSurface*>(source);
  auto* dst = static_cast<CSurface*>(dest);
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (src->pool != D3DPOOL_DEFAULT || dst->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (!dst->IsRenderTarget() || src->IsDepth() != dst->IsDepth()) return D3DERR_INVALIDCALL;
  RECT sr = sourceRect ? *sourceRect : FullRect(src->width, src->height);
  RECT dr = destRect ? *destRect : FullRect(dst->width, dst->height);
  if (!ValidRect(sr, src->width, src->height) || !ValidRect(dr, dst->width, dst->height)) return D3DERR_INVALIDCALL;
  if (coop_ != D3D_OK) return D3D_OK;
  Emit(Op::StretchRect, CmdStretch{src, sr, dst, dr, uint32_t(filter)});
  return D3D_OK;
}

HRESULT CDevice::ReadBack(CSurface* surface, const RECT& rect, D3DFORMAT format, uint8_t* out, int32_t pitch) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!executor_) return D3D_OK;  // the recording backend keeps what was last written
  if (coop_ != D3D_OK) return D3DERR_DEVICELOST;
  Emit(Op::ReadSurface, CmdRead{surface, rect, format, out, pitch});
  SubmitPending();
  executor_->Wait();
  return D3D_OK;
}

HRESULT CDevice::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("GetRenderTargetData", Id(renderTarget), Id(destSurface));
  auto* src = static_cast<CSurface*>(renderTarget);
  auto* dst = static_cast<CSurface*>(destSurface);
  if (!src || !dst || !src->IsRenderTarget() || dst->pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format)
    return D3DERR_INVALIDCALL;
  Level& out = dst->Storage();
  if (out.locked) return D3DERR_INVALIDCALL;
  if (out.data.empty()) out.data.assign(LevelSize(dst->format, dst->width, dst->height), 0);
  return ReadBack(src, FullRect(src->width, src->height), dst->format, out.data.data(), int32_t(out.pitch));
}

HRESULT CDevice::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("UpdateTexture", Id(source), Id(dest));
  CTextureBase* src = AsTextureBase(source);
  CTextureBase* dst = AsTextureBase(dest);
  if (!src || !dst || src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->type != dst->type || src->format != dst->format || src->width != dst->width ||
      src->height != dst->height || dst->levelCount > src->levelCount)
    return D3DERR_INVALIDCALL;
  for (uint32_t face = 0; face < dst->faces; ++face)
    for (uint32_t l = 0; l < dst->levelCount; ++l) {
      Level& s = src->At(face, l);
      Level& d = dst->At(face, l);
      if (!d.data.empty()) d.data = s.data;
      if (executor_) {
        CmdUpload up{dst, face, l, 0, 0, s.width, s.height, s.pitch, uint32_t(s.data.size())};
        pending_.Put(Op::Upload, up);
        pending_.PutBytes(s.data.data(), s.data.size());
      }
    }
  MaybeSubmit();
  return D3D_OK;
}

HRESULT CDevice::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                               const POINT* destPoint) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("UpdateSurface", Id(source), Id(dest));
  auto* src = static_cast<CSurface*>(source);
  auto* dst = static_cast<CSurface*>(dest);
  if (!src || !dst || src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT || src->format != dst->format)
    return D3DERR_INVALIDCALL;
  RECT sr = sourceRect ? *sourceRect : FullRect(src->width, src->height);
  POINT dp = destPoint ? *destPoint : POINT{0, 0};
  if (!ValidRect(sr, src->width, src->height)) return D3DERR_INVALIDCALL;
  RECT dr{dp.x, dp.y, dp.x + (sr.right - sr.left), dp.y + (sr.bottom - sr.top)};
  if (!ValidRect(dr, dst->width, dst->height) || GetFormatInfo(src->format).compressed) return D3DERR_INVALIDCALL;
  if (!dst->container) return D3DERR_INVALIDCALL;  // only texture levels take uploads here
  if (!executor_) return D3D_OK;
  Level& s = src->Storage();
  uint32_t bpp = GetFormatInfo(src->format).bytesPerPixel;
  uint32_t w = uint32_t(sr.right - sr.left), h = uint32_t(sr.bottom - sr.top);
  CmdUpload up{dst->container, dst->face, dst->level, uint32_t(dr.left), uint32_t(dr.top), w, h, w * bpp, w * bpp * h};
  pending_.Put(Op::Upload, up);
  std::vector<uint8_t> rows(size_t(w) * bpp * h);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(rows.data() + size_t(y) * w * bpp, s.data.data() + size_t(sr.top + y) * s.pitch + size_t(sr.left) * bpp,
                size_t(w) * bpp);
  pending_.PutBytes(rows.data(), rows.size());
  return D3D_OK;
}

void CDevice::OnUpload(CTextureBase* t, uint32_t face, uint32_t level, const RECT& r) {
  if (!executor_ || !t || t->pool == D3DPOOL_SYSTEMMEM || t->pool == D3DPOOL_SCRATCH) return;
  Level& l = t->At(face, level);
  FormatInfo fi = GetFormatInfo(t->format);
  // Upload whole rows of the rectangle (whole blocks for compressed formats).
  uint32_t top = uint32_t(r.top), bottom = uint32_t(r.bottom), left = uint32_t(r.left), right = uint32_t(r.right);
  uint32_t rowBegin = fi.compressed ? top / 4 : top;
  uint32_t rowEnd = fi.compressed ? (bottom + 3) / 4 : bottom;
  uint32_t colBytesBegin = fi.compressed ? left / 4 * fi.bytesPerPixel : left * fi.bytesPerPixel;
  uint32_t colBytesEnd = fi.compressed ? (right + 3) / 4 * fi.bytesPerPixel : right * fi.bytesPerPixel;
  colBytesEnd = std::min(colBytesEnd, l.pitch);
  uint32_t rowBytes = colBytesEnd - colBytesBegin;
  CmdUpload up{t, face, level, left, top, right - left, bottom - top, rowBytes, rowBytes * (rowEnd - rowBegin)};
  pending_.Put(Op::Upload, up);
  std::vector<uint8_t> rows(up.bytes);
  for (uint32_t y = rowBegin; y < rowEnd; ++y)
    std::memcpy(rows.data() + size_t(y - rowBegin) * rowBytes, l.data.data() + size_t(y) * l.pitch + colBytesBegin,
                rowBytes);
  pending_.PutBytes(rows.data(), rows.size());
  MaybeSubmit();
}

void CDevice::OnBufferUnlock(CBuffer* b, uint32_t offset, uint32_t size) {
  if (!executor_) return;
  pending_.Put(Op::UploadBuffer, CmdUploadBuffer{b, offset, size});
  pending_.PutBytes(b->data.data() + offset, size);
  MaybeSubmit();
}

HRESULT CDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateVertexDeclaration");
  if (!elements || !decl) return D3DERR_INVALIDCALL;
  *decl = nullptr;
  std::vector<D3DVERTEXELEMENT9> list;
  for (int i = 0; elements[i].Stream != 0xFF; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    if (i >= int(MAXD3DDECLLENGTH) || e.Stream >= kMaxStreams || DeclTypeSize(e.Type) == 0) return D3DERR_INVALIDCALL;
    for (auto& prev : list)
      if (prev.Usage == e.Usage && prev.UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
    list.push_back(e);
  }
  if (ShouldFailCreate("CreateVertexDeclaration")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* d = new CVertexDeclaration(this, std::move(list));
  ++liveObjects_;
  *decl = d;
  return D3D_OK;
}

HRESULT CDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetVertexDeclaration", Id(declaration));
  auto* d = static_cast<CVertexDeclaration*>(declaration);
  SetBinding(declaration_, d);
  fvf_ = 0;
  Emit(Op::SetDeclaration, CmdPtr{0, d});
  return D3D_OK;
}

HRESULT CDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!declaration) return D3DERR_INVALIDCALL;
  auto* d = static_cast<CVertexDeclaration*>(declaration_);
  if (d) d->Ref();
  *declaration = d;
  return D3D_OK;
}

HRESULT CDevice::SetFVF(DWORD fvf) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetFVF", double(fvf));
  if (fvf == 0) {
    fvf_ = 0;
    return D3D_OK;
  }
  CVertexDeclaration*& cached = fvfDeclarations_[fvf];
  if (!cached) {
    std::vector<D3DVERTEXELEMENT9> elements;
    uint32_t stride;
    if (!FvfToElements(fvf, &elements, &stride)) {
      fvfDeclarations_.erase(fvf);
      return D3DERR_INVALIDCALL;
    }
    cached = new CVertexDeclaration(this, std::move(elements));
    ++liveObjects_;
  }
  SetBinding(declaration_, cached);
  fvf_ = fvf;
  Emit(Op::SetDeclaration, CmdPtr{0, cached});
  return D3D_OK;
}

HRESULT CDevice::GetFVF(DWORD* fvf) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = fvf_;
  return D3D_OK;
}

HRESULT CDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetStreamSource", double(stream), Id(buffer), double(offset), double(stride));
  if (stream >= kMaxStreams) return D3DERR_INVALIDCALL;
  auto* b = static_cast<CVertexBuffer*>(buffer);
  SetBinding(streams_[stream].buffer, b);
  streams_[stream].offset = offset;
  streams_[stream].stride = stride;
  Emit(Op::SetStream, CmdStream{stream, b, offset, stride});
  return D3D_OK;
}

HRESULT CDevice::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (stream >= kMaxStreams || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  auto* b = static_cast<CVertexBuffer*>(streams_[stream].buffer);
  if (b) b->Ref();
  *buffer = b;
  *offset = streams_[stream].offset;
  *stride = streams_[stream].stride;
  return D3D_OK;
}

HRESULT CDevice::SetIndices(IDirect3DIndexBuffer9* indices) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetIndices", Id(indices));
  auto* b = static_cast<CIndexBuffer*>(indices);
  SetBinding(indices_, b);
  Emit(Op::SetIndices, CmdPtr{0, b});
  return D3D_OK;
}

HRESULT CDevice::GetIndices(IDirect3DIndexBuffer9** indices) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!indices) return D3DERR_INVALIDCALL;
  auto* b = static_cast<CIndexBuffer*>(indices_);
  if (b) b->Ref();
  *indices = b;
  return D3D_OK;
}

HRESULT CDevice::ValidateDraw(UINT primitiveCount) {
  if (!declaration_) return D3DERR_INVALIDCALL;
  if (primitiveCount > caps_.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT CDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("DrawPrimitive", double(type), double(startVertex), double(primitiveCount));
  if (HRESULT hr = ValidateDraw(primitiveCount); FAILED(hr)) return hr;
  if (VertexCountOf(type, primitiveCount) == 0 && primitiveCount) return D3DERR_INVALIDCALL;
  if (coop_ != D3D_OK || primitiveCount == 0) return D3D_OK;
  Emit(Op::Draw, CmdDraw{uint32_t(type), startVertex, primitiveCount});
  MaybeSubmit();
  return D3D_OK;
}

HRESULT CDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertexIndex, UINT minVertexIndex,
                                      UINT numVertices, UINT startIndex, UINT primitiveCount) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("DrawIndexedPrimitive", double(type), double(baseVertexIndex), double(minVertexIndex), double(numVertices),
         double(startIndex), double(primitiveCount));
  if (HRESULT hr = ValidateDraw(primitiveCount); FAILED(hr)) return hr;
  if (!indices_) return D3DERR_INVALIDCALL;
  auto* ib = static_cast<CIndexBuffer*>(indices_);
  uint32_t indexSize = ib->format == D3DFMT_INDEX32 ? 4 : 2;
  uint64_t needed = (uint64_t(startIndex) + VertexCountOf(type, primitiveCount)) * indexSize;
  if (needed > ib->size) return D3DERR_INVALIDCALL;
  if (coop_ != D3D_OK || primitiveCount == 0) return D3D_OK;
  Emit(Op::DrawIndexed, CmdDrawIndexed{uint32_t(type), baseVertexIndex, minVertexIndex, numVertices, startIndex,
                                       primitiveCount});
  MaybeSubmit();
  return D3D_OK;
}

HRESULT CDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("DrawPrimitiveUP", double(type), double(primitiveCount), double(stride));
  if (!data || stride == 0) return D3DERR_INVALIDCALL;
  if (HRESULT hr = ValidateDraw(primitiveCount); FAILED(hr)) return hr;
  uint32_t vertices = VertexCountOf(type, primitiveCount);
  if (vertices == 0 && primitiveCount) return D3DERR_INVALIDCALL;
  // Drawing from user memory leaves stream 0 unset afterwards.
  SetBinding(streams_[0].buffer, nullptr);
  streams_[0].offset = streams_[0].stride = 0;
  if (coop_ != D3D_OK || primitiveCount == 0) {
    Emit(Op::SetStream, CmdStream{0, nullptr, 0, 0});
    return D3D_OK;
  }
  if (executor_) {
    uint32_t bytes = vertices * stride;
    pending_.Put(Op::DrawUP, CmdDrawUP{uint32_t(type), primitiveCount, stride, bytes});
    pending_.PutBytes(data, bytes);
    pending_.Put(Op::SetStream, CmdStream{0, nullptr, 0, 0});
  }
  MaybeSubmit();
  return D3D_OK;
}

HRESULT CDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreatePixelShader");
  if (!shader || !function) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  ShaderCode code;
  std::vector<DWORD> tokens;
  std::string error;
  if (!TranslatePixelShader(function, &tokens, &code, &error)) return D3DERR_INVALIDCALL;
  if (ShouldFailCreate("CreatePixelShader")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* s = new CPixelShader(this, std::move(code), std::move(tokens));
  ++liveObjects_;
  if (!CheckShader(s, nullptr)) return D3DERR_INVALIDCALL;
  *shader = s;
  return D3D_OK;
}

bool CDevice::CheckShader(CShader* s, std::string* log) {
  if (!executor_) return true;
  ShaderCheckResult result;
  Emit(Op::CheckShader, CmdCheckShader{s, &result});
  SubmitPending();
  executor_->Wait();
  if (result.ok) return true;
  if (log) *log = result.log;
  s->Unref();
  return false;
}

// Shared by both stages: a shader from GLSL, checked by compiling it (the caller holds the lock).
template <typename Shader, typename Interface>
HRESULT CDevice::CreateGlslShader(const ShaderCode& code, ShaderCode::Stage stage, const char* failName,
                                  Interface** shader, std::string* log) {
  if (!shader || code.stage != stage) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  if (ShouldFailCreate(failName)) return D3DERR_OUTOFVIDEOMEMORY;
  auto* s = new Shader(this, code, {});
  ++liveObjects_;
  if (!CheckShader(s, log)) return D3DERR_INVALIDCALL;
  *shader = s;
  return D3D_OK;
}

// The bound shader of a stage with a reference for the caller (the caller holds the lock).
template <typename Shader, typename Interface>
HRESULT CDevice::GetBoundShader(CResource* bound, Interface** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  auto* s = static_cast<Shader*>(bound);
  if (s) s->Ref();
  *shader = s;
  return D3D_OK;
}

HRESULT CDevice::CreatePixelShaderGLSL(const ShaderCode& code, IDirect3DPixelShader9** shader, std::string* log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreatePixelShaderGLSL");
  return CreateGlslShader<CPixelShader>(code, ShaderCode::Pixel, "CreatePixelShader", shader, log);
}

HRESULT CDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetPixelShader", Id(shader));
  auto* s = static_cast<CPixelShader*>(shader);
  SetBinding(pixelShader_, s);
  Emit(Op::SetPixelShader, CmdPtr{0, s});
  return D3D_OK;
}

HRESULT CDevice::GetPixelShader(IDirect3DPixelShader9** shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetBoundShader<CPixelShader>(pixelShader_, shader);
}

HRESULT CDevice::SetConstants(std::vector<float>& bank, Op op, UINT limit, UINT start, const float* data,
                              UINT count) {
  if (!data || uint64_t(start) + count > limit) return D3DERR_INVALIDCALL;
  std::memcpy(bank.data() + start * 4, data, count * 16);
  if (executor_) {
    pending_.Put(op, CmdConstants{start, count});
    pending_.PutBytes(data, count * 16);
  }
  return D3D_OK;
}

HRESULT CDevice::GetConstants(const std::vector<float>& bank, UINT limit, UINT start, float* data, UINT count) {
  if (!data || uint64_t(start) + count > limit) return D3DERR_INVALIDCALL;
  std::memcpy(data, bank.data() + start * 4, count * 16);
  return D3D_OK;
}

HRESULT CDevice::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetPixelShaderConstantF", double(start), double(count));
  return SetConstants(psConstants_, Op::SetPixelConstants, 224, start, data, count);
}

HRESULT CDevice::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetConstants(psConstants_, 224, start, data, count);
}

HRESULT CDevice::CreateVertexShaderGLSL(const ShaderCode& code, IDirect3DVertexShader9** shader, std::string* log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateVertexShaderGLSL");
  return CreateGlslShader<CVertexShader>(code, ShaderCode::Vertex, "CreateVertexShader", shader, log);
}

HRESULT CDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetVertexShader", Id(shader));
  auto* s = static_cast<CVertexShader*>(shader);
  SetBinding(vertexShader_, s);
  Emit(Op::SetVertexShader, CmdPtr{0, s});
  return D3D_OK;
}

HRESULT CDevice::GetVertexShader(IDirect3DVertexShader9** shader) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetBoundShader<CVertexShader>(vertexShader_, shader);
}

HRESULT CDevice::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("SetVertexShaderConstantF", double(start), double(count));
  return SetConstants(vsConstants_, Op::SetVertexConstants, 256, start, data, count);
}

HRESULT CDevice::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetConstants(vsConstants_, 256, start, data, count);
}

void CDevice::SimulateDeviceLost() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  coop_ = D3DERR_DEVICELOST;
}

void CDevice::SimulateDeviceRestorable() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (coop_ == D3DERR_DEVICELOST) coop_ = D3DERR_DEVICENOTRESET;
}

void CDevice::Flush() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  SubmitPending();
  if (executor_) executor_->Wait();
}

std::vector<GfxCall> CDevice::Calls() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return calls_;
}

std::vector<GfxCall> CDevice::CallsNamed(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<GfxCall> out;
  for (auto& c : calls_)
    if (c.name == name) out.push_back(c);
  return out;
}

void CDevice::ClearCalls() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  calls_.clear();
}

void CDevice::SetRecording(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  recording_ = on;
}

void CDevice::FailBeginScene(int count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  failBeginScene_ = count;
}

void CDevice::FailPresent(int count, HRESULT result) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  failPresent_ = count;
  failPresentResult_ = result;
}

void CDevice::FailCreate(const std::string& method, int count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  failCreate_[method] = count;
}

int CDevice::LiveDefaultPoolResources() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int n = 0;
  for (CResource* r : defaultPool_)
    if (r != backBuffer_ && r != autoDepth_) ++n;
  return n;
}

}  // namespace platform::gfx

namespace platform {

std::string GfxCall::ToString() const {
  std::string s = name + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%s%.9g", i ? ", " : "", args[i]);
    s += buf;
  }
  return s + ")";
}

uint32_t GfxObjectId(IUnknown* object) {
  if (!object) return 0;
  if (auto* r = dynamic_cast<gfx::CResource*>(object)) return r->id;
  return 0;
}

IGfxTestControl* GetGfxTestControl(IDirect3DDevice9* device) {
  return device ? static_cast<gfx::CDevice*>(device) : nullptr;
}

}  // namespace platform
