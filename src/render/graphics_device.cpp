/*
 * Creates the Direct3D 9 device, resets it when the display mode changes or the device has been
 * lost, and tells registered resource holders to release and rebuild around that reset. Reset
 * works from the requested size and the desktop mode stored by Create, and records the picture
 * size that GetPresentRects later maps onto the back buffer. The device lock is taken before the
 * restore lock wherever both are held, and new code must keep that order to avoid a deadlock.
 */
#include "render/graphics_device.h"

#include <algorithm>

#include "platform/system.h"

using namespace platform;

namespace {
void DirectXError(const char* text) { MessageBox(kNoOwner, text, "DirectX-Error", kMbOk); }

// The frame the window adds around its client area, without the caption.
int FrameWidth() {
  return GetSystemMetrics(kSmCxEdge) + GetSystemMetrics(kSmCxDlgFrame) + GetSystemMetrics(kSmCxBorder);
}
int FrameHeight() {
  return GetSystemMetrics(kSmCyEdge) + GetSystemMetrics(kSmCyDlgFrame) + GetSystemMetrics(kSmCyBorder);
}
}  // namespace

CGraphicsDevice& CGraphicsDevice::Instance() {
  static CGraphicsDevice instance;
  return instance;
}

// Drops the lists alone; the Direct3D objects are given back by Release.
CGraphicsDevice::~CGraphicsDevice() {
  functionList_.clear();
  restoreList_.clear();
}

bool CGraphicsDevice::Create(HWND window, int32_t width, int32_t height) {
  window_ = window;
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) {
    DirectXError("D3Dオブジェクトの作成に失敗");
    return false;
  }
  if (FAILED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode))) {
    DirectXError("ディスプレイモードの取得に失敗");
    return false;
  }
  presentParameters = D3DPRESENT_PARAMETERS{};
  if (width < 1 || height < 1) {
    RECT client{};
    GetClientRect(window, &client);
    width = client.right - client.left;
    height = client.bottom - client.top;
  }
  D3DPRESENT_PARAMETERS& p = presentParameters;
  p.BackBufferWidth = static_cast<UINT>(width);
  p.BackBufferHeight = static_cast<UINT>(height);
  // A windowed back buffer takes the desktop's format, so the display mode has to be read first.
  p.BackBufferFormat = displayMode.Format;
  p.BackBufferCount = 1;
  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  p.MultiSampleQuality = 0;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.hDeviceWindow = window ? GetSdlWindow(window) : nullptr;
  p.Windowed = 1;
  p.EnableAutoDepthStencil = 1;
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  p.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
  p.FullScreen_RefreshRateInHz = 0;
  p.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  requestedWidth = pictureWidth = width;
  requestedHeight = pictureHeight = height;

  // Tried in order of preference, and the first success ends the loop. Multithreaded creation is
  // asked for throughout because other threads use the device too.
  const std::pair<D3DDEVTYPE, DWORD> attempts[] = {
      {D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
      {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
      {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
  };
  for (auto [type, flags] : attempts) {
    if (SUCCEEDED(d3d->CreateDevice(D3DADAPTER_DEFAULT, type, p.hDeviceWindow, flags, &p, &device)) && device)
      break;
    // A failed attempt must not leave a pointer behind that the check after the loop would take
    // for a device.
    device = nullptr;
  }
  if (!device) {
    DirectXError("D3Dデバイスの作成に失敗");
    return false;
  }
  device->GetDeviceCaps(&caps);
  device->GetSwapChain(0, &swapChain);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  return true;
}

// Without a device this answers the last stored level, which starts at 0.
HRESULT CGraphicsDevice::TestCooperativeLevel() {
  if (!device) return cooperativeLevel.load();
  cooperativeLevel = device->TestCooperativeLevel();
  return cooperativeLevel.load();
}

bool CGraphicsDevice::Reset() {
  // Tests the stored level, not the device itself, so a loss is noticed here once
  // TestCooperativeLevel has recorded it.
  if (!d3d || !device || cooperativeLevel == D3DERR_DEVICELOST) return false;
  D3DPRESENT_PARAMETERS& p = presentParameters;
  if (p.Windowed) {
    p.BackBufferWidth = static_cast<UINT>(requestedWidth);
    p.BackBufferHeight = static_cast<UINT>(requestedHeight);
    p.BackBufferFormat = displayMode.Format;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pictureWidth = requestedWidth;
    pictureHeight = requestedHeight;
  } else {
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    // The primary display at its desktop mode: a picture of its aspect ratio at the
    // requested width needs at least this height.
    int32_t monitorWidth = int32_t(displayMode.Width);
    // With a 1920x1200 desktop and 1280x720 requested, the aspect height is 1200 * 1280 / 1920 =
    // 800, so 800 rows are required. The product is taken in 64 bits to avoid overflow.
    int32_t monitorHeight = int32_t(displayMode.Height);
    int32_t aspectHeight = monitorWidth > 0 ? int32_t(int64_t(monitorHeight) * requestedWidth / monitorWidth) : 0;
    int32_t requiredHeight = std::max(requestedHeight, aspectHeight);
    // Starts above real mode heights so that the smallest sufficient one wins. In the example a
    // list offering 1280x1024 and 1280x960 gives 960; without a match the required height itself
    // is used.
    UINT best = 65535;
    bool found = false, exact = false;
    UINT count = d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8);
    for (UINT i = 0; i < count; ++i) {
      D3DDISPLAYMODE mode{};
      if (FAILED(d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8, i, &mode))) break;
      if (int64_t(mode.Width) != requestedWidth || int64_t(mode.Height) < requiredHeight) continue;
      if (int64_t(mode.Height) == requiredHeight) exact = true;
      if (mode.Height < best) best = mode.Height, found = true;
    }
    p.BackBufferWidth = static_cast<UINT>(requestedWidth);
    p.BackBufferHeight = found ? best : static_cast<UINT>(requiredHeight);
    p.SwapEffect = exact ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
    pictureWidth = requestedWidth;
    pictureHeight = requiredHeight;
  }

  // Full screen covers the desktop without changing its mode, so the picture is always
  // presented through rectangles that keep its aspect ratio (see GetPresentRects).
  D3DPRESENT_PARAMETERS deviceParameters = presentParameters;
  // Changes just the copy handed to the device, so IsCopySwap keeps answering from the mode search
  // above.
  if (!p.Windowed) deviceParameters.SwapEffect = D3DSWAPEFFECT_COPY;
  // Both locks stay held through the callbacks, which may add or remove entries on this thread;
  // that relies on the locks being re-entrant, as does the call from ToggleFullscreen.
  QZ::CCriticalSectionLock deviceGuard(deviceLock);
  QZ::CCriticalSectionLock restoreGuard(restoreLock);
  // Direct3D 9 refuses a reset while default-pool resources exist, so holders release theirs
  // first. If the reset fails they stay released until a later one succeeds.
  WalkRestoreList(true);
  SafeRelease(swapChain);
  if (FAILED(device->Reset(&deviceParameters))) return false;
  device->GetSwapChain(0, &swapChain);
  WalkRestoreList(false);
  return true;
}

void CGraphicsDevice::WalkRestoreList(bool lost) {
  // Every entry is called once even when callbacks change the list: removed entries are
  // skipped, appended ones are reached in the same walk.
  std::vector<IRestore*> called;
  // The search restarts from the front after a callback, since a change to the list would
  // invalidate an iterator. If A removes itself and adds C to the list A, B, the walk goes on with
  // B and then C.
  for (;;) {
    IRestore* next = nullptr;
    for (IRestore* entry : restoreList_) {
      if (std::find(called.begin(), called.end(), entry) == called.end()) {
        next = entry;
        break;
      }
    }
    if (!next) return;
    called.push_back(next);
    // An adapter removed by its own callback stays alive until the call returns.
    std::vector<std::shared_ptr<CRestoreFunction>> keepAlive = functionList_;
    if (lost) {
      next->OnLostDevice();
    } else {
      next->OnResetDevice();
    }
  }
}

void CGraphicsDevice::ToggleFullscreen() {
  if (!device) return;
  {
    // The present thread reads the mode under the device lock.
    QZ::CCriticalSectionLock guard(deviceLock);
    // Flipped before the call because Reset chooses its branch by this flag.
    presentParameters.Windowed = !presentParameters.Windowed;
    if (!Reset()) {
      presentParameters.Windowed = !presentParameters.Windowed;
      return;
    }
  }
  // The window is changed after the device lock is dropped, so other threads can use the device
  // meanwhile.
  if (!window_) return;
  SetWindowFullscreen(window_, !presentParameters.Windowed);
  if (presentParameters.Windowed) {
    int outerWidth = int(presentParameters.BackBufferWidth) + FrameWidth();
    int outerHeight = int(presentParameters.BackBufferHeight) + FrameHeight() + GetSystemMetrics(kSmCyCaption);
    SetWindowPos(window_, kHwndNoTopMost, (GetSystemMetrics(kSmCxScreen) - outerWidth) / 2,
                 (GetSystemMetrics(kSmCyScreen) - outerHeight) / 2, outerWidth, outerHeight, kSwpFrameChanged);
  }
}

bool CGraphicsDevice::GetPresentRects(RECT& source, RECT& dest) {
  if (presentParameters.Windowed) return false;
  source = RECT{0, 0, pictureWidth, pictureHeight};
  const int64_t bw = presentParameters.BackBufferWidth, bh = presentParameters.BackBufferHeight;
  const int64_t mw = displayMode.Width, mh = displayMode.Height;
  dest = RECT{0, 0, int32_t(bw), int32_t(bh)};
  if (mw > 0 && mh > 0) {
    // The back buffer covers the desktop; the picture goes where it fits the desktop with its
    // aspect ratio kept (the whole back buffer when the aspect ratios agree).
    RECT fit = FitPictureRect(int(mw), int(mh), pictureWidth, pictureHeight);
    // Scales desktop coordinates to the back buffer: a left edge of 240 on a 1920-wide desktop
    // becomes 240 * 1280 / 1920 = 160 in a 1280-wide buffer.
    dest = RECT{int32_t(fit.left * bw / mw), int32_t(fit.top * bh / mh), int32_t(fit.right * bw / mw),
                int32_t(fit.bottom * bh / mh)};
  }
  // An empty destination also gives false, with both rectangles already written.
  return dest.right > dest.left && dest.bottom > dest.top;
}

void CGraphicsDevice::Release() {
  SafeRelease(swapChain);
  SafeRelease(device);
  SafeRelease(d3d);
}

// Adding the same object twice keeps one entry, so a single RemoveRestore undoes it.
void CGraphicsDevice::AddRestore(IRestore* restore) {
  QZ::CCriticalSectionLock guard(restoreLock);
  if (std::find(restoreList_.begin(), restoreList_.end(), restore) == restoreList_.end())
    restoreList_.push_back(restore);
}

void CGraphicsDevice::RemoveRestore(IRestore* restore) {
  QZ::CCriticalSectionLock guard(restoreLock);
  auto it = std::find(restoreList_.begin(), restoreList_.end(), restore);
  if (it != restoreList_.end()) restoreList_.erase(it);
}

// The restore list holds a bare pointer, so functionList_ keeps the adapter alive. Owners are not
// checked for duplicates: registering twice makes two adapters, and RemoveRestoreFunction takes
// away one per call.
void CGraphicsDevice::AddRestoreFunction(std::shared_ptr<CRestoreFunction> function) {
  QZ::CCriticalSectionLock guard(deviceLock);
  functionList_.push_back(function);
  AddRestore(function.get());
}

void CGraphicsDevice::RemoveRestoreFunction(const void* owner) {
  QZ::CCriticalSectionLock guard(deviceLock);
  auto it = std::find_if(functionList_.begin(), functionList_.end(),
                         [owner](const std::shared_ptr<CRestoreFunction>& f) { return f->GetOwner() == owner; });
  if (it == functionList_.end()) return;
  // The bare pointer leaves the restore list before the erase, which may destroy the adapter.
  RemoveRestore(it->get());
  functionList_.erase(it);
}

size_t CGraphicsDevice::GetRestoreCount() {
  QZ::CCriticalSectionLock guard(restoreLock);
  return restoreList_.size();
}
