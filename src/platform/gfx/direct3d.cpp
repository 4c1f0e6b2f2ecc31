// The objects that make devices: one over SDL's displays for the GL backend, one with
// scripted display modes and failures for the recording backend.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/gfx/device.h"
#include "platform/gfx/gl_backend.h"

namespace platform {

namespace {
// Read each time Direct3DCreate9 runs. An object keeps the choice it was made with, so a later
// change affects new objects only.
std::atomic<GfxBackend> g_backend{GfxBackend::OpenGL};
// Held while a scripted failure is counted down and while the list of CreateDevice calls is read
// or changed.
std::mutex g_recordingMutex;
RecordingDirect3DFailures g_recording;
std::vector<std::pair<D3DDEVTYPE, DWORD>> g_createCalls;

// Both backends report these same capabilities; only the device type and the extra texture bits
// vary. The stream and render target limits come from the constants that size the binding arrays,
// so raising those constants raises the reported limits as well.
D3DCAPS9 DefaultCaps(D3DDEVTYPE type, DWORD extraTextureCaps) {
  D3DCAPS9 c{};
  c.DeviceType = type;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP |
                  D3DPTEXTURECAPS_CUBEMAP | extraTextureCaps;
  c.TextureFilterCaps = c.CubeTextureFilterCaps = 0x03030700u;
  c.TextureAddressCaps = 0x1F;
  c.StencilCaps = 0x1FF;
  c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
  c.MaxTextureWidth = c.MaxTextureHeight = 8192;
  c.MaxTextureAspectRatio = 8192;
  c.MaxAnisotropy = 16;
  c.MaxTextureBlendStages = c.MaxSimultaneousTextures = 8;
  c.MaxPrimitiveCount = 0xFFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = kMaxStreams;
  c.MaxStreamStride = 508;
  c.VertexShaderVersion = D3DVS_VERSION(3, 0);
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = D3DPS_VERSION(3, 0);
  c.NumSimultaneousRTs = kMaxRenderTargets;
  return c;
}

// One class serves both backends, and recording_ decides in each method whether the answer comes
// from the scripted settings or from SDL. The count starts at 1, so the creator already owns a
// reference.
class CDirect3D final : public IDirect3D9 {
 public:
  explicit CDirect3D(bool recording) : recording_(recording) {}
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    // The new count is kept in a local because the object, and refs_ with it, may be gone by the
    // time of the return.
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  UINT GetAdapterCount() override { return 1; }

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (!mode || adapter != 0) return D3DERR_INVALIDCALL;
    if (recording_) {
      std::lock_guard<std::mutex> lock(g_recordingMutex);
      // The scripted failures are countdowns: a value of 2 makes the next two calls fail and the
      // third succeed.
      if (g_recording.getDisplayMode > 0) {
        --g_recording.getDisplayMode;
        return D3DERR_NOTAVAILABLE;
      }
      *mode = g_recording.displayMode;
      return D3D_OK;
    }
    SDL_DisplayMode dm;
    // If SDL can't report a usable desktop mode, the caller still gets D3D_OK with 800x600 at 60
    // Hz.
    if (SDL_GetDesktopDisplayMode(0, &dm) != 0 || dm.w <= 0) {
      *mode = D3DDISPLAYMODE{800, 600, 60, D3DFMT_X8R8G8B8};
      return D3D_OK;
    }
    *mode = D3DDISPLAYMODE{UINT(dm.w), UINT(dm.h), UINT(dm.refresh_rate), D3DFMT_X8R8G8B8};
    return D3D_OK;
  }

  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
    // D3DFMT_UNKNOWN is accepted as a synonym for X8R8G8B8, the format that the SDL modes are
    // reported in. Other formats have no modes.
    if (adapter != 0 || (format != D3DFMT_X8R8G8B8 && format != D3DFMT_UNKNOWN)) return 0;
    return UINT(Modes().size());
  }

  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode) override {
    if (!mode || adapter != 0) return D3DERR_INVALIDCALL;
    // The list is built anew on each call, so the index is checked against this list and not
    // against an earlier GetAdapterModeCount.
    auto modes = Modes();
    if (index >= modes.size() || (format != D3DFMT_X8R8G8B8 && format != D3DFMT_UNKNOWN)) return D3DERR_INVALIDCALL;
    *mode = modes[index];
    return D3D_OK;
  }

  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    if (!caps || adapter != 0) return D3DERR_INVALIDCALL;
    *caps = DefaultCaps(type, recording_ ? RecordingDirect3DSettings().textureCaps : 0);
    return D3D_OK;
  }

  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, void* focusWindow, DWORD flags, D3DPRESENT_PARAMETERS* params,
                       IDirect3DDevice9** device) override {
    if (!device || !params || adapter != 0) return D3DERR_INVALIDCALL;
    *device = nullptr;
    // The work is done on a copy, so a failed call leaves the caller's structure as it was. The GL
    // path writes the completed values back once the device exists.
    D3DPRESENT_PARAMETERS p = *params;
    if (!p.hDeviceWindow) p.hDeviceWindow = focusWindow;
    // A zero back-buffer size in a window means the window's client size.
    if ((p.BackBufferWidth == 0 || p.BackBufferHeight == 0) && p.Windowed && p.hDeviceWindow && !recording_) {
      int w = 0, h = 0;
      SDL_GetWindowSize(static_cast<SDL_Window*>(p.hDeviceWindow), &w, &h);
      // Only a dimension that is 0 gets filled in: 640x0 in an 800x600 window becomes 640x600. The
      // minimum of 1 keeps a window without area from giving an empty back buffer.
      if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max(1, w));
      if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max(1, h));
    }
    if (recording_) {
      DWORD extraCaps;
      {
        std::lock_guard<std::mutex> lock(g_recordingMutex);
        // Logged before the scripted failure is looked at, so RecordedCreateDeviceCalls also lists
        // the attempts that failed.
        g_createCalls.emplace_back(type, flags);
        if (g_recording.createDevice > 0) {
          --g_recording.createDevice;
          return D3DERR_NOTAVAILABLE;
        }
        // Copied while the lock is held, since the device is created after the lock has been
        // released.
        extraCaps = g_recording.textureCaps;
      }
      *device = gfx::CDevice::Create(p, nullptr, DefaultCaps(type, extraCaps), nullptr);
      return *device ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    std::string error;
    *device = gfx::CDevice::Create(p, gfx::CreateGlExecutor, DefaultCaps(type, 0), &error);
    if (!*device) {
      SDL_LogWarn(SDL_LOG_CATEGORY_RENDER, "graphics device: %s", error.c_str());
      return D3DERR_NOTAVAILABLE;
    }
    *params = p;
    return D3D_OK;
  }

 private:
  // The result has at least one entry in either mode: a script without modes yields its display
  // mode, and an empty SDL list yields 800x600.
  std::vector<D3DDISPLAYMODE> Modes() {
    if (recording_) {
      std::lock_guard<std::mutex> lock(g_recordingMutex);
      if (g_recording.modes.empty()) return {g_recording.displayMode};
      return g_recording.modes;
    }
    std::vector<D3DDISPLAYMODE> out;
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; ++i) {
      SDL_DisplayMode dm;
      if (SDL_GetDisplayMode(0, i, &dm) == 0)
        out.push_back(D3DDISPLAYMODE{UINT(dm.w), UINT(dm.h), UINT(dm.refresh_rate), D3DFMT_X8R8G8B8});
    }
    if (out.empty()) out.push_back(D3DDISPLAYMODE{800, 600, 60, D3DFMT_X8R8G8B8});
    return out;
  }

  bool recording_;
  std::atomic<ULONG> refs_{1};
};
}  // namespace

void SetDirect3DBackend(GfxBackend backend) { g_backend.store(backend); }
GfxBackend GetDirect3DBackend() { return g_backend.load(); }

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  if (g_backend.load() == GfxBackend::Recording) {
    {
      std::lock_guard<std::mutex> lock(g_recordingMutex);
      if (g_recording.createDirect3D > 0) {
        --g_recording.createDirect3D;
        return nullptr;
      }
    }
    return new CDirect3D(true);
  }
  // SDL's video subsystem is started here if the program hasn't done so yet.
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  return new CDirect3D(false);
}

// Bypasses both the backend selection and the scripted createDirect3D failures; the later methods
// still follow the script.
IDirect3D9* CreateRecordingDirect3D() { return new CDirect3D(true); }

RecordingDirect3DFailures& RecordingDirect3DSettings() { return g_recording; }

std::vector<std::pair<D3DDEVTYPE, DWORD>> RecordedCreateDeviceCalls() {
  std::lock_guard<std::mutex> lock(g_recordingMutex);
  return g_createCalls;
}

void ClearRecordedCreateDeviceCalls() {
  std::lock_guard<std::mutex> lock(g_recordingMutex);
  g_createCalls.clear();
}

// Without an executor factory the device is created with no GL executor behind it.
IDirect3DDevice9* CreateRecordingDevice(const D3DPRESENT_PARAMETERS& params) {
  return gfx::CDevice::Create(params, nullptr, DefaultCaps(D3DDEVTYPE_HAL, 0), nullptr);
}

D3DPRESENT_PARAMETERS MakeWindowedPresentParameters(void* window, UINT width, UINT height) {
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = width;
  p.BackBufferHeight = height;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.hDeviceWindow = window;
  p.Windowed = 1;
  p.EnableAutoDepthStencil = 1;
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  p.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
  p.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  return p;
}

// No window is passed, so the GL executor makes a hidden one of the requested size, and presents
// don't wait for the display's refresh. The error text is written only on failure, and error may
// be null.
IDirect3DDevice9* CreateOffscreenDevice(UINT width, UINT height, std::string* error) {
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = std::string("SDL video: ") + SDL_GetError();
    return nullptr;
  }
  D3DPRESENT_PARAMETERS p = MakeWindowedPresentParameters(nullptr, width, height);
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  std::string why;
  IDirect3DDevice9* device = gfx::CDevice::Create(p, gfx::CreateGlExecutor, DefaultCaps(D3DDEVTYPE_HAL, 0), &why);
  if (!device && error) *error = why;
  return device;
}

}  // namespace platform
