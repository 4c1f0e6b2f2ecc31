// Device resources: textures, surfaces, buffers and their locks; creation, render targets, copies and uploads.
#include "platform/gfx/device.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/device_internal.h"
#include "platform/gfx/formats.h"
#include "platform/gfx/shader_tokens.h"

namespace platform::gfx {

using namespace detail;

namespace {
// Gives textures, surfaces and buffers a CPU copy wherever they can be locked, and turns locks,
// copies and bindings into queued commands. A lock hands out a pointer into that copy; for a
// texture level or a buffer, the matching unlock queues the locked region, with its bytes, for the
// executor. Reads go the other way: a queued command writes into CPU memory, and a pending counter
// makes later locks wait for it. Objects carry two counts, references and binds, and are destroyed
// once both are zero. Device methods check arguments first, then queue work under the device's
// recursive mutex.
std::atomic<uint32_t> g_nextId{1};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Resources

CResource::CResource(CDevice* d, D3DRESOURCETYPE t, D3DPOOL p, DWORD u, D3DFORMAT f)
    : device(d), type(t), pool(p), usage(u), format(f), id(g_nextId.fetch_add(1)) {}

// fetch_add returns the count before the addition, so 1 is added to report the new count, as COM's
// AddRef does.
ULONG CResource::Ref() { return refs.fetch_add(1) + 1; }

// Drops one reference and decides on destruction under the device's lock, so the new count and the
// bind count are judged together. The returned value comes from a local because the object may be
// gone by then.
ULONG CResource::Unref() {
  // Copied out first: Destroy may free this object, and the device is still needed after that.
  CDevice* d = device;
  uint32_t left;
  {
    std::lock_guard<std::recursive_mutex> lock(d->Mutex());
    left = refs.load();
    if (left == 0) return 0;  // over-release: ignored rather than destroying twice
    refs.store(--left);
    // A bound object outlives its last reference. With binds above 0 it stays until Unbind drops
    // the last bind and destroys it.
    if (left == 0 && binds == 0) d->Destroy(this);
  }
  // The last object of a device the caller already released takes the device with it.
  if (left == 0 && d->ReadyToDelete()) delete d;
  return left;
}

void CResource::Bind() { ++binds; }

// Shared by the GetDevice methods. The device gains a reference that the caller has to release.
HRESULT CResource::HandOutDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  device->AddRefDevice();
  *out = device;
  return D3D_OK;
}

// The counterpart of the test in Unref: whichever of the two counts reaches zero last destroys the
// object. An unbind without a matching bind is ignored instead of wrapping the count. No lock is
// taken here, while Unref reads binds under the device's lock, so callers need to hold it.
void CResource::Unbind() {
  if (binds > 0 && --binds == 0 && refs.load() == 0) device->Destroy(this);
}

// Lays the levels out face by face. Each face starts again at full size and halves downwards, with
// no side below 1: 16x4 gives 16x4, 8x2, 4x1, 2x1, 1x1. Surfaces get a slot for each level here
// but are created only when SurfaceOf is asked for one.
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
      // A default-pool texture without dynamic usage gets no CPU copy, since Lockable refuses it.
      // UpdateTexture uploads to it straight from the source's memory.
      if (p != D3DPOOL_DEFAULT || (u & D3DUSAGE_DYNAMIC)) level.data.assign(LevelSize(f, lw, lh), 0);
      lw = std::max(1u, lw / 2), lh = std::max(1u, lh / 2);
    }
  }
  // The entries must exist before AddDirtyAll runs, because AddDirty ignores a face beyond the end
  // of the list. Starting fully dirty makes the first UpdateTexture from this texture carry all of
  // it.
  dirty.assign(faces, RECT{});
  AddDirtyAll();
}

// Keeps one bounding rectangle per face, in level 0 pixels. Adding (12,12,16,16) to (0,0,4,4)
// gives (0,0,16,16), so untouched pixels in between travel too. Empty rectangles are dropped so
// that they cannot stretch the region.
void CTextureBase::AddDirty(uint32_t face, const RECT& r) {
  if (face >= dirty.size() || r.left >= r.right || r.top >= r.bottom) return;
  RECT& d = dirty[face];
  // An empty entry is replaced, not merged: taking the minimum with its zeros would pull the
  // region to the top left corner.
  if (d.left >= d.right || d.top >= d.bottom) {
    d = r;
  } else {
    d = RECT{std::min(d.left, r.left), std::min(d.top, r.top), std::max(d.right, r.right), std::max(d.bottom, r.bottom)};
  }
}

void CTextureBase::AddDirtyAll() {
  for (uint32_t face = 0; face < faces; ++face) AddDirty(face, FullRect(width, height));
}

CTextureBase::~CTextureBase() = default;

// Render targets and depth textures cannot be locked in any pool. Of the rest, a default-pool
// texture needs dynamic usage. Level surfaces copy this answer when they are created.
bool CTextureBase::Lockable() const {
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return false;
  return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
}

// Creates the surface on first request and keeps it, so asking twice for a level yields the same
// pointer. The texture owns it. Slots run face by face: with 5 levels, face 2 level 1 is slot 2 *
// 5 + 1 = 11.
CSurface* CTextureBase::SurfaceOf(uint32_t face, uint32_t level) {
  auto& s = surfaces_[face * levelCount + level];
  if (!s) s = std::make_unique<CSurface>(this, face, level);
  return s.get();
}

// Allows one lock per level at a time, with the rectangle in that level's own pixels and null
// meaning the whole level. The checks and the wait come before any state changes, so a failed lock
// leaves the level as it was.
HRESULT CTextureBase::LockLevel(uint32_t face, uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect,
                                DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (!locked || level >= levelCount || face >= faces || !Lockable()) return D3DERR_INVALIDCALL;
  Level& l = At(face, level);
  if (l.locked) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : FullRect(l.width, l.height);
  if (!ValidRect(r, l.width, l.height)) return D3DERR_INVALIDCALL;
  FormatInfo fi = GetFormatInfo(format);
  // A block format can only be locked from a block corner. Left 4 with top 6 gives 4 | 6 = 6, and
  // 6 & 3 = 2, so it is refused. Right and bottom are not tested, which lets a level smaller than
  // a block be locked whole.
  if (fi.compressed && ((r.left | r.top) & 3)) return D3DERR_INVALIDCALL;
  // A queued read may still be writing into this level, so it has to finish before the caller gets
  // the pointer. With D3DLOCK_DONOTWAIT this returns an error instead of waiting.
  if (HRESULT hr = device->AwaitReads(l, flags); FAILED(hr)) return hr;
  if (l.data.empty()) l.data.assign(LevelSize(format, l.width, l.height), 0);
  l.locked = true;
  l.readOnly = (flags & D3DLOCK_READONLY) != 0;
  l.lockRect = r;
  // Only system memory textures can be the source of UpdateTexture, so only they track writes. The
  // shifts turn level pixels into level 0 pixels: (1,1,3,2) on level 2 becomes (4,4,12,8).
  if (!l.readOnly && !(flags & D3DLOCK_NO_DIRTY_UPDATE) && pool == D3DPOOL_SYSTEMMEM)
    AddDirty(face, RECT{r.left << level, r.top << level, r.right << level, r.bottom << level});
  // Compressed data is stored in rows of 4x4 blocks, and bytesPerPixel then counts the bytes of a
  // block. With 8-byte blocks, left 4 and top 8 give row 2 and column offset 8.
  uint32_t rowOffset = fi.compressed ? uint32_t(r.top) / 4 : uint32_t(r.top);
  uint32_t colOffset = fi.compressed ? uint32_t(r.left) / 4 * fi.bytesPerPixel : uint32_t(r.left) * fi.bytesPerPixel;
  locked->Pitch = int32_t(l.pitch);
  locked->pBits = l.data.data() + size_t(rowOffset) * l.pitch + colOffset;
  return D3D_OK;
}

// Sends the rectangle remembered by LockLevel, not the whole level, and nothing after a read-only
// lock. OnUpload in turn skips textures in system memory or the scratch pool.
HRESULT CTextureBase::UnlockLevel(uint32_t face, uint32_t level) {
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (level >= levelCount || face >= faces) return D3DERR_INVALIDCALL;
  Level& l = At(face, level);
  if (!l.locked) return D3DERR_INVALIDCALL;
  l.locked = false;
  if (!l.readOnly) device->OnUpload(this, face, level, l.lockRect);
  return D3D_OK;
}

// The casts go down to the concrete class and then up to CTextureBase, because the interface and
// CTextureBase are separate bases of it and the pointer may need adjusting. Anything that does not
// report a cube type is taken to be a CTexture.
CTextureBase* AsTextureBase(IDirect3DBaseTexture9* t) {
  if (!t) return nullptr;
  if (t->GetType() == D3DRTYPE_CUBETEXTURE) return static_cast<CCubeTexture*>(static_cast<IDirect3DCubeTexture9*>(t));
  return static_cast<CTexture*>(static_cast<IDirect3DTexture9*>(t));
}

// The way back from AsTextureBase, again through the concrete class so that the interface pointer
// is adjusted correctly.
IDirect3DBaseTexture9* AsInterface(CTextureBase* t) {
  if (!t) return nullptr;
  if (t->type == D3DRTYPE_CUBETEXTURE) return static_cast<IDirect3DCubeTexture9*>(static_cast<CCubeTexture*>(t));
  return static_cast<IDirect3DTexture9*>(static_cast<CTexture*>(t));
}

static HRESULT LevelDesc(CTextureBase* t, UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= t->levelCount) return D3DERR_INVALIDCALL;
  // Face 0 stands for all faces of a cube, since the constructor gives every face the same level
  // sizes.
  Level& l = t->At(0, level);
  *desc = D3DSURFACE_DESC{t->format, D3DRTYPE_SURFACE, t->usage, t->pool, D3DMULTISAMPLE_NONE, 0, l.width, l.height};
  return D3D_OK;
}

HRESULT CTexture::GetDevice(IDirect3DDevice9** d) { return HandOutDevice(d); }
// The rectangle is in level 0 pixels, and null marks the whole texture. A rectangle outside the
// texture fails and leaves the dirty region unchanged.
HRESULT CTexture::AddDirtyRect(const RECT* rect) {
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (rect && !ValidRect(*rect, width, height)) return D3DERR_INVALIDCALL;
  if (rect)
    AddDirty(0, *rect);
  else
    AddDirtyAll();
  return D3D_OK;
}
HRESULT CTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) { return LevelDesc(this, level, desc); }
// The surface's AddRef counts on the texture, so a caller holding only the level still keeps the
// texture alive.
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
  // The cast makes a negative face a large number, so one comparison rejects both ends of the
  // range.
  if (!surface || level >= levelCount || uint32_t(face) >= 6) return D3DERR_INVALIDCALL;
  CSurface* s = SurfaceOf(face, level);
  s->AddRef();
  *surface = s;
  return D3D_OK;
}

// A surface that stands alone and holds its own pixels. In the default pool the memory is left out
// until the first LockRect needs it.
CSurface::CSurface(CDevice* d, D3DPOOL p, DWORD u, D3DFORMAT f, uint32_t w, uint32_t h, bool canLock)
    : CResource(d, D3DRTYPE_SURFACE, p, u, f), width(w), height(h), lockable(canLock) {
  own.width = w, own.height = h, own.pitch = RowPitch(f, w);
  if (p != D3DPOOL_DEFAULT) own.data.assign(LevelSize(f, w, h), 0);
}

// A view of one texture level: pool, usage, format and lockability come from the texture. The
// container pointer adds no reference, because the texture owns this surface and a counted pointer
// back would keep both alive forever.
CSurface::CSurface(CTextureBase* c, uint32_t f, uint32_t l)
    : CResource(c->device, D3DRTYPE_SURFACE, c->pool, c->usage, c->format), container(c), face(f), level(l) {
  width = c->At(f, l).width;
  height = c->At(f, l).height;
  lockable = c->Lockable();
}

// A level has no life of its own, so its references are counted on the texture, here and in
// Release. Only a surface that stands alone uses its own count.
ULONG CSurface::AddRef() { return container ? container->Ref() : Ref(); }
ULONG CSurface::Release() { return container ? container->Unref() : Unref(); }
HRESULT CSurface::GetDevice(IDirect3DDevice9** d) { return HandOutDevice(d); }
HRESULT CSurface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  return D3D_OK;
}
// A surface that stands alone has no container and returns E_FAIL. Otherwise the texture gains a
// reference for the caller.
HRESULT CSurface::GetContainer(IDirect3DBaseTexture9** result) {
  if (!result) return D3DERR_INVALIDCALL;
  if (!container) return E_FAIL;
  container->Ref();
  *result = AsInterface(container);
  return D3D_OK;
}

// A level hands the lock to its texture, which keeps the lock state. The rest serves surfaces that
// stand alone. In the default pool those must have been created lockable; in other pools the flag
// is not looked at.
HRESULT CSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (container) return container->LockLevel(face, level, locked, rect, flags);
  std::lock_guard<std::recursive_mutex> lock(device->Mutex());
  if (!locked || own.locked) return D3DERR_INVALIDCALL;
  bool gpu = pool == D3DPOOL_DEFAULT;
  if (gpu && !lockable) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : FullRect(width, height);
  if (!ValidRect(r, width, height)) return D3DERR_INVALIDCALL;
  if (HRESULT hr = device->AwaitReads(own, flags); FAILED(hr)) return hr;
  if (own.data.empty()) own.data.assign(LevelSize(format, width, height), 0);
  if (gpu) {  // a lockable render target or back buffer: its pixels come from the GPU
    // Fetches the whole surface even for a partial lock, so the CPU copy is consistent as a whole.
    // ReadBack waits for the result, so the pixels are in place before the pointer goes out.
    HRESULT hr = device->ReadBack(this, FullRect(width, height), format, own.data.data(), int32_t(own.pitch));
    if (FAILED(hr)) return hr;
  }
  FormatInfo fi = GetFormatInfo(format);
  // Set only after everything that can fail, so a failed read leaves the surface unlocked.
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

// A length of 0 means up to the end: size 100 with offset 40 locks 60 bytes. The offset is checked
// first, so size - offset cannot wrap below zero. Only one range can be locked at a time.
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
  // Only the locked range is sent. Locking at offset == size yields an empty range, which would
  // have no bytes to queue.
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
  // Remembers whether the layout holds positions that are already transformed, so later users need
  // not search the elements.
  for (auto& el : elements)
    if (el.Usage == D3DDECLUSAGE_POSITIONT) positionT = true;
}

// With a null array this only reports the length. The stored elements lack the end marker, so it
// is added here and counted: 3 elements report 4. The incoming count is not read, so the array
// must already have room for that many.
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

// Sizes are in bytes: 10 tokens report 40. A null buffer only asks for the size. Otherwise the
// incoming size is the buffer's capacity, and one too small fails with nothing written.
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

// The swap chain keeps no count of its own. Its references are the device's, so holding the swap
// chain holds the device.
ULONG CSwapChain::AddRef() { return device_->AddRef(); }
ULONG CSwapChain::Release() { return device_->Release(); }
// The window override and dirty region arguments are ignored; the rest goes to the device.
HRESULT CSwapChain::Present(const RECT* source, const RECT* dest, void*, const void*, DWORD flags) {
  return device_->PresentEx(source, dest, flags);
}
HRESULT CSwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  return device_->GetBackBuffer(0, index, type, surface);
}
HRESULT CSwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* params) { return device_->GetPresentParams(params); }

// ---------------------------------------------------------------------------------------------
// Creation, targets and copies

static bool TextureFormatSupported(D3DFORMAT f) {
  FormatInfo fi = GetFormatInfo(f);
  // Index formats are known to the format table but describe index buffers, so they are refused
  // for textures and surfaces.
  return fi.known && f != D3DFMT_INDEX16 && f != D3DFMT_INDEX32;
}

// The rules shared by textures, render targets, depth surfaces and plain surfaces. Sides run from
// 1 to 8192. Render targets and depth surfaces live in the default pool only, and a depth format
// and depth usage each require the other. A render target cannot use a compressed format.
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

// The output is cleared before the other checks, so a failed call leaves null behind and not a
// stale pointer. The simulated failure comes after validation, so bad arguments still report
// D3DERR_INVALIDCALL.
HRESULT CDevice::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DTexture9** texture, void*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("CreateTexture", double(w), double(h), double(levels), double(usage), double(format), double(pool));
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (HRESULT hr = CheckTextureArgs(w, h, usage, format, pool); FAILED(hr)) return hr;
  if (ShouldFailCreate("CreateTexture")) return D3DERR_OUTOFVIDEOMEMORY;
  uint32_t full = FullMipCount(w, h);
  // A request for 0 levels, or for more than the size allows, gets the full chain, or a single
  // level for render and depth targets. A count within range is kept, for targets too.
  if (levels == 0 || levels > full) levels = (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ? 1 : full;
  auto* t = new CTexture(this, D3DRTYPE_TEXTURE, pool, usage, format, w, h, levels, 1);
  // System memory and scratch textures do not upload on unlock, so they are only counted as live.
  // The others go through Register.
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
  // The shared check accepts depth usage, but cube maps do not support it here.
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
  // Registered whatever the pool, unlike textures, because OnBufferUnlock queues uploads for
  // buffers without looking at the pool.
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
  // The element format is fixed at creation to 16 or 32 bits. The length is in bytes, not in
  // indices.
  if (length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) || pool >= D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  if (ShouldFailCreate("CreateIndexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
  auto* b = new CIndexBuffer(this, D3DRTYPE_INDEXBUFFER, pool, usage, format, length, 0);
  Register(b);
  *buffer = b;
  return D3D_OK;
}

// The multisample arguments are accepted and ignored. The lockable flag is kept on the surface and
// decides whether LockRect may read it back.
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
  // The caller's last flag is ignored and the surface is never lockable, so LockRect on it fails.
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
  // Checked with no usage, which also rules out depth formats, since those need depth usage.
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

// Slot 0 must always hold a target, while null empties any other slot. A refused surface leaves
// the current binding untouched.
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
  // Only slot 0 decides the viewport; changing the additional targets leaves it alone.
  if (index == 0) ApplyRenderTargetViewport(s);
  return D3D_OK;
}

HRESULT CDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!surface || index >= kMaxRenderTargets) return D3DERR_INVALIDCALL;
  // An empty slot writes null to the caller and returns D3DERR_NOTFOUND. A surface that is found
  // gains a reference the caller must release.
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
  // Null is allowed and detaches the depth buffer; anything else must be a depth surface.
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
  // The destination has to be a render target, and colour and depth cannot be mixed.
  if (!dst->IsRenderTarget() || src->IsDepth() != dst->IsDepth()) return D3DERR_INVALIDCALL;
  RECT sr = sourceRect ? *sourceRect : FullRect(src->width, src->height);
  RECT dr = destRect ? *destRect : FullRect(dst->width, dst->height);
  if (!ValidRect(sr, src->width, src->height) || !ValidRect(dr, dst->width, dst->height)) return D3DERR_INVALIDCALL;
  // While the device is not operational the copy is dropped and the call still succeeds. Invalid
  // arguments have been reported before this point.
  if (coop_ != D3D_OK) return D3D_OK;
  Emit(Op::StretchRect, CmdStretch{src, sr, dst, dr, uint32_t(filter)});
  return D3D_OK;
}

// Reads pixels synchronously. The command must be submitted before the wait, or the wait would not
// cover it. The caller's buffer is passed as a raw pointer and has to stay valid until this
// returns. No pending counter is needed, because the read is complete on return.
HRESULT CDevice::ReadBack(CSurface* surface, const RECT& rect, D3DFORMAT format, uint8_t* out, int32_t pitch) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!executor_) return D3D_OK;  // the recording backend keeps what was last written
  if (coop_ != D3D_OK) return D3DERR_DEVICELOST;
  Emit(Op::ReadSurface, CmdRead{surface, rect, format, out, pitch, nullptr});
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
  // The destination memory must exist before the command is built, as the command stores its
  // address. A locked destination is refused, since the read would write under the caller's
  // pointer.
  Level& out = dst->Storage();
  if (out.locked) return D3DERR_INVALIDCALL;
  if (out.data.empty()) out.data.assign(LevelSize(dst->format, dst->width, dst->height), 0);
  // The copy changes the destination as a write would: its level is dirty for UpdateTexture.
  if (dst->container && dst->container->pool == D3DPOOL_SYSTEMMEM)
    dst->container->AddDirty(dst->face, RECT{0, 0, int32_t(dst->container->width), int32_t(dst->container->height)});
  // The copy is queued and not waited for: locking the destination waits (or, with
  // D3DLOCK_DONOTWAIT, reports that it is still drawing).
  if (!executor_) return D3D_OK;  // the recording backend keeps what was last written
  if (coop_ != D3D_OK) return D3DERR_DEVICELOST;
  // Raised before the command is queued, so a lock that follows already sees the read as
  // outstanding. The command carries the counter's address along with the destination.
  out.pendingReads->fetch_add(1);
  Emit(Op::ReadSurface, CmdRead{src, FullRect(src->width, src->height), dst->format, out.data.data(),
                                int32_t(out.pitch), out.pendingReads.get()});
  // Submitted at once because AwaitReads returns early under D3DLOCK_DONOTWAIT without submitting.
  // A caller polling that way could otherwise wait for a read that never started.
  SubmitPending();
  return D3D_OK;
}

// Returns at once when no read is outstanding. Otherwise it submits what is queued and waits for
// the executor as a whole, not just for this level's read. With flags 0 it cannot fail.
HRESULT CDevice::AwaitReads(Level& level, DWORD flags) {
  if (level.pendingReads->load() == 0 || !executor_) return D3D_OK;
  if (flags & D3DLOCK_DONOTWAIT) return D3DERR_WASSTILLDRAWING;
  SubmitPending();
  executor_->Wait();
  return D3D_OK;
}

HRESULT CDevice::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("UpdateTexture", Id(source), Id(dest));
  CTextureBase* src = AsTextureBase(source);
  CTextureBase* dst = AsTextureBase(dest);
  // Data flows only from system memory to the default pool, between textures of the same kind,
  // format and size. The source may have more levels than the destination; the surplus is not
  // copied.
  if (!src || !dst || src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->type != dst->type || src->format != dst->format || src->width != dst->width ||
      src->height != dst->height || dst->levelCount > src->levelCount)
    return D3DERR_INVALIDCALL;
  // Only the source's dirty region travels, scaled down (and rounded outwards) per level.
  FormatInfo fi = GetFormatInfo(src->format);
  // A source still waiting for a queued read (GetRenderTargetData into it) is read first:
  // the copy must take what the read brings, as it would on a device that reads at once.
  for (uint32_t face = 0; face < src->faces; ++face)
    for (uint32_t l = 0; l < src->levelCount; ++l)
      if (HRESULT hr = AwaitReads(src->At(face, l), 0); FAILED(hr)) return hr;
  // A destination that never received a copy takes the whole source.
  const bool whole = !dst->updated;
  dst->updated = true;
  for (uint32_t face = 0; face < dst->faces; ++face) {
    // A face with nothing dirty yields an empty region and is skipped.
    const RECT region = whole ? FullRect(src->width, src->height) : face < src->dirty.size() ? src->dirty[face] : RECT{};
    if (region.left >= region.right || region.top >= region.bottom) continue;
    for (uint32_t l = 0; l < dst->levelCount; ++l) {
      Level& s = src->At(face, l);
      Level& d = dst->At(face, l);
      // Left and top round down, right and bottom round up, so partly covered pixels are included.
      // Columns 5 to 9 on level 1 become 5 >> 1 = 2 and (9 + 1) >> 1 = 5. For block formats the
      // next line widens that to 0 and 8.
      RECT r{region.left >> l, region.top >> l, (region.right + (1 << l) - 1) >> l, (region.bottom + (1 << l) - 1) >> l};
      if (fi.compressed) r = RECT{r.left & ~3, r.top & ~3, (r.right + 3) & ~3, (r.bottom + 3) & ~3};
      // Clamped after the block rounding, which can pass the edge of a small level: a level 2
      // pixels wide would otherwise claim 4.
      r.right = std::min<int32_t>(r.right, int32_t(s.width));
      r.bottom = std::min<int32_t>(r.bottom, int32_t(s.height));
      // A destination with a CPU copy, such as a dynamic texture, is kept in step so a later lock
      // sees the new pixels.
      if (!d.data.empty()) d.data = s.data;
      if (executor_ && r.left < r.right && r.top < r.bottom) PutUpload(dst, face, l, s, r);
    }
    // The region is used up by this copy. Another destination that was updated before will receive
    // only what is written to the source from now on.
    src->dirty[face] = RECT{};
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
  // The copy does not scale, so the destination takes the source's size: (8,8,24,16) placed at
  // (4,0) covers (4,0,20,8). Checking this rectangle also catches a negative destination point.
  RECT dr{dp.x, dp.y, dp.x + (sr.right - sr.left), dp.y + (sr.bottom - sr.top)};
  if (!ValidRect(dr, dst->width, dst->height) || GetFormatInfo(src->format).compressed) return D3DERR_INVALIDCALL;
  if (!dst->container) return D3DERR_INVALIDCALL;  // only texture levels take uploads here
  if (!executor_) return D3D_OK;
  Level& s = src->Storage();
  // A queued read into the source has to land before its rows are copied below.
  AwaitReads(s, 0);
  uint32_t bpp = GetFormatInfo(src->format).bytesPerPixel;
  uint32_t w = uint32_t(sr.right - sr.left), h = uint32_t(sr.bottom - sr.top);
  // Rows are sent without padding: 16x8 pixels of 4 bytes give 64 bytes per row and 512 in total.
  CmdUpload up{dst->container, dst->face, dst->level, uint32_t(dr.left), uint32_t(dr.top), w, h, w * bpp, w * bpp * h};
  WholeCommand whole(pending_);
  pending_.Put(Op::Upload, up);
  std::vector<uint8_t> rows(size_t(w) * bpp * h);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(rows.data() + size_t(y) * w * bpp, s.data.data() + size_t(sr.top + y) * s.pitch + size_t(sr.left) * bpp,
                size_t(w) * bpp);
  pending_.PutBytes(rows.data(), rows.size());
  return D3D_OK;
}

// Called on unlock. System memory and scratch textures stop here; a system memory texture reaches
// the GPU through UpdateTexture instead.
void CDevice::OnUpload(CTextureBase* t, uint32_t face, uint32_t level, const RECT& r) {
  if (!executor_ || !t || t->pool == D3DPOOL_SYSTEMMEM || t->pool == D3DPOOL_SCRATCH) return;
  PutUpload(t, face, level, t->At(face, level), r);
  MaybeSubmit();
}

// Queues the rows of a rectangle of `source` (whole blocks for compressed formats) for a level
// of `t` (the caller holds the lock).
void CDevice::PutUpload(CTextureBase* t, uint32_t face, uint32_t level, const Level& source, const RECT& r) {
  FormatInfo fi = GetFormatInfo(t->format);
  uint32_t top = uint32_t(r.top), bottom = uint32_t(r.bottom), left = uint32_t(r.left), right = uint32_t(r.right);
  // Start rounds down and end rounds up to whole block rows: top 4 and bottom 10 give rows 1 to 3,
  // which hold pixel rows 4 to 11.
  uint32_t rowBegin = fi.compressed ? top / 4 : top;
  uint32_t rowEnd = fi.compressed ? (bottom + 3) / 4 : bottom;
  uint32_t colBytesBegin = fi.compressed ? left / 4 * fi.bytesPerPixel : left * fi.bytesPerPixel;
  uint32_t colBytesEnd = fi.compressed ? (right + 3) / 4 * fi.bytesPerPixel : right * fi.bytesPerPixel;
  // Keeps the rounded right edge from reading past the end of a source row.
  colBytesEnd = std::min(colBytesEnd, source.pitch);
  uint32_t rowBytes = colBytesEnd - colBytesBegin;
  // The rectangle stays in pixels while the byte counts follow blocks. A 6x6 area at the origin
  // with 8-byte blocks has 2 blocks per row and 2 rows: 16 bytes per row, 32 in total.
  CmdUpload up{t, face, level, left, top, right - left, bottom - top, rowBytes, rowBytes * (rowEnd - rowBegin)};
  WholeCommand whole(pending_);
  pending_.Put(Op::Upload, up);
  std::vector<uint8_t> rows(up.bytes);
  // Source rows lie a full pitch apart and are packed tightly here, to match the row size
  // announced in the command.
  for (uint32_t y = rowBegin; y < rowEnd; ++y)
    std::memcpy(rows.data() + size_t(y - rowBegin) * rowBytes,
                source.data.data() + size_t(y) * source.pitch + colBytesBegin, rowBytes);
  pending_.PutBytes(rows.data(), rows.size());
}

// Queues the range as a command followed by a copy of its bytes, so the caller may lock and
// overwrite the buffer again right away.
void CDevice::OnBufferUnlock(CBuffer* b, uint32_t offset, uint32_t size) {
  if (!executor_) return;
  {
    // The inner scope ends before MaybeSubmit, so the command and its bytes are complete when the
    // queue may be handed over.
    WholeCommand whole(pending_);
    pending_.Put(Op::UploadBuffer, CmdUploadBuffer{b, offset, size});
    pending_.PutBytes(b->data.data() + offset, size);
  }
  MaybeSubmit();
}

}  // namespace platform::gfx
