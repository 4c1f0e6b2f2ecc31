#pragma once
// The program's one graphics device: creation for the main window, reset after loss or a
// windowed/full-screen switch, the restore list that every holder of default-pool resources
// joins, and the device lock that serialises drawing, present, texture threads and reset.
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/critical_section.h"
#include "platform/gfx/d3d9.h"
#include "platform/window/window.h"
#include "render/restore.h"

class CGraphicsDevice {
 public:
  // The program's device object (made at program load, destroyed at exit).
  static CGraphicsDevice& Instance();

  CGraphicsDevice() = default;
  ~CGraphicsDevice();
  CGraphicsDevice(const CGraphicsDevice&) = delete;
  CGraphicsDevice& operator=(const CGraphicsDevice&) = delete;

  // Creates the device for the window (falls back to software vertex processing, then the
  // reference device); false after a "DirectX-Error" box. A width or height below 1 takes
  // the window's client size for both.
  bool Create(platform::HWND window, int32_t width, int32_t height);
  // Re-applies the present parameters for the current windowed/full-screen choice, releasing
  // every restore object before and re-creating it after. Refused while the device is lost.
  bool Reset();
  // Flips windowed/full screen through Reset and places the window (desktop full screen, or
  // centred on the screen); a failed reset flips back and leaves the window alone.
  void ToggleFullscreen();
  // Releases swap chain, device and Direct3D object, in that order.
  void Release();
  // Stores and returns the device's cooperative level (the main thread's idle step).
  platform::HRESULT TestCooperativeLevel();

  void AddRestore(IRestore* restore);
  void RemoveRestore(IRestore* restore);
  // Restore adapters for owners that are not IRestore objects.
  void AddRestoreFunction(std::shared_ptr<CRestoreFunction> function);
  void RemoveRestoreFunction(const void* owner);

  bool IsWindowed() const { return presentParameters.Windowed != 0; }
  bool IsCopySwap() const { return presentParameters.SwapEffect == platform::D3DSWAPEFFECT_COPY; }
  // The rectangles of a full-screen present: the picture, and where it goes in the back
  // buffer that covers the desktop (fitted with its aspect ratio kept). False in windowed
  // mode (the whole back buffer, no rectangles).
  bool GetPresentRects(platform::RECT& source, platform::RECT& dest);
  size_t GetRestoreCount();

  // Read directly by the drawing code.
  QZ::CCriticalSection deviceLock;
  QZ::CCriticalSection restoreLock;
  platform::IDirect3D9* d3d = nullptr;
  platform::IDirect3DDevice9* device = nullptr;
  platform::IDirect3DSwapChain9* swapChain = nullptr;
  platform::D3DCAPS9 caps{};
  platform::D3DPRESENT_PARAMETERS presentParameters{};
  platform::D3DDISPLAYMODE displayMode{};
  std::atomic<platform::HRESULT> cooperativeLevel{0};  // read by the texture threads
  int32_t requestedWidth = 0;
  int32_t requestedHeight = 0;
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;

 private:
  // Calls every entry once; entries may be removed or appended by the callbacks meanwhile.
  void WalkRestoreList(bool lost);

  platform::HWND window_ = nullptr;
  std::vector<IRestore*> restoreList_;
  std::vector<std::shared_ptr<CRestoreFunction>> functionList_;
};

namespace render_detail {
template <class T>
IRestore* AsRestore(T* owner) {
  if constexpr (std::is_base_of_v<IRestore, T>) {
    return static_cast<IRestore*>(owner);
  } else if constexpr (std::is_polymorphic_v<T>) {
    return dynamic_cast<IRestore*>(owner);
  } else {
    return nullptr;
  }
}
}  // namespace render_detail

// Joins the owner to the restore list: an IRestore directly, any other owner through an
// adapter that calls its release and re-create member functions.
template <class T>
using RestoreMember = void (std::type_identity_t<T>::*)();

template <class T>
void RegisterRestore(T* owner, RestoreMember<T> release = nullptr, RestoreMember<T> recreate = nullptr,
                     CGraphicsDevice& graphics = CGraphicsDevice::Instance()) {
  if (IRestore* restore = render_detail::AsRestore(owner)) {
    graphics.AddRestore(restore);
    return;
  }
  std::function<void()> lost, reset;
  if (release) lost = [owner, release] { (owner->*release)(); };
  if (recreate) reset = [owner, recreate] { (owner->*recreate)(); };
  graphics.AddRestoreFunction(std::make_shared<CRestoreFunction>(std::move(lost), std::move(reset), owner));
}

template <class T>
void UnregisterRestore(T* owner, CGraphicsDevice& graphics = CGraphicsDevice::Instance()) {
  if (IRestore* restore = render_detail::AsRestore(owner)) {
    graphics.RemoveRestore(restore);
    return;
  }
  graphics.RemoveRestoreFunction(owner);
}
