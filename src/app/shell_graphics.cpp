/*
 * Owns the Direct3D 9 objects behind the game window and carries them from creation through resets
 * and mode changes to release. Create must succeed first; after that the present parameters are
 * the shared record of the current mode, which Reset applies and ToggleFullscreen flips.
 * Resetting, the frame-ready flag, presenting and releasing are serialized by the device lock, so
 * a swap chain is not replaced while it is being presented.
 */
#include "app/shell_graphics.h"

#include "platform/system.h"

using namespace platform;

namespace {
void DirectXError(const char* text) { MessageBox(kNoOwner, text, "DirectX-Error", kMbOk); }
}  // namespace

bool CShellGraphics::Create(HWND window, int32_t width, int32_t height) {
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
  params = D3DPRESENT_PARAMETERS{};
  // One bad dimension replaces both: 0 by 0, or 800 by 0, takes the whole client area.
  if (width < 1 || height < 1) {
    RECT client;
    GetClientRect(window, &client);
    width = client.right - client.left;
    height = client.bottom - client.top;
  }
  params.BackBufferWidth = static_cast<UINT>(width);
  params.BackBufferHeight = static_cast<UINT>(height);
  params.BackBufferFormat = displayMode.Format;
  params.BackBufferCount = 1;
  params.MultiSampleType = D3DMULTISAMPLE_NONE;
  params.MultiSampleQuality = 0;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.hDeviceWindow = GetSdlWindow(window);
  params.Windowed = 1;
  params.EnableAutoDepthStencil = 1;
  params.AutoDepthStencilFormat = D3DFMT_D24S8;
  params.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
  params.FullScreen_RefreshRateInHz = 0;
  params.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  // The size is kept apart from the parameters so that later resets and the full-screen source
  // rectangle use the same picture size.
  requestedWidth = width;
  requestedHeight = height;

  const std::pair<D3DDEVTYPE, DWORD> attempts[] = {
      {D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
      {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
      {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED},
  };
  for (auto [type, flags] : attempts) {
    // Each attempt gets a fresh copy because CreateDevice may write to the structure; only the
    // successful copy is kept, so a failed try cannot affect the next.
    D3DPRESENT_PARAMETERS p = params;
    if (SUCCEEDED(d3d->CreateDevice(D3DADAPTER_DEFAULT, type, params.hDeviceWindow, flags, &p, &device))) {
      params = p;
      break;
    }
    device = nullptr;
  }
  if (!device) {
    DirectXError("D3Dデバイスの作成に失敗");
    return false;
  }
  device->GetSwapChain(0, &swapChain);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  return true;
}

int32_t CShellGraphics::TestCooperativeLevel() {
  // Zero equals D3D_OK, so a missing device reads as nothing to reset.
  if (!device) return 0;
  cooperativeLevel = device->TestCooperativeLevel();
  return cooperativeLevel;
}

bool CShellGraphics::Reset() {
  // This checks the level stored by the last TestCooperativeLevel call, not a new query, so that
  // test has to run before a lost device can be reset.
  if (!d3d || !device || cooperativeLevel == D3DERR_DEVICELOST) return false;
  // Both modes keep the requested back buffer: full screen is the desktop's, and the device
  // scales the picture to fit it.
  params.BackBufferWidth = static_cast<UINT>(requestedWidth);
  params.BackBufferHeight = static_cast<UINT>(requestedHeight);
  params.BackBufferFormat = params.Windowed ? displayMode.Format : D3DFMT_X8R8G8B8;
  // Full screen presents the picture into a part of the desktop, which needs rectangles.
  params.SwapEffect = params.Windowed ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
  // ToggleFullscreen already holds this lock when it calls here, so the lock must allow re-entry
  // by the same thread.
  QZ::CCriticalSectionLock guard(deviceLock);
  // The swap chain belongs to the state before the reset, so its reference is dropped first and a
  // new one fetched after success. The ready flag is cleared too, since a frame drawn before the
  // reset must not be presented.
  SafeRelease(swapChain);
  frameReady = false;
  if (FAILED(device->Reset(&params))) return false;
  device->GetSwapChain(0, &swapChain);
  return true;
}

void CShellGraphics::ToggleFullscreen() {
  if (!device) return;
  {
    // The present thread reads the mode under the device lock.
    QZ::CCriticalSectionLock guard(deviceLock);
    // The mode flips before the reset because Reset picks the back buffer format and swap effect
    // from it.
    params.Windowed = !params.Windowed;
    if (!Reset()) {
      params.Windowed = !params.Windowed;
      return;
    }
  }
  // The window follows only after the device accepted the new mode, and outside the lock, so
  // moving it does not hold up presenting.
  SetWindowFullscreen(window_, !params.Windowed);
  if (params.Windowed) {
    int outerWidth = int(params.BackBufferWidth) + GetSystemMetrics(kSmCxEdge) + GetSystemMetrics(kSmCxDlgFrame) +
                     GetSystemMetrics(kSmCxBorder);
    int outerHeight = int(params.BackBufferHeight) + GetSystemMetrics(kSmCyEdge) + GetSystemMetrics(kSmCyDlgFrame) +
                      GetSystemMetrics(kSmCyBorder) + GetSystemMetrics(kSmCyCaption);
    // Centres the window on the screen: an outer width of 816 on a 1920 wide screen gives a left
    // edge of (1920 - 816) / 2 = 552.
    SetWindowPos(window_, kHwndNoTopMost, (GetSystemMetrics(kSmCxScreen) - outerWidth) / 2,
                 (GetSystemMetrics(kSmCyScreen) - outerHeight) / 2, outerWidth, outerHeight, kSwpFrameChanged);
  }
}

void CShellGraphics::SetFrameReady(bool ready) {
  QZ::CCriticalSectionLock guard(deviceLock);
  frameReady = ready;
}

bool CShellGraphics::Present() {
  // A busy lock means skipping this present instead of waiting; the flag is untouched, so a later
  // call can still show the frame.
  if (!deviceLock.TryEnter()) return false;
  bool presented = false;
  if (frameReady && swapChain) {
    HRESULT result;
    if (params.SwapEffect == D3DSWAPEFFECT_COPY) {
      // Full screen: the picture scaled to fit the desktop with its aspect ratio kept.
      RECT source{0, 0, requestedWidth, requestedHeight};
      RECT dest = GetPictureRect(window_, requestedWidth, requestedHeight);
      result = swapChain->Present(&source, &dest, nullptr, nullptr, D3DPRESENT_DONOTWAIT);
    } else {
      // With the do-not-wait flag a busy GPU makes the call fail at once. The frame then stays
      // ready and the next call tries again.
      result = swapChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT);
    }
    if (SUCCEEDED(result)) {
      frameReady = false;
      presented = true;
    }
  }
  deviceLock.Leave();
  return presented;
}

void CShellGraphics::Release() {
  QZ::CCriticalSectionLock guard(deviceLock);
  // Children go before their parents: swap chain, device, then the Direct3D object.
  SafeRelease(swapChain);
  SafeRelease(device);
  SafeRelease(d3d);
}
