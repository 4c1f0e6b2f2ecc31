#pragma once
// The recording backend: the device interface with every call recorded with its arguments,
// for unit tests of state caches and call order. It draws nothing; resources keep their bytes,
// so locks and reads behave. Calls, failures and the lost state can be steered from a test.
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace platform {

// One recorded call. Arguments are numbers: enum values and integers as given, floats as
// values, objects by their id (see GfxObjectId; 0 for null), pointers to records by content
// where it matters (rectangle corners, viewport fields).
struct GfxCall {
  std::string name;
  std::vector<double> args;
  std::string ToString() const;
  bool operator==(const GfxCall& other) const { return name == other.name && args == other.args; }
};

// The GL backend's frame queue: the most presents and finished scenes ever queued or being
// drawn at once, those queued now, and what the render thread did with the ones it reached.
struct FrameQueueStats {
  uint32_t mostPresentsQueued = 0, mostScenesQueued = 0;
  uint32_t presentsQueued = 0, scenesQueued = 0;
  uint64_t scenesDrawn = 0, scenesDropped = 0, presentsShown = 0, presentsDropped = 0;
};

// Steering and inspection of one device (either backend; recording is on for recording devices).
class IGfxTestControl {
 public:
  virtual ~IGfxTestControl() = default;
  virtual std::vector<GfxCall> Calls() = 0;
  // The recorded calls with the given name, in order.
  virtual std::vector<GfxCall> CallsNamed(const std::string& name) = 0;
  virtual void ClearCalls() = 0;
  virtual void SetRecording(bool on) = 0;
  // The next `count` calls of BeginScene fail with D3DERR_INVALIDCALL.
  virtual void FailBeginScene(int count) = 0;
  // The next `count` calls of Present fail with the given result.
  virtual void FailPresent(int count, HRESULT result = D3DERR_WASSTILLDRAWING) = 0;
  // The next `count` calls of the named creation method ("CreateTexture", "CreateVertexBuffer",
  // "CreateRenderTarget", ...) fail with D3DERR_OUTOFVIDEOMEMORY.
  virtual void FailCreate(const std::string& method, int count) = 0;
  // Default-pool resources alive (those that make Reset fail while referenced).
  virtual int LiveDefaultPoolResources() = 0;
  // GL backend: the render thread stops before its next command buffer while held (until
  // released, or until the device drops its queued frames), as a GPU far behind would.
  virtual void HoldRenderThread(bool hold) = 0;
  virtual FrameQueueStats FrameQueue() = 0;
};

// The test control of a device made by this layer (never null for such a device).
IGfxTestControl* GetGfxTestControl(IDirect3DDevice9* device);

// Identifier of a resource, shader or declaration as it appears in recorded calls.
uint32_t GfxObjectId(IUnknown* object);

// Failures of the recording IDirect3D9 object, process-wide, for device-creation tests.
struct RecordingDirect3DFailures {
  int createDirect3D = 0;      // Direct3DCreate9 returns null this many times
  int getDisplayMode = 0;      // GetAdapterDisplayMode fails this many times
  int createDevice = 0;        // CreateDevice fails this many times
  D3DDISPLAYMODE displayMode{800, 600, 60, D3DFMT_X8R8G8B8};
  std::vector<D3DDISPLAYMODE> modes;  // EnumAdapterModes; empty means {displayMode}
  DWORD textureCaps = 0;       // extra texture caps of created devices (e.g. D3DPTEXTURECAPS_SQUAREONLY)
};
RecordingDirect3DFailures& RecordingDirect3DSettings();
// The CreateDevice calls made on recording IDirect3D9 objects: (device type, behaviour flags).
std::vector<std::pair<D3DDEVTYPE, DWORD>> RecordedCreateDeviceCalls();
void ClearRecordedCreateDeviceCalls();

// A recording IDirect3D9 object.
IDirect3D9* CreateRecordingDirect3D();
// A recording device with the given presentation parameters (window may be null).
IDirect3DDevice9* CreateRecordingDevice(const D3DPRESENT_PARAMETERS& params);

}  // namespace platform
