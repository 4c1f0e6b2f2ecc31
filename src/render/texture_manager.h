#pragma once
// The one registry of textures: every texture of the program lives in a handle table and is
// named by a Handle; files are shared by name through a reference-counted cache. A loader
// thread decodes queued files in the background and an idle-priority releaser drops
// textures away from the game thread; late results are checked against the slot's serial.
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/critical_section.h"
#include "core/handle_manager.h"
#include "core/resource_cache.h"
#include "core/thread.h"
#include "platform/gfx/d3d9.h"
#include "platform/system.h"

class CGraphicsDevice;
class CMFont;

class CTextureManager {
 public:
  struct TEXTURE_INFO {
    platform::IDirect3DBaseTexture9* texture;  // a 2D texture, or a cube map from a DDS file
    uint16_t width;
    uint16_t height;
    uint8_t state;  // kPending, kReady, kFailed or kReleased
  };
  // kFailed: a background load whose file did not decode; the slot has no texture, as a
  // synchronous load that fails gives none.
  enum : uint8_t { kPending = 0, kReady = 1, kFailed = 2, kReleased = 3 };

  static CTextureManager& Instance();
  explicit CTextureManager(CGraphicsDevice& graphics);
  ~CTextureManager();
  CTextureManager(const CTextureManager&) = delete;
  CTextureManager& operator=(const CTextureManager&) = delete;

  Handle CreateTexture(int32_t width, int32_t height, platform::D3DPOOL pool);
  Handle RegisterTexture(platform::IDirect3DTexture9* texture);
  Handle LoadTexture(const char* name);
  Handle CreateTextureFromFile(const char* name);
  // A 256×256 texture with the text drawn by the font.
  Handle CreateTextTexture(const char* text, CMFont& font);
  // Draws text into the texture at (x, y); only pixels the text covers (alpha above 0) are
  // written. The extents are clipped to the texture and written back.
  void DrawTextToTexture(int32_t& outWidth, int32_t& outHeight, const char* text, CMFont& font, int32_t x, int32_t y,
                         Handle handle);
  bool ReleaseTexture(Handle handle);
  Handle LoadTextureAsync(const char* name);
  bool ReleaseTextureAsync(Handle handle);
  // The 2D texture of the handle (null for none, a stale handle, a pending load or a cube map).
  platform::IDirect3DTexture9* GetTexture(Handle handle);
  platform::IDirect3DBaseTexture9* GetBaseTexture(Handle handle);
  // A copy of the slot (false for none or a stale handle).
  bool GetInfo(Handle handle, TEXTURE_INFO& info);
  bool SwapTextures(Handle a, Handle b);
  // Releases the slot's texture but keeps the handle (state released) so that holders of the
  // handle keep it across a device reset; SetSlotTexture fills such a slot again.
  bool ReleaseTextureInPlace(Handle handle);
  bool SetSlotTexture(Handle handle, platform::IDirect3DBaseTexture9* texture, uint16_t width, uint16_t height);
  void SetTexture(uint32_t stage, Handle handle);

  void StartThreads();
  // Clears the running flag, wakes both threads and joins them (the render manager's shutdown).
  void StopThreads();
  // Waits until the request and release queues are empty (tests and tools).
  void WaitIdle();
  // Loads queued or being decoded.
  size_t PendingCount();

  // The two file decoders: a DDS file (D3DERR_INVALIDCALL when the file is not one this
  // decoder takes), and the BMP/PNG/".cv2" images.
  platform::HRESULT CreateTextureFromDDS(const char* name, uint16_t& width, uint16_t& height,
                                         platform::IDirect3DBaseTexture9*& texture);
  platform::HRESULT CreateTextureFromBitmap(const char* name, uint16_t& width, uint16_t& height,
                                            platform::IDirect3DBaseTexture9*& texture);
  // A managed A8R8G8B8 texture of width × height with the text drawn into it.
  platform::HRESULT CreateTextureFromText(int32_t height, CMFont& font, platform::IDirect3DTexture9*& texture,
                                          const char* text, int32_t width, int32_t* textWidth, int32_t* textHeight);
  // Textures in the release queue (tests).
  size_t ReleaseQueueSize();

 private:
  bool TakeOutTexture(Handle handle, bool freeSlot);
  struct Request {
    std::string name;
    Handle handle;
  };
  TEXTURE_INFO* MakeUnnamedSlot(Handle& handle);
  template <class Make>
  Handle FillUnnamedSlot(Make make);
  void MarkNamed(int32_t index, bool named);
  bool IsNamed(int32_t index);
  // Drops one use of the slot's name; 0 for an unnamed slot.
  int32_t ReleaseName(int32_t index);
  platform::HRESULT DecodeFile(const char* name, uint16_t& width, uint16_t& height,
                               platform::IDirect3DBaseTexture9*& texture);
  platform::HRESULT CreatePlainTexture(uint32_t width, uint32_t height, platform::D3DFORMAT format,
                                       platform::D3DPOOL pool, platform::IDirect3DTexture9** texture);
  bool DeviceReady();
  void LoaderMain();
  void ReleaserMain();

  CGraphicsDevice& graphics_;
  CHandleManager<TEXTURE_INFO> table_;
  CResourceCache<TEXTURE_INFO> cache_;
  std::atomic<bool> running_{false};
  CThread loaderThread_;
  CThread releaserThread_;
  platform::CAutoResetEvent loaderEvent_;
  platform::CAutoResetEvent releaserEvent_;
  QZ::CCriticalSection slotLock_;
  QZ::CCriticalSection requestLock_;
  QZ::CCriticalSection releaseLock_;
  std::deque<Request> requests_;
  std::deque<platform::IDirect3DBaseTexture9*> releases_;
  std::atomic<int> loaderBusy_{0};
  // Which slots carry a name in the cache; a slot reused without a name must not reach the
  // count of the name its index once had.
  QZ::CCriticalSection namedLock_;
  std::vector<uint8_t> named_;
};
