/*
 * Runs the device itself: creation, reset, loss and end, scenes, presents and clears, and the
 * record of calls that tests read. Methods that change state take mutex_, check arguments and
 * simulated failures, then write commands to pending_, which SubmitPending hands to the executor
 * as one buffer; without an executor the checks still run but no commands are kept. Objects enter
 * through Register and leave through Destroy, which keep liveObjects_ and defaultPool_ in step for
 * Reset and the final Release. A wait for queued frames lets go of the lock, so the code after it
 * looks at the device's state again.
 */
#include "platform/gfx/device.h"
#include "platform/gfx/call_serial.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "platform/gfx/device_internal.h"
#include "platform/gfx/formats.h"
#include "platform/gfx/shader_tokens.h"

namespace platform::gfx {

using namespace detail;

// Maps a usage and its index to a fixed slot from 0 to 15, or -1 when there is none. Colours take
// 4 and 5 and texture coordinates 6 to 13, so TEXCOORD 3 is slot 9 and TEXCOORD 8 is refused.
// POSITION and POSITIONT share slot 0.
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
// Device

namespace {
// Each device counts its calls from a start of its own, far from every other device's.
uint64_t NewCallSerialStart() {
  static std::atomic<uint64_t> devices{0};
  // The first device starts at 1 << 40 and the second at 2 << 40, so two ranges meet only after
  // 2^40 calls. No device starts at 0, the value GfxCallSerial gives for a null device.
  return (devices.fetch_add(1) + 1) << 40;
}
}  // namespace

CDevice::CDevice(const D3DPRESENT_PARAMETERS& params, D3DCAPS9 caps)
    : params_(params), caps_(caps), swapChain_(this), callSerial_(NewCallSerialStart()) {
  // Four floats for each register: 256 vertex registers here and 224 pixel registers below, all
  // zero at first.
  vsConstants_.assign(256 * 4, 0.0f);
  psConstants_.assign(224 * 4, 0.0f);
}

CDevice* CDevice::Create(const D3DPRESENT_PARAMETERS& in, ExecutorFactory factory, D3DCAPS9 caps,
                         std::string* error) {
  // Works on a copy, so the caller's parameters do not receive the defaults filled in here, unlike
  // in Reset.
  D3DPRESENT_PARAMETERS params = in;
  if (params.BackBufferWidth == 0) params.BackBufferWidth = 800;
  if (params.BackBufferHeight == 0) params.BackBufferHeight = 600;
  if (params.BackBufferFormat == D3DFMT_UNKNOWN) params.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (params.BackBufferCount == 0) params.BackBufferCount = 1;
  CDevice* device = new CDevice(params, caps);
  if (factory) {
    device->executor_ = factory(device, params, error);
    if (!device->executor_) {
      // Nothing is registered yet and the lock is not taken, so the half-made device can simply be
      // deleted.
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
  // Counted for every pool, since the device object must outlive all of its resources; only
  // default-pool ones also join the set that Reset examines.
  ++liveObjects_;
  if (r->pool == D3DPOOL_DEFAULT) defaultPool_.insert(r);
  Emit(Op::CreateResource, CmdPtr{0, r});
}

void CDevice::CreateImplicitSurfaces() {
  backBuffer_ = new CSurface(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, params_.BackBufferFormat,
                             params_.BackBufferWidth, params_.BackBufferHeight,
                             (params_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
  // A new resource starts with one caller reference. This surface belongs to the device, so that
  // reference is cleared and a bind keeps it alive instead; with refs at 0 it does not block Reset
  // unless a caller has fetched it.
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

// Stores the new value and binds it before unbinding the old one, because Unbind may destroy the
// old object and the slot must no longer point to it by then. Setting the same value again changes
// no count.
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
  // The cast holds because these slots are filled only with CSurface pointers.
  if (old) OwnerOf(static_cast<CSurface*>(old))->Unbind();
}


// Resets the viewport to the whole target with depth 0 to 1, and tells the executor as well so
// that both sides agree.
void CDevice::ApplyRenderTargetViewport(CSurface* rt) {
  viewport_ = D3DVIEWPORT9{0, 0, rt->width, rt->height, 0.0f, 1.0f};
  Emit(Op::SetViewport, CmdViewport{viewport_});
}

void CDevice::SubmitPending() {
  if (executor_ && !pending_.Empty()) {
    // Room for the next commands ahead of time; without memory for it the buffer grows as used.
    CommandBuffer next;
    try {
      next.Reserve(64 * 1024);
    } catch (const std::bad_alloc&) {
    }
    // After the swap pending_ is the fresh buffer and next holds the commands to send.
    next.Swap(pending_);
    try {
      executor_->Submit(std::move(next));
    } catch (...) {
      next.Swap(pending_);  // nothing was queued: the commands go with the next submit
      throw;
    }
  }
}

// Takes the object out of the device's books before it goes. With an executor the pointer is
// queued behind commands that may still name it; without one there is no queue and it is deleted
// at once. Either way the caller must not use it afterwards.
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

// True when the last device reference is gone and no object is left, so whoever removed the last
// object can tell whether the device should go too.
bool CDevice::ReadyToDelete() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return released_ && liveObjects_ == 0;
}

ULONG CDevice::AddRef() { return refs_.fetch_add(1) + 1; }

// The last release empties the device but frees it only if no objects remain. With one texture
// still held by the caller, liveObjects_ is 1 and the device stays in memory until that texture is
// destroyed.
ULONG CDevice::Release() {
  bool deleteNow = false;
  ULONG left;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    left = refs_.load();
    // A device kept alive only by its objects has no references left, so a further Release must
    // not wrap the count.
    if (left == 0) return 0;
    refs_.store(--left);
    if (left == 0) {
      NoteCall();
      // Drop everything the device holds; objects the caller still holds stay valid until released.
      for (auto& t : textures_) SetBinding(t, nullptr);
      for (auto& s : streams_) SetBinding(s.buffer, nullptr);
      SetBinding(indices_, nullptr);
      SetBinding(declaration_, nullptr);
      SetBinding(vertexShader_, nullptr);
      SetBinding(pixelShader_, nullptr);
      for (auto& rt : renderTargets_) SetSurfaceBinding(rt, nullptr);
      SetSurfaceBinding(depthStencil_, nullptr);
      // These declarations are held by a reference, not by a bind, so they are given back with
      // Unref.
      for (auto& [fvf, decl] : fvfDeclarations_) decl->Unref();
      fvfDeclarations_.clear();
      if (backBuffer_) backBuffer_->Unbind();
      if (autoDepth_) autoDepth_->Unbind();
      // The unbinding above may have queued Destroy commands. They are submitted and waited for
      // before the executor goes; with executor_ null, later calls to Destroy delete directly.
      SubmitPending();
      if (executor_) executor_->Wait();
      executor_.reset();
      released_ = true;
      deleteNow = liveObjects_ == 0;
    }
  }
  // Deleting waits until the guard's scope has ended, because the mutex is a member and must not
  // be destroyed while locked.
  if (deleteNow) delete this;
  return left;
}

void CDevice::Record(const char* name, std::initializer_list<double> args) {
  // Records left from before the last ClearCalls are written over, keeping their storage: a
  // test that clears every frame does not pay an allocation for each call it records.
  // A record that held the same method's call (the same name literal) keeps its name.
  if (usedCalls_ < calls_.size()) {
    GfxCall& call = calls_[usedCalls_];
    // Compares addresses, not text. Equal names at different addresses only cost a needless copy.
    if (callNames_[usedCalls_] != name) {
      call.name.assign(name);
      callNames_[usedCalls_] = name;
    }
    call.args.assign(args);
  } else {
    calls_.push_back(GfxCall{name, std::vector<double>(args)});
    callNames_.push_back(name);
  }
  ++usedCalls_;
}

// Uses up one planned failure for each matching call: a count of 2 fails the next two creations of
// that name and lets the third through.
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

// Returns a device to working order. A lost device must first become restorable, no scene may be
// open and no caller may hold a default-pool object. Resources held only by binds do not block it,
// as they are unbound below.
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
      // A refused reset leaves even a working device in the not-reset state, so presents fail
      // until a later Reset succeeds.
      coop_ = D3DERR_DEVICENOTRESET;
      return D3DERR_INVALIDCALL;
    }
  }
  D3DPRESENT_PARAMETERS p = *params;
  // A zero size keeps the present back buffer size, while Create falls back to 800x600. The
  // filled-in values are written back to the caller.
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
  // Must come before CreateImplicitSurfaces, which takes the size, formats and flags from params_.
  params_ = p;
  CreateImplicitSurfaces();
  ResetStateToDefaults();
  SubmitPending();
  coop_ = D3D_OK;
  return D3D_OK;
}

// The window override and the dirty region are ignored.
HRESULT CDevice::Present(const RECT* source, const RECT* dest, void*, const void*) {
  return PresentEx(source, dest, 0);
}

// A planned failure comes before the lost-device check, so tests get exactly the result they asked
// for. Source and destination rectangles are accepted only with the copy swap effect.
HRESULT CDevice::PresentEx(const RECT* source, const RECT* dest, DWORD flags) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // A missing rectangle is passed as four times -1: source 0,0,640,480 without a destination gives
  // 0, 0, 640, 480, -1, -1, -1, -1.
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
  // At most two presented frames queued or being drawn (see WaitForQueuedFrames).
  if (executor_->PresentsInFlight() >= kMaxFramesAhead && !executor_->Dropping()) {
    // Returns before anything is queued or counted, so the caller can try the same present again.
    if (flags & D3DPRESENT_DONOTWAIT) return D3DERR_WASSTILLDRAWING;
    SubmitPending();
    lock.unlock();
    executor_->WaitForFrames(kMaxFramesAhead);
    lock.lock();
    // Another thread may have released the device during the wait, which resets executor_.
    if (!executor_) return D3D_OK;
  }
  // Counted before the command can reach the render thread, so the count is never behind the
  // queue.
  NoteInFlight(executor_->presentsInFlight, mostPresentsQueued_);
  Emit(Op::Present, cmd);
  SubmitPending();
  return D3D_OK;
}

// The frame latency is bounded as a Direct3D 9 device bounds it: the game may run at most
// two frames ahead of the GPU. A frame is queued from its EndScene or Present until the
// render thread has drawn it; Present and BeginScene wait while two presented frames (or
// two finished scenes) are still queued or being drawn, so the thread that draws runs at the
// speed the GPU draws and the queue, and the memory it holds, stay small. Reads (locks,
// GetRenderTargetData) do not count here: they flush and wait for everything before them.
// Once the program ends (DropQueuedFrames) nothing waits and queued frames are not drawn.
void CDevice::WaitForQueuedFrames(std::unique_lock<std::recursive_mutex>& lock) {
  if (!executor_ || executor_->Dropping()) return;
  // Either count alone is enough to wait: two finished scenes with one queued present still hold
  // the caller back.
  if (executor_->scenesInFlight.load() < kMaxFramesAhead && executor_->PresentsInFlight() < kMaxFramesAhead) return;
  SubmitPending();
  // The device stays usable from other threads while this one waits.
  lock.unlock();
  executor_->WaitForFrames(kMaxFramesAhead);
  lock.lock();
}

void CDevice::NoteInFlight(std::atomic<uint32_t>& counter, uint32_t& most) {
  // fetch_add gives the value from before, so one is added to get the count including this frame.
  // The maximum is a plain integer and relies on the caller's lock.
  const uint32_t now = counter.fetch_add(1) + 1;
  most = std::max(most, now);
}

void CDevice::DropQueuedFrames() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!executor_) return;
  // Told to the executor first, so that the commands submitted next already fall under the drop.
  executor_->DropQueuedFrames();
  SubmitPending();
}

void CDevice::HoldRenderThread(bool hold) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (executor_) executor_->HoldRenderThread(hold);
}

FrameQueueStats CDevice::FrameQueue() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FrameQueueStats stats;
  stats.mostPresentsQueued = mostPresentsQueued_;
  stats.mostScenesQueued = mostScenesQueued_;
  if (executor_) {
    stats.presentsQueued = executor_->PresentsInFlight();
    stats.scenesQueued = executor_->scenesInFlight.load();
    stats.scenesDrawn = executor_->scenesDrawn.load();
    stats.scenesDropped = executor_->scenesDropped.load();
    stats.presentsShown = executor_->presentsShown.load();
    stats.presentsDropped = executor_->presentsDropped.load();
  }
  return stats;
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
  // The caller gets a reference of its own. While it is held, Reset refuses, because the back
  // buffer is in the default pool.
  backBuffer_->Ref();
  *surface = backBuffer_;
  return D3D_OK;
}

HRESULT CDevice::GetSwapChain(UINT index, IDirect3DSwapChain9** result) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("GetSwapChain", double(index));
  if (!result || index != 0) return D3DERR_INVALIDCALL;
  // The swap chain is a member of the device, so a reference to it is counted on the device.
  AddRef();
  *result = &swapChain_;
  return D3D_OK;
}

HRESULT CDevice::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

// A fixed answer of 536870912 bytes, whatever has been created.
UINT CDevice::GetAvailableTextureMem() { return 512u << 20; }

HRESULT CDevice::BeginScene() {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  KN_REC("BeginScene");
  if (failBeginScene_ > 0) {
    --failBeginScene_;
    return D3DERR_INVALIDCALL;
  }
  if (inScene_) return D3DERR_INVALIDCALL;
  WaitForQueuedFrames(lock);
  if (inScene_) return D3DERR_INVALIDCALL;  // another thread began one while this one waited
  inScene_ = true;
  return D3D_OK;
}

HRESULT CDevice::EndScene() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("EndScene");
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  if (executor_) {
    NoteInFlight(executor_->scenesInFlight, mostScenesQueued_);
    // Every scene is submitted at its end, whatever the buffer's size, so the render thread can
    // start on it while the caller prepares the next.
    pending_.PutOp(Op::EndScene);
  }
  SubmitPending();
  return D3D_OK;
}

HRESULT CDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KN_REC("Clear", double(count), double(flags), double(color), F(z), double(stencil));
  // Count and pointer must agree: a count of 2 without rectangles is refused, and so is a count of
  // 0 with a pointer.
  if ((count > 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && depthStencil_ && depthStencil_->format != D3DFMT_D24S8) return D3DERR_INVALIDCALL;
  // On a lost device a valid clear succeeds without doing anything.
  if (coop_ != D3D_OK) return D3D_OK;
  CmdClear cmd{flags, color, z, stencil, count};
  WholeCommand whole(pending_);
  Emit(Op::Clear, cmd);
  // The rectangles follow the fixed part directly, and its count field tells how many there are.
  // MaybeSubmit comes after both, so a command is not split between two buffers.
  if (executor_ && count) pending_.PutBytes(rects, sizeof(D3DRECT) * count);
  MaybeSubmit();
  return D3D_OK;
}

void CDevice::SimulateDeviceLost() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  coop_ = D3DERR_DEVICELOST;
}

// Moves only a lost device on; a working one is left alone. The full cycle is lost, not reset,
// then working again after Reset.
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
  // Copies only the first usedCalls_ entries; those behind them are spare storage from before the
  // last ClearCalls.
  return std::vector<GfxCall>(calls_.begin(), calls_.begin() + std::ptrdiff_t(usedCalls_));
}

std::vector<GfxCall> CDevice::CallsNamed(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<GfxCall> out;
  for (size_t i = 0; i < usedCalls_; ++i)
    if (calls_[i].name == name) out.push_back(calls_[i]);
  return out;
}

void CDevice::ClearCalls() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only the count goes back, so the strings and argument vectors keep their memory for Record.
  usedCalls_ = 0;
  // A new record shows every call a draw needs, from its first draw on.
  NoteCall();
}

void CDevice::SetRecording(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  recording_ = on;
  NoteCall();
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

// Leaves out the device's own back buffer and depth surface, but counts resources that the caller
// has released and the device still binds.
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
    // Nine significant digits are enough to tell any two float values apart. The arguments 0 and
    // 1.5 of a call named Clear come out as Clear(0, 1.5).
    std::snprintf(buf, sizeof(buf), "%s%.9g", i ? ", " : "", args[i]);
    s += buf;
  }
  return s + ")";
}

uint32_t GfxObjectId(IUnknown* object) {
  if (!object) return 0;
  // A cast across from the interface to the resource base, which needs dynamic_cast. Objects that
  // are not CResources, such as the swap chain, give 0 like a null pointer.
  if (auto* r = dynamic_cast<gfx::CResource*>(object)) return r->id;
  return 0;
}

IGfxTestControl* GetGfxTestControl(IDirect3DDevice9* device) {
  // The static cast assumes that the device was made by CDevice::Create.
  return device ? static_cast<gfx::CDevice*>(device) : nullptr;
}

uint64_t GfxCallSerial(IDirect3DDevice9* device) {
  return device ? static_cast<gfx::CDevice*>(device)->CallSerial() : 0;
}

void DropQueuedFrames(IDirect3DDevice9* device) {
  if (device) static_cast<gfx::CDevice*>(device)->DropQueuedFrames();
}

}  // namespace platform
