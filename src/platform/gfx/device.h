/*
 * Defines the device and the objects it makes. Resource classes join a Direct3D interface to
 * CResource, which carries two counts: refs for callers and binds for the device's own slots.
 * Textures, surfaces and buffers keep their bytes in main memory, and changes to them travel to
 * the executor as commands. CDevice guards its state with one mutex and collects commands in
 * pending_ until they are submitted. Objects can outlive the last reference to the device, so the
 * device stays in memory until the last of them has been destroyed.
 */
#pragma once
// The device front shared by both backends: argument checks, the state Direct3D keeps,
// resource storage, locks, lost/reset rules and call recording. Work for the GPU is written
// to a command stream that an executor (the GL render thread) runs; the recording backend
// has no executor.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/gfx/commands.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/recording.h"

namespace platform::gfx {

class CDevice;

// Resource types of the device's own objects that Direct3D does not count as resources.
constexpr D3DRESOURCETYPE kShaderType = D3DRESOURCETYPE(100);
constexpr D3DRESOURCETYPE kDeclarationType = D3DRESOURCETYPE(101);

// Common part of every object the device makes.
class CResource {
 public:
  CResource(CDevice* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, D3DFORMAT format);
  virtual ~CResource() = default;
  // Count the caller's references. They are separate from binds, so a texture the caller has
  // released can stay set on the device.
  ULONG Ref();
  ULONG Unref();
  // Binds count slots, not objects: the same texture set on two stages is bound twice and must be
  // unbound twice.
  void Bind();    // held by the device (under the device lock)
  HRESULT HandOutDevice(IDirect3DDevice9** out);
  void Unbind();  // may destroy

  CDevice* device;
  D3DRESOURCETYPE type;
  // Also decides whether the object joins the device's default-pool set, and so whether a caller's
  // reference to it blocks Reset.
  D3DPOOL pool;
  DWORD usage;
  D3DFORMAT format;
  // What GfxObjectId reports, so a recorded call can be matched to an object.
  uint32_t id;
  // Starts at 1 for the caller who receives the new object. The device sets it to 0 on its
  // implicit surfaces, which only binds keep alive.
  std::atomic<uint32_t> refs{1};
  // A plain integer, unlike refs, because it changes only under the device lock.
  uint32_t binds = 0;
  void* backend = nullptr;  // executor-side object
};

// Bytes of one texture level or surface, kept for every pool so that locks and
// UpdateTexture work without reading the GPU.
struct Level {
  // The pitch is the number of bytes from one row to the next in data.
  uint32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> data;
  // One flag and one rectangle for the level, so only a single lock at a time can be described.
  bool locked = false;
  bool readOnly = false;
  RECT lockRect{};
  // Copies from the GPU still on their way into `data` (GetRenderTargetData does not wait).
  std::unique_ptr<std::atomic<int>> pendingReads = std::make_unique<std::atomic<int>>(0);
};

class CSurface;

// Shared body of 2D and cube textures. Both are a grid of faces and levels, with one face for 2D
// and six for a cube, so locking and dirty tracking are written once.
class CTextureBase : public CResource {
 public:
  CTextureBase(CDevice* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, D3DFORMAT format, uint32_t width,
               uint32_t height, uint32_t levels, uint32_t faces);
  // surfaces_ owns CSurface objects, a type only declared at this point, so the destructor is
  // defined where the type is complete.
  ~CTextureBase() override;
  // Levels lie face by face: with 10 levels, face 2 level 3 is entry 23. Nothing is checked here,
  // so face and level must be in range.
  Level& At(uint32_t face, uint32_t level) { return levels_[face * levelCount + level]; }
  HRESULT LockLevel(uint32_t face, uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
  HRESULT UnlockLevel(uint32_t face, uint32_t level);
  // The texture owns its surfaces and hands out plain pointers; a caller's references to such a
  // surface are kept on the texture.
  CSurface* SurfaceOf(uint32_t face, uint32_t level);
  bool Lockable() const;
  // The dirty region of a system-memory texture, per face in level-0 pixels: what the next
  // UpdateTexture copies. A new texture is wholly dirty; locks for writing add their
  // rectangle (unless D3DLOCK_NO_DIRTY_UPDATE), AddDirtyRect adds one, UpdateTexture empties it.
  void AddDirty(uint32_t face, const RECT& levelZeroRect);
  void AddDirtyAll();
  // A single rectangle for a face means that two distant changes also cover the area between them:
  // 0,0,4,4 joined with 60,60,64,64 gives 0,0,64,64.
  std::vector<RECT> dirty;  // one bounding rectangle per face; empty rectangle when clean
  bool updated = false;     // as a destination: has received an UpdateTexture (else it takes all)

  uint32_t width, height, levelCount, faces;

 private:
  // Ordered as At reads them, faces times levels entries. The surfaces refer back to this storage
  // instead of holding bytes of their own.
  std::vector<Level> levels_;
  std::vector<std::unique_ptr<CSurface>> surfaces_;
};

// The interface and CTextureBase are separate bases. AddRef and Release pass on to the one count
// in CResource, and the rest mostly forwards with the face fixed at 0.
class CTexture final : public IDirect3DTexture9, public CTextureBase {
 public:
  using CTextureBase::CTextureBase;
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return levelCount; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    return LockLevel(0, level, locked, rect, flags);
  }
  HRESULT UnlockRect(UINT level) override { return UnlockLevel(0, level); }
  HRESULT AddDirtyRect(const RECT* rect) override;
};

class CCubeTexture final : public IDirect3DCubeTexture9, public CTextureBase {
 public:
  using CTextureBase::CTextureBase;
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD GetLevelCount() override { return levelCount; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                   DWORD flags) override {
    // The face goes through unchanged as an index, so D3DCUBEMAP_FACES values have to run from 0
    // to 5.
    return LockLevel(face, level, locked, rect, flags);
  }
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override { return UnlockLevel(face, level); }
};

// Cross between two bases that do not derive from each other. They lie at different places in the
// object, so a plain reinterpretation of the pointer would give a wrong address.
CTextureBase* AsTextureBase(IDirect3DBaseTexture9* texture);
IDirect3DBaseTexture9* AsInterface(CTextureBase* texture);

// A surface: either a level of a texture (references go to the texture) or standalone
// (render target, depth-stencil, plain offscreen, back buffer).
class CSurface final : public IDirect3DSurface9, public CResource {
 public:
  CSurface(CDevice* device, D3DPOOL pool, DWORD usage, D3DFORMAT format, uint32_t width, uint32_t height,
           bool lockable);
  // Describes one level of an existing texture. The container pointer is set, so Owner and Storage
  // lead to the texture.
  CSurface(CTextureBase* container, uint32_t face, uint32_t level);
  // Not a direct Ref as in the other classes, because the count that matters may be the texture's.
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetContainer(IDirect3DBaseTexture9** container) override;

  // Use this for counting. Counting on the surface of a texture level itself would not keep the
  // texture alive, and with it the level's bytes.
  CResource& Owner() { return container ? static_cast<CResource&>(*container) : *this; }
  // Use this for the bytes, because own is not the storage of a texture level.
  Level& Storage() { return container ? container->At(face, level) : own; }
  bool IsRenderTarget() const { return (usage & D3DUSAGE_RENDERTARGET) != 0; }
  bool IsDepth() const { return (usage & D3DUSAGE_DEPTHSTENCIL) != 0; }

  // Null for a standalone surface. Otherwise a plain pointer back to the texture that owns this
  // surface, so it holds no reference and makes no cycle.
  CTextureBase* container = nullptr;
  uint32_t face = 0, level = 0, width, height;
  bool lockable = false;
  Level own;
};

// Shared body of vertex and index buffers: the whole content in main memory and the state of one
// lock. An index buffer passes its element format, a vertex buffer its FVF code.
class CBuffer : public CResource {
 public:
  CBuffer(CDevice* device, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage, D3DFORMAT format, uint32_t size,
          DWORD fvf);
  HRESULT LockRange(UINT offset, UINT size, void** data, DWORD flags);
  HRESULT UnlockRange();
  std::vector<uint8_t> data;
  uint32_t size;
  DWORD fvf;
  bool locked = false;
  // The locked range in bytes, kept from the lock until the unlock, since Unlock takes no
  // arguments but the changed part must be known then.
  uint32_t lockOffset = 0, lockSize = 0;
  bool lockReadOnly = false;
};

class CVertexBuffer final : public IDirect3DVertexBuffer9, public CBuffer {
 public:
  using CBuffer::CBuffer;
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    return LockRange(offset, size, data, flags);
  }
  HRESULT Unlock() override { return UnlockRange(); }
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
};

class CIndexBuffer final : public IDirect3DIndexBuffer9, public CBuffer {
 public:
  using CBuffer::CBuffer;
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    return LockRange(offset, size, data, flags);
  }
  HRESULT Unlock() override { return UnlockRange(); }
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
};

// A vertex layout, created by the caller or by the device for an FVF code. The device keeps the
// latter in fvfDeclarations_ for reuse.
class CVertexDeclaration final : public IDirect3DVertexDeclaration9, public CResource {
 public:
  CVertexDeclaration(CDevice* device, std::vector<D3DVERTEXELEMENT9> elements);
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  // A caller that needs the full Direct3D form has to add the end marker again, so its element
  // count is one more than this size.
  std::vector<D3DVERTEXELEMENT9> elements;  // without the end marker
  bool positionT = false;
};

class CShader : public CResource {
 public:
  CShader(CDevice* device, ShaderCode code, std::vector<DWORD> tokens);
  // The source form, returned by GetCode in both shader classes.
  ShaderCode code;
  std::vector<DWORD> tokens;
};

class CVertexShader final : public IDirect3DVertexShader9, public CShader {
 public:
  using CShader::CShader;
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  const ShaderCode& GetCode() override { return code; }
};

class CPixelShader final : public IDirect3DPixelShader9, public CShader {
 public:
  using CShader::CShader;
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT GetFunction(void* data, UINT* size) override;
  const ShaderCode& GetCode() override { return code; }
};

// Has no count of its own: it lives inside the device, and GetSwapChain takes a device reference
// for it. It is therefore not a CResource and not in liveObjects_.
class CSwapChain final : public IDirect3DSwapChain9 {
 public:
  explicit CSwapChain(CDevice* device) : device_(device) {}
  ULONG AddRef() override;
  ULONG Release() override;
  // Takes flags, which the device's own Present lacks, so a caller that must not block can pass
  // D3DPRESENT_DONOTWAIT.
  HRESULT Present(const RECT* source, const RECT* dest, void* overrideWindow, const void* dirtyRegion,
                  DWORD flags) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) override;

 private:
  CDevice* device_;
};

// The state block Direct3D keeps, with its documented defaults.
struct DeviceState {
  DWORD rs[kRenderStateCount];
  // One row for each sampler, so a setting on one sampler leaves the others alone. The stage table
  // below works the same way.
  DWORD samp[kMaxSamplers][kSamplerStateCount];
  DWORD tss[kMaxTextureStages][kTextureStageStateCount];
  // The flag is needed because Direct3D's default for depth testing depends on whether the device
  // has an automatic depth buffer.
  void SetDefaults(bool autoDepth);
};

// Makes the executor for a device; the GL backend installs one.
using ExecutorFactory = std::unique_ptr<IExecutor> (*)(CDevice* device, const D3DPRESENT_PARAMETERS& params,
                                                         std::string* error);

// Both backends run through this class, and executor_ tells them apart. The constructor is
// private, so devices come from Create; they delete themselves through reference counting and must
// not be deleted from outside.
class CDevice final : public IDirect3DDevice9, public IGfxTestControl {
 public:
  // With a factory the device draws through the executor it makes; without, it records.
  static CDevice* Create(const D3DPRESENT_PARAMETERS& params, ExecutorFactory factory, D3DCAPS9 caps,
                         std::string* error);
  ~CDevice() override;

  // IUnknown
  ULONG AddRef() override;
  // Returns the references left. At 0 the device has dropped its bindings and executor, though it
  // may stay in memory for objects still held.
  ULONG Release() override;

  // IDirect3DDevice9
  HRESULT TestCooperativeLevel() override;
  // Fills the zero fields of params with the values really used.
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, void* overrideWindow, const void* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetSwapChain(UINT swapChain, IDirect3DSwapChain9** result) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  UINT GetAvailableTextureMem() override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, void* sharedHandle) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, void* sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             void* sharedHandle) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** buffer, void* sharedHandle) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD quality, BOOL lockable, IDirect3DSurface9** surface, void* sharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                    void* sharedHandle) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, void* sharedHandle) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                      const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const POINT* destPoint) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertexIndex, UINT minVertexIndex,
                               UINT numVertices, UINT startIndex, UINT primitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData, UINT stride) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT CreatePixelShaderGLSL(const ShaderCode& code, IDirect3DPixelShader9** shader,
                                std::string* log = nullptr) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT startRegister, float* data, UINT count) override;
  HRESULT CreateVertexShaderGLSL(const ShaderCode& code, IDirect3DVertexShader9** shader,
                                 std::string* log = nullptr) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT startRegister, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT startRegister, float* data, UINT count) override;
  void SimulateDeviceLost() override;
  void SimulateDeviceRestorable() override;
  void Flush() override;

  // IGfxTestControl
  std::vector<GfxCall> Calls() override;
  std::vector<GfxCall> CallsNamed(const std::string& name) override;
  void ClearCalls() override;
  void SetRecording(bool on) override;
  // The failure switches are countdowns for tests: each affected call takes one off, and at 0 the
  // calls behave normally again. Setting a new count replaces the old one.
  void FailBeginScene(int count) override;
  void FailPresent(int count, HRESULT result) override;
  void FailCreate(const std::string& method, int count) override;
  int LiveDefaultPoolResources() override;
  void HoldRenderThread(bool hold) override;
  FrameQueueStats FrameQueue() override;

  // The program ends: frames queued but not yet drawn are dropped (see WaitForQueuedFrames).
  void DropQueuedFrames();

  // Used by the resources.
  std::recursive_mutex& Mutex() { return mutex_; }
  // Relaxed order is enough for noticing that the number changed. It gives no promise about other
  // data written by that call.
  uint64_t CallSerial() const { return callSerial_.load(std::memory_order_relaxed); }
  // Called when nothing holds the resource any more. It may be deleted before this returns, so the
  // caller must not touch it again.
  void Destroy(CResource* resource);
  void OnUpload(CTextureBase* texture, uint32_t face, uint32_t level, const RECT& rect);
  // The source level is passed apart from the texture, so the bytes need not come from the
  // texture's own storage.
  void PutUpload(CTextureBase* texture, uint32_t face, uint32_t level, const Level& source, const RECT& rect);
  void OnBufferUnlock(CBuffer* buffer, uint32_t offset, uint32_t size);
  // Waits for the copies on their way into a level; with D3DLOCK_DONOTWAIT returns
  // D3DERR_WASSTILLDRAWING instead while one is.
  HRESULT AwaitReads(Level& level, DWORD flags);
  // Reads a render-target surface into `out` (rows of `pitch` bytes); flushes and waits.
  HRESULT ReadBack(CSurface* surface, const RECT& rect, D3DFORMAT format, uint8_t* out, int32_t pitch);
  // Present with flags. It may let go of the lock while it waits for earlier frames, so other
  // threads can change the device in the meantime.
  HRESULT PresentEx(const RECT* source, const RECT* dest, DWORD flags);
  HRESULT GetPresentParams(D3DPRESENT_PARAMETERS* params);
  // Turns false at the last Release, not only for a recording device.
  bool HasExecutor() const { return executor_ != nullptr; }
  CSurface* BackBufferSurface() { return backBuffer_; }
  // Null when the present parameters ask for no automatic depth buffer.
  CSurface* AutoDepthSurface() { return autoDepth_; }
  // A reference to the live values, which Reset replaces. GetPresentParams copies them under the
  // lock.
  const D3DPRESENT_PARAMETERS& Params() const { return params_; }
  // Same count as AddRef, without the result.
  void AddRefDevice() { refs_.fetch_add(1); }
  bool ReadyToDelete();
  ULONG ReleaseDevice() { return Release(); }

 private:
  CDevice(const D3DPRESENT_PARAMETERS& params, D3DCAPS9 caps);
  bool Recording() const { return recording_; }
  // `name` is a string literal (KN_REC's first argument).
  void Record(const char* name, std::initializer_list<double> args);
  // One more call (under the lock: a plain store, read without the lock by GfxCallSerial).
  void NoteCall() { callSerial_.store(callSerial_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  bool ShouldFailCreate(const char* method);
  // Called once for each new object. Destroy is its counterpart, and skipping either would upset
  // the live count that decides when the device is freed.
  void Register(CResource* r);
  void CreateImplicitSurfaces();
  void ResetStateToDefaults();
  // Takes the slot by reference so that storing and counting stay together. Writing a slot
  // directly would leave the counts wrong.
  void SetBinding(CResource*& slot, CResource* value);
  void SetSurfaceBinding(CResource*& slot, CSurface* value);
  // Leaves pending_ empty on success and unchanged if the executor refuses with an exception.
  void SubmitPending();
  // Drops the command when there is no executor, so callers need no check of their own. Data that
  // follows a payload is added separately and does need one.
  template <class T>
  void Emit(Op op, const T& payload) {
    if (executor_) pending_.Put(op, payload);
  }
  void MaybeSubmit() {
    // Submits only above 1048576 bytes, so small commands gather into larger buffers. Call it
    // after a command is complete, never between its parts.
    if (executor_ && pending_.Size() > (1u << 20)) SubmitPending();
  }
  HRESULT ValidateDraw(UINT primitiveCount);
  // Compiles a new shader on the render thread at once; false (with the log) when it fails.
  bool CheckShader(CShader* shader, std::string* log);
  template <typename Shader, typename Interface>
  HRESULT CreateGlslShader(const ShaderCode& code, ShaderCode::Stage stage, const char* failName, Interface** shader,
                           std::string* log);
  template <typename Shader, typename Interface>
  HRESULT GetBoundShader(CResource* bound, Interface** shader);
  // One body for both shader kinds: the caller chooses the bank, the command and the register
  // limit. Registers are four floats wide, so start 10 begins at float 40.
  HRESULT SetConstants(std::vector<float>& bank, Op op, UINT limit, UINT start, const float* data, UINT count);
  HRESULT GetConstants(const std::vector<float>& bank, UINT limit, UINT start, float* data, UINT count);
  void ApplyRenderTargetViewport(CSurface* rt);
  static constexpr uint32_t kMaxFramesAhead = 2;
  // Needs the lock held exactly once by this thread. The mutex is recursive and the wait undoes
  // one level only, so an outer hold would keep other threads out.
  void WaitForQueuedFrames(std::unique_lock<std::recursive_mutex>& lock);
  static void NoteInFlight(std::atomic<uint32_t>& counter, uint32_t& most);

  // Recursive, so that a method holding it can reach another one that locks again, for example
  // when unbinding destroys a resource.
  std::recursive_mutex mutex_;
  std::atomic<uint32_t> refs_{1};
  // Registered objects not yet destroyed, including the implicit surfaces. The device is freed
  // when this is 0 and released_ is set.
  uint32_t liveObjects_ = 0;
  bool released_ = false;
  D3DPRESENT_PARAMETERS params_;
  D3DCAPS9 caps_;
  std::unique_ptr<IExecutor> executor_;
  // Commands not yet handed over, in call order. Stays empty on a recording device.
  CommandBuffer pending_;
  CSwapChain swapChain_;

  // D3D_OK while working, D3DERR_DEVICELOST after a loss, and D3DERR_DEVICENOTRESET when a Reset
  // is possible or was refused. Only a successful Reset leads back to D3D_OK.
  HRESULT coop_ = D3D_OK;
  bool inScene_ = false;
  DeviceState state_;
  CResource* textures_[kMaxSamplers] = {};
  // These point to surfaces, but the bind sits on each surface's owner. Change them through
  // SetSurfaceBinding; SetBinding would count on the surface itself.
  CResource* renderTargets_[kMaxRenderTargets] = {};
  CResource* depthStencil_ = nullptr;
  CResource* declaration_ = nullptr;
  DWORD fvf_ = 0;
  // One declaration for each FVF code, held by a device reference until the last Release.
  std::map<DWORD, CVertexDeclaration*> fvfDeclarations_;
  // The buffer is counted through SetBinding. Clearing that pointer does not touch offset and
  // stride.
  struct Stream {
    CResource* buffer = nullptr;
    uint32_t offset = 0, stride = 0;
  } streams_[kMaxStreams];
  CResource* indices_ = nullptr;
  CResource* vertexShader_ = nullptr;
  CResource* pixelShader_ = nullptr;
  std::vector<float> vsConstants_, psConstants_;
  D3DVIEWPORT9 viewport_{};
  RECT scissor_{};
  // Both implicit surfaces are held by one bind each. Destroy sets the pointer to null, so code
  // after an unbind can test it.
  CSurface* backBuffer_ = nullptr;
  CSurface* autoDepth_ = nullptr;
  // Plain pointers without a count: Register adds them and Destroy removes them, so entries stay
  // valid. The implicit surfaces are in it too.
  std::unordered_set<CResource*> defaultPool_;

  bool recording_ = false;
  std::atomic<uint64_t> callSerial_;  // see GfxCallSerial; starts where no other device's count is
  std::vector<GfxCall> calls_;  // the first usedCalls_ are the record; the rest are spare
  // Always the same length as calls_, because Record appends to both together.
  std::vector<const char*> callNames_;  // by record: the name literal its name was copied from
  // Never larger than calls_.size(). ClearCalls sets it to 0 without shrinking the vectors.
  size_t usedCalls_ = 0;
  int failBeginScene_ = 0;
  int failPresent_ = 0;
  HRESULT failPresentResult_ = D3DERR_WASSTILLDRAWING;
  std::map<std::string, int> failCreate_;
  // Highest counts seen since the device was made. They live here and not in the executor, so
  // FrameQueue can still report them after it is gone.
  uint32_t mostPresentsQueued_ = 0, mostScenesQueued_ = 0;
};

// Elements of a declaration by attribute slot used by the executor: fixed mapping of usages
// to GL attribute locations.
int AttributeLocation(uint8_t usage, uint8_t usageIndex);

}  // namespace platform::gfx
