/*
 * Turns image files, rendered text and ready-made Direct3D textures into slots that callers reach
 * by handle. A named load goes through a cache, so one path shares one slot until its last
 * reference is given up, while every other texture has a slot of its own. Loads and releases
 * either run at once on the caller's thread or are queued for a loader and a releaser thread,
 * which do nothing with the device while it is lost. slotLock_ guards slot contents, requestLock_
 * and releaseLock_ the two queues; where these nest, slotLock_ is taken first. StartThreads must
 * have run for queued work to proceed.
 */
#include "render/texture_manager.h"

#include <algorithm>
#include <cstring>

#include "io/data_file.h"
#include "io/package_table.h"
#include "platform/files/file.h"
#include "platform/gfx/d3dx9tex.h"
#include "render/bitmap_data.h"
#include "render/font/mfont.h"
#include "render/graphics_device.h"

using namespace platform;

namespace {

// Builds the value byte by byte, so p needs no alignment and the result does not depend on the
// processor's byte order: 44 44 53 20 in the file gives 0x20534444.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
constexpr uint32_t kDdsHeaderSize = 124;
constexpr uint32_t kDdsCaps2Cubemap = 0x200;

// Rewinds first because the caller has already read the header from the same file. An empty file
// succeeds with an empty vector; a short read fails.
bool ReadAll(CFileReader& file, std::vector<uint8_t>& bytes) {
  if (file.Seek(0, 0) != 0) return false;
  uint32_t size = file.GetSize();
  bytes.resize(size);
  return size == 0 || (file.Read(bytes.data(), size) && file.GetTransferred() == size);
}

bool IsDxtFourCC(uint32_t fourCC) {
  return fourCC == D3DFMT_DXT1 || fourCC == D3DFMT_DXT2 || fourCC == D3DFMT_DXT3 || fourCC == D3DFMT_DXT4 ||
         fourCC == D3DFMT_DXT5;
}

}  // namespace

CTextureManager& CTextureManager::Instance() {
  static CTextureManager instance(CGraphicsDevice::Instance());
  return instance;
}

// The cache keeps its entries in table_, so named and unnamed textures share one range of indices.
// Names are normalised before the lookup, so spellings that normalise alike share a slot.
CTextureManager::CTextureManager(CGraphicsDevice& graphics)
    : graphics_(graphics), cache_(&table_, [](const std::string& name) { return NormalizeDataPath(name); }) {}

// The threads are joined first, because both use the queues and the table until they end. What the
// releaser left behind, for example because the device was lost, is released here.
CTextureManager::~CTextureManager() {
  StopThreads();
  {
    QZ::CCriticalSectionLock guard(releaseLock_);
    for (IDirect3DBaseTexture9* t : releases_) t->Release();
    releases_.clear();
  }
  requests_.clear();
  cache_.Clear();
}

bool CTextureManager::DeviceReady() { return graphics_.device && graphics_.cooperativeLevel.load() == D3D_OK; }

// Makes a single level with no usage flags. D3DX may raise the size to what the device supports,
// so 100 x 60 can become 128 x 64; callers that need the real size must ask the level description.
HRESULT CTextureManager::CreatePlainTexture(uint32_t width, uint32_t height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DTexture9** texture) {
  if (!graphics_.device) return D3DERR_INVALIDCALL;
  // The square-only rule of the device's caps is applied by the creation helper.
  return D3DXCreateTexture(graphics_.device, width, height, 1, 0, format, pool, texture);
}

// The flag belongs to the index, not to one handle, so it is written again each time a slot is
// taken; otherwise a reused slot would keep the kind of its former texture. The vector grows on
// demand: index 5 in an empty vector makes it six long, with the gaps unnamed.
void CTextureManager::MarkNamed(int32_t index, bool named) {
  QZ::CCriticalSectionLock guard(namedLock_);
  if (index < 0) return;
  if (named_.size() <= size_t(index)) named_.resize(size_t(index) + 1, 0);
  named_[size_t(index)] = named ? 1 : 0;
}

bool CTextureManager::IsNamed(int32_t index) {
  QZ::CCriticalSectionLock guard(namedLock_);
  return index >= 0 && size_t(index) < named_.size() && named_[size_t(index)];
}

// Returns the references the name still has. An unnamed slot gives 0 without touching the cache,
// so callers read 0 in both cases as leave to free the slot.
int32_t CTextureManager::ReleaseName(int32_t index) { return IsNamed(index) ? cache_.Release(index) : 0; }

CTextureManager::TEXTURE_INFO* CTextureManager::MakeUnnamedSlot(Handle& handle) {
  TEXTURE_INFO* slot = table_.Create(handle);
  *slot = TEXTURE_INFO{nullptr, 0, 0, kPending};
  try {
    // Growing the flag vector can throw; the slot is then given back, since the caller never
    // receives its handle.
    MarkNamed(handle.index, false);
  } catch (...) {
    table_.Release(handle);
    throw;
  }
  return slot;
}

// Making a texture into a new slot: a creation that runs out of memory gives the slot back
// before the error goes on, so that no slot stays pending.
template <class Make>
Handle CTextureManager::FillUnnamedSlot(Make make) {
  Handle handle;
  TEXTURE_INFO* slot = MakeUnnamedSlot(handle);
  // The texture is made into a local record and copied to the slot under the lock only when
  // complete, so readers see either a pending slot or a finished one.
  TEXTURE_INFO made{};
  try {
    if (!make(made)) {
      table_.Release(handle);
      return {};
    }
  } catch (...) {
    table_.Release(handle);
    throw;
  }
  made.state = kReady;
  QZ::CCriticalSectionLock guard(slotLock_);
  *slot = made;
  return handle;
}

Handle CTextureManager::CreateTexture(int32_t width, int32_t height, D3DPOOL pool) {
  // Slots store width and height in 16 bits, hence the upper limit.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return {};
  return FillUnnamedSlot([&](TEXTURE_INFO& made) {
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(CreatePlainTexture(uint32_t(width), uint32_t(height), D3DFMT_A8R8G8B8, pool, &texture))) return false;
    made = TEXTURE_INFO{texture, uint16_t(width), uint16_t(height), kReady};
    return true;
  });
}

// Takes over the caller's reference: from here on the slot owns the texture, and the caller must
// not release it. A null texture gives a null handle.
Handle CTextureManager::RegisterTexture(IDirect3DTexture9* texture) {
  if (!texture) return {};
  D3DSURFACE_DESC desc{};
  texture->GetLevelDesc(0, &desc);
  Handle handle;
  TEXTURE_INFO* slot = nullptr;
  try {
    slot = MakeUnnamedSlot(handle);
  } catch (...) {
    texture->Release();  // adopted: a texture without a slot would be lost
    throw;
  }
  QZ::CCriticalSectionLock guard(slotLock_);
  *slot = TEXTURE_INFO{texture, uint16_t(desc.Width), uint16_t(desc.Height), kReady};
  return handle;
}

// D3DERR_INVALIDCALL from the DDS step means that the file is not one it handles, and only that
// code leads on to the bitmap step. Any other failure is final.
HRESULT CTextureManager::DecodeFile(const char* name, uint16_t& width, uint16_t& height,
                                    IDirect3DBaseTexture9*& texture) {
  HRESULT hr = CreateTextureFromDDS(name, width, height, texture);
  if (hr == D3DERR_INVALIDCALL) hr = CreateTextureFromBitmap(name, width, height, texture);
  return hr;
}

// Loads on the caller's thread. For a name already known it returns the shared handle without
// decoding, and that slot may still be pending when LoadTextureAsync began it. On failure both the
// name and the slot are given up, so a later call tries the file again.
Handle CTextureManager::LoadTexture(const char* name) {
  Handle handle;
  TEXTURE_INFO* slot = cache_.Acquire(name, handle);
  if (!slot) return handle;  // a known name (also while pending), or no name
  *slot = TEXTURE_INFO{nullptr, 0, 0, kPending};
  uint16_t w = 0, h = 0;
  IDirect3DBaseTexture9* texture = nullptr;
  bool decoded = false;
  try {
    MarkNamed(handle.index, true);
    decoded = SUCCEEDED(DecodeFile(name, w, h, texture)) && texture;
  } catch (...) {
    // Memory ran out: the name is given up as for a file that does not load.
    if (cache_.Release(handle.index) == 0) table_.Release(handle);
    throw;
  }
  if (!decoded) {
    if (cache_.Release(handle.index) == 0) table_.Release(handle);
    return {};
  }
  // Managed textures are otherwise moved to video memory at their first use in a draw; this does
  // it during the load.
  texture->PreLoad();
  QZ::CCriticalSectionLock guard(slotLock_);
  *slot = TEXTURE_INFO{texture, w, h, kReady};
  return handle;
}

// Bypasses the name cache: each call decodes the file again into a slot of its own, so two calls
// with one name give two independent handles.
Handle CTextureManager::CreateTextureFromFile(const char* name) {
  if (!name) return {};
  return FillUnnamedSlot([&](TEXTURE_INFO& made) {
    uint16_t w = 0, h = 0;
    IDirect3DBaseTexture9* texture = nullptr;
    if (FAILED(DecodeFile(name, w, h, texture)) || !texture) return false;
    made = TEXTURE_INFO{texture, w, h, kReady};
    return true;
  });
}

// On success the caller owns the texture in result; on failure result is left as it was. The
// cleared area has alpha 0, so whatever the font does not draw stays transparent.
HRESULT CTextureManager::CreateTextureFromText(int32_t height, CMFont& font, IDirect3DTexture9*& result,
                                               const char* text, int32_t width, int32_t* textWidth,
                                               int32_t* textHeight) {
  if (width < 1 || height < 1) return D3DERR_INVALIDCALL;
  IDirect3DTexture9* texture = nullptr;
  HRESULT hr = CreatePlainTexture(uint32_t(width), uint32_t(height), D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
  if (FAILED(hr)) return hr;
  D3DLOCKED_RECT locked{};
  hr = texture->LockRect(0, &locked, nullptr, 0);
  if (FAILED(hr)) {
    texture->Release();
    return hr;
  }
  // Rows of a square texture may be wider than the text area; only the area is drawn into.
  for (int32_t y = 0; y < height; ++y)
    std::memset(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch), 0, size_t(width) * 4);
  // The font takes its pitch in pixels, while the lock gives bytes: a pitch of 1024 bytes is 256
  // pixels of 4 bytes.
  font.SetOutputBuffer(static_cast<uint32_t*>(locked.pBits), width, height, locked.Pitch / 4);
  font.DrawText(text ? text : "", textWidth, textHeight);
  texture->UnlockRect(0);
  result = texture;
  return D3D_OK;
}

Handle CTextureManager::CreateTextTexture(const char* text, CMFont& font) {
  return FillUnnamedSlot([&](TEXTURE_INFO& made) {
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(CreateTextureFromText(256, font, texture, text, 256, nullptr, nullptr))) return false;
    made = TEXTURE_INFO{texture, 256, 256, kReady};
    return true;
  });
}

// Draws the text into a scratch buffer and copies only its visible pixels to (x, y), so the
// texture's content shows through between the letters. The out sizes are written only once the
// text has been drawn; the earlier returns leave them alone.
void CTextureManager::DrawTextToTexture(int32_t& outWidth, int32_t& outHeight, const char* text, CMFont& font,
                                        int32_t x, int32_t y, Handle handle) {
  IDirect3DTexture9* texture = GetTexture(handle);
  if (!texture) return;
  D3DSURFACE_DESC desc{};
  if (FAILED(texture->GetLevelDesc(0, &desc))) return;
  const int32_t w = int32_t(desc.Width), h = int32_t(desc.Height);
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  // The pitch comes from a lock of the area, released at once.
  RECT area{x, y, w, h};
  D3DLOCKED_RECT locked{};
  if (FAILED(texture->LockRect(0, &locked, &area, D3DLOCK_READONLY))) return;
  texture->UnlockRect(0);
  const int32_t pitch = locked.Pitch / 4;
  // Refuses textures with fewer than 4 bytes a pixel: 256 pixels in a 512-byte pitch give 128
  // here, and the 32-bit copy below would overrun such rows.
  if (pitch < w) return;
  std::vector<uint32_t> scratch(size_t(pitch) * size_t(h), 0);
  font.SetOutputBuffer(scratch.data(), w, h, pitch);
  int32_t textWidth = 0, textHeight = 0;
  font.DrawText(text ? text : "", &textWidth, &textHeight);
  // Cuts the text at the texture's edge: with w = 256 and x = 200, a text 80 wide is copied only
  // 56 wide.
  outWidth = std::clamp(textWidth, 0, w - x);
  outHeight = std::clamp(textHeight, 0, h - y);
  if (outWidth == 0 || outHeight == 0) return;
  RECT target{x, y, x + outWidth, y + outHeight};
  if (FAILED(texture->LockRect(0, &locked, &target, 0))) return;
  // The locked pointer already stands at (x, y), so source and target both count from 0. The
  // source steps by the scratch pitch in pixels, the target by the pitch in bytes of this second
  // lock.
  for (int32_t row = 0; row < outHeight; ++row) {
    const uint32_t* src = scratch.data() + size_t(row) * size_t(pitch);
    auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(row) * size_t(locked.Pitch));
    for (int32_t col = 0; col < outWidth; ++col)
      if (src[col] >> 24) dst[col] = src[col];
  }
  texture->UnlockRect(0);
}

// Empties the slot under the slot lock (freeing the slot too when asked) and releases its
// texture outside it; false when the handle names no slot.
bool CTextureManager::TakeOutTexture(Handle handle, bool freeSlot) {
  IDirect3DBaseTexture9* texture = nullptr;
  {
    QZ::CCriticalSectionLock guard(slotLock_);
    TEXTURE_INFO* slot = table_.Get(handle);
    if (!slot) return false;
    texture = slot->texture;
    slot->texture = nullptr;
    slot->state = kReleased;
    if (freeSlot) table_.Release(handle);
  }
  if (texture) texture->Release();
  return true;
}

// Gives up one reference of a named texture, or the whole of an unnamed one. A name loaded twice
// survives the first call, which still returns true; the second call empties and frees the slot.
bool CTextureManager::ReleaseTexture(Handle handle) {
  if (handle.IsNull()) return false;
  // A stale handle names a slot that another texture may have taken since: it releases
  // nothing, and above all takes no reference from the name now in the slot.
  {
    QZ::CCriticalSectionLock guard(slotLock_);
    if (!table_.Get(handle)) return false;
  }
  if (ReleaseName(handle.index) != 0) return true;
  TakeOutTexture(handle, true);
  return true;
}

// Returns a handle at once, with the slot pending until the loader fills it; meanwhile
// GetBaseTexture gives null for it. A known name returns its existing handle and queues no second
// request.
Handle CTextureManager::LoadTextureAsync(const char* name) {
  Handle handle;
  TEXTURE_INFO* slot = cache_.Acquire(name, handle);
  if (!slot) return handle;
  MarkNamed(handle.index, true);
  {
    QZ::CCriticalSectionLock guard(slotLock_);
    *slot = TEXTURE_INFO{nullptr, 0, 0, kPending};
  }
  // As soon as one archive is open only the package table is asked, and a loose file on disk does
  // not count. A missing file fails here with a null handle instead of ending later as a failed
  // slot.
  bool exists = CPackageTable::Instance().GetArchiveCount() > 0 ? CPackageTable::Instance().Contains(name)
                                                                  : GetFileAttributes(name) != kInvalidFileAttributes;
  if (!exists) {
    if (cache_.Release(handle.index) == 0) table_.Release(handle);
    return {};
  }
  {
    QZ::CCriticalSectionLock guard(requestLock_);
    requests_.push_back(Request{name, handle});
  }
  loaderEvent_.Set();
  return handle;
}

// Frees the slot at once but leaves the texture's own release to the releaser thread. If the load
// is still pending there is no texture to queue; the loader later finds the handle stale and
// disposes of what it decoded.
bool CTextureManager::ReleaseTextureAsync(Handle handle) {
  if (handle.IsNull()) return false;
  QZ::CCriticalSectionLock guard(slotLock_);
  TEXTURE_INFO* slot = table_.Get(handle);
  if (!slot) return false;  // stale: as for ReleaseTexture
  if (ReleaseName(handle.index) != 0) return true;
  slot->state = kReleased;
  {
    QZ::CCriticalSectionLock releaseGuard(releaseLock_);
    // The slot's reference passes to the queue, so the pointer is cleared in the slot and only the
    // releaser gives it up.
    if (slot->texture) releases_.push_back(slot->texture);
    slot->texture = nullptr;
  }
  releaserEvent_.Set();
  table_.Release(handle);
  return true;
}

// Null covers a null or stale handle as well as a slot that is pending, failed or emptied. No
// reference is added, so the pointer is good only as long as the slot keeps the texture.
IDirect3DBaseTexture9* CTextureManager::GetBaseTexture(Handle handle) {
  if (handle.IsNull()) return nullptr;
  QZ::CCriticalSectionLock guard(slotLock_);
  TEXTURE_INFO* slot = table_.Get(handle);
  return slot ? slot->texture : nullptr;
}

// Gives null for a cube texture too, since the cast holds only for plain ones.
IDirect3DTexture9* CTextureManager::GetTexture(Handle handle) {
  IDirect3DBaseTexture9* base = GetBaseTexture(handle);
  if (!base || base->GetType() != D3DRTYPE_TEXTURE) return nullptr;
  return static_cast<IDirect3DTexture9*>(base);
}

// Copies the record under the lock, so size and state belong together. Callers can tell a pending
// load from a failed one by the state.
bool CTextureManager::GetInfo(Handle handle, TEXTURE_INFO& info) {
  if (handle.IsNull()) return false;
  QZ::CCriticalSectionLock guard(slotLock_);
  TEXTURE_INFO* slot = table_.Get(handle);
  if (!slot) return false;
  info = *slot;
  return true;
}

// Only the pointers change places; width, height and state stay with their slots. Both handles
// remain valid.
bool CTextureManager::SwapTextures(Handle a, Handle b) {
  if (a.IsNull() || b.IsNull()) return false;
  QZ::CCriticalSectionLock guard(slotLock_);
  TEXTURE_INFO* slotA = table_.Get(a);
  TEXTURE_INFO* slotB = table_.Get(b);
  if (!slotA || !slotB) return false;
  std::swap(slotA->texture, slotB->texture);
  return true;
}

// Empties the slot but keeps it and its handle, and leaves the name's references alone, so
// SetSlotTexture can fill it again and holders of the handle notice no change of handle.
bool CTextureManager::ReleaseTextureInPlace(Handle handle) {
  if (handle.IsNull()) return false;
  return TakeOutTexture(handle, false);
}

// Takes over the caller's reference, as RegisterTexture does, and marks the slot released when the
// texture is null. Passing the texture the slot already holds only updates the size, which is why
// it is not released below.
bool CTextureManager::SetSlotTexture(Handle handle, IDirect3DBaseTexture9* texture, uint16_t width, uint16_t height) {
  if (handle.IsNull()) return false;
  IDirect3DBaseTexture9* previous = nullptr;
  {
    QZ::CCriticalSectionLock guard(slotLock_);
    TEXTURE_INFO* slot = table_.Get(handle);
    if (!slot) return false;
    previous = slot->texture;
    *slot = TEXTURE_INFO{texture, width, height, texture ? kReady : kReleased};
  }
  if (previous && previous != texture) previous->Release();
  return true;
}

// A handle without a texture unbinds the stage, so nothing from an earlier draw stays bound.
void CTextureManager::SetTexture(uint32_t stage, Handle handle) {
  if (graphics_.device) graphics_.device->SetTexture(stage, GetBaseTexture(handle));
}

// Accepts cube maps of any pixel format and plain textures in the DXT formats; the rest returns
// D3DERR_INVALIDCALL, which sends DecodeFile on to the bitmap step. For a cube map width and
// height are not written, so callers that start them at 0 store 0 x 0.
HRESULT CTextureManager::CreateTextureFromDDS(const char* name, uint16_t& width, uint16_t& height,
                                              IDirect3DBaseTexture9*& texture) {
  CFileReaderPtr file;
  if (!name || !OpenDataFile(name, file, true)) return D3DERR_INVALIDCALL;
  // Four bytes of magic and the 124-byte header. The offsets below count from the header, after
  // the magic: height at 8, width at 12, the four-character code at 80, the second caps word at
  // 108.
  uint8_t head[4 + kDdsHeaderSize];
  if (!file->Read(head, sizeof head) || file->GetTransferred() != sizeof head || Le32(head) != kDdsMagic)
    return D3DERR_INVALIDCALL;
  const uint8_t* header = head + 4;
  const bool cube = (Le32(header + 108) & kDdsCaps2Cubemap) != 0;
  const uint32_t fourCC = Le32(header + 80);
  if (!cube && !IsDxtFourCC(fourCC)) return D3DERR_INVALIDCALL;
  if (!graphics_.device) return D3DERR_INVALIDCALL;
  std::vector<uint8_t> bytes;
  if (!ReadAll(*file, bytes)) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (cube) {
    IDirect3DCubeTexture9* cubeTexture = nullptr;
    hr = D3DXCreateCubeTextureFromFileInMemory(graphics_.device, bytes.data(), UINT(bytes.size()), &cubeTexture);
    if (SUCCEEDED(hr)) texture = cubeTexture;
  } else {
    IDirect3DTexture9* plain = nullptr;
    hr = D3DXCreateTextureFromFileInMemory(graphics_.device, bytes.data(), UINT(bytes.size()), &plain);
    if (SUCCEEDED(hr)) {
      texture = plain;
      // The size comes from the file rather than from the texture, which D3DX may have rounded up
      // to powers of two, and is capped to fit the 16-bit fields.
      width = uint16_t(std::min<uint32_t>(Le32(header + 12), 0xFFFF));
      height = uint16_t(std::min<uint32_t>(Le32(header + 8), 0xFFFF));
    }
  }
  // A DDS file that is damaged fails here and does not go on to the bitmap decoders.
  if (hr == D3DERR_INVALIDCALL) hr = D3DXERR_INVALIDDATA;
  return hr;
}

// Decodes an image and copies it into a managed texture, which survives a device reset. 8-bit and
// 16-bit images become A1R5G5B5, 24-bit and 32-bit ones A8R8G8B8.
HRESULT CTextureManager::CreateTextureFromBitmap(const char* name, uint16_t& width, uint16_t& height,
                                                 IDirect3DBaseTexture9*& result) {
  PaletteData& current = GetCurrentPalette();
  // Only a 16-bit palette with entries is usable, because 8-bit pixels are turned into 16-bit
  // texels.
  const uint16_t* palette = current.depth == 16 && !current.entries16.empty() ? current.entries16.data() : nullptr;
  CBitmapData bitmap;
  bitmap.palette = palette;
  if (!LoadBitmapData(name, bitmap)) return D3DERR_INVALIDCALL;
  if (bitmap.width < 1 || bitmap.height < 1 || bitmap.width > 0xFFFF || bitmap.height > 0xFFFF)
    return D3DERR_INVALIDCALL;
  width = uint16_t(bitmap.width);
  height = uint16_t(bitmap.height);
  D3DFORMAT format;
  switch (bitmap.bitsPerPixel) {
    case 8: case 16: format = D3DFMT_A1R5G5B5; break;
    case 24: case 32: format = D3DFMT_A8R8G8B8; break;
    default: return D3DERR_INVALIDCALL;
  }
  if (bitmap.bitsPerPixel == 8) {
    // The current palette wins over whatever the field holds after loading; without a current one,
    // a palette found in the field is used.
    if (palette) bitmap.palette = palette;
    if (!bitmap.palette) return D3DERR_INVALIDCALL;  // an 8-bit converted image needs the current palette
  }
  IDirect3DTexture9* texture = nullptr;
  HRESULT hr = CreatePlainTexture(uint32_t(bitmap.width), uint32_t(bitmap.height), format, D3DPOOL_MANAGED, &texture);
  if (FAILED(hr)) return hr;
  D3DLOCKED_RECT locked{};
  hr = texture->LockRect(0, &locked, nullptr, 0);
  if (FAILED(hr)) {
    texture->Release();
    return hr;
  }
  bool copied = false;
  try {
    copied = CopyBitmapToTexture(locked.Pitch, bitmap.bitsPerPixel, bitmap, locked.pBits);
    texture->UnlockRect(0);
  } catch (...) {
    texture->Release();  // memory ran out converting the image
    throw;
  }
  if (!copied) {
    texture->Release();
    return D3DERR_INVALIDCALL;
  }
  result = texture;
  return hr;
}

void CTextureManager::StartThreads() {
  // Set before the threads start, because both main loops test it on entry and would otherwise end
  // at once.
  running_ = true;
  loaderThread_.Join();
  releaserThread_.Join();
  loaderThread_.Start([this] { LoaderMain(); });
  releaserThread_.Start([this] { ReleaserMain(); });
}

// The flag is cleared before the events are set, so a thread woken from its wait sees it. With the
// device ready, both threads still finish their queues before they end, so the joins can take as
// long as that work.
void CTextureManager::StopThreads() {
  running_ = false;
  loaderEvent_.Set();
  releaserEvent_.Set();
  loaderThread_.Join();
  releaserThread_.Join();
}

// Takes requests one at a time and decodes each under the device lock, then stores the result
// under the slot lock. The device lock is left first, so the two are not held together here.
void CTextureManager::LoaderMain() {
  SetCurrentThreadPriority(ThreadPriority::Normal);
  while (running_) {
    loaderEvent_.Wait();
    for (;;) {
      Request request;
      {
        QZ::CCriticalSectionLock guard(requestLock_);
        if (requests_.empty()) break;
        // Counted under the same lock that removes the request, so PendingCount and WaitIdle never
        // find an empty queue and an idle loader while a request is in hand.
        ++loaderBusy_;
        request = requests_.front();
        requests_.pop_front();
      }
      // Nothing is decoded while the device is lost; drawing keeps the device lock first.
      // A request still waiting for a lost device when the program stops is dropped.
      while (!DeviceReady() && running_) loaderEvent_.Wait(16);
      if (!DeviceReady()) {
        --loaderBusy_;
        continue;
      }
      while (!graphics_.deviceLock.TryEnter()) loaderEvent_.Wait(1);
      uint16_t w = 0, h = 0;
      IDirect3DBaseTexture9* texture = nullptr;
      HRESULT hr = DecodeFile(request.name.c_str(), w, h, texture);
      graphics_.deviceLock.Leave();
      if (SUCCEEDED(hr) && texture) {
        QZ::CCriticalSectionLock guard(slotLock_);
        // The slot is looked up again by handle because it may have been released during the
        // decoding; a pointer kept from before could belong to another texture.
        TEXTURE_INFO* slot = table_.Get(request.handle);
        if (slot) {
          *slot = TEXTURE_INFO{texture, w, h, kReady};
        } else {
          // The slot was released or reused meanwhile: the texture goes with the next batch.
          QZ::CCriticalSectionLock releaseGuard(releaseLock_);
          releases_.push_back(texture);
        }
      } else {
        if (texture) texture->Release();
        // A file that does not decode: the slot, when still this request's, has failed.
        QZ::CCriticalSectionLock guard(slotLock_);
        TEXTURE_INFO* slot = table_.Get(request.handle);
        // Only a pending slot turns into a failed one; a slot emptied in place meanwhile keeps its
        // released state.
        if (slot && slot->state == kPending) slot->state = kFailed;
      }
      // Lowered only after the slot has its final state, so WaitIdle does not return before the
      // result can be seen.
      --loaderBusy_;
    }
  }
}

// Releases queued textures at idle priority, one per round, so that drawing can take its turn
// between them. Each round waits until the device is ready and its lock is free.
void CTextureManager::ReleaserMain() {
  SetCurrentThreadPriority(ThreadPriority::Idle);
  while (running_) {
    releaserEvent_.Wait();
    for (;;) {
      {
        QZ::CCriticalSectionLock guard(releaseLock_);
        if (releases_.empty()) break;
      }
      if (!DeviceReady()) {
        if (!running_) break;  // the manager's destructor releases what is left
        releaserEvent_.Wait(16);
        continue;
      }
      // The lock is only tried and then left again before the release: while another thread holds
      // it, the releaser sleeps briefly and asks again.
      if (!graphics_.deviceLock.TryEnter()) {
        releaserEvent_.Wait(1);
        continue;
      }
      graphics_.deviceLock.Leave();
      IDirect3DBaseTexture9* texture = nullptr;
      {
        QZ::CCriticalSectionLock guard(releaseLock_);
        // The queue cannot have emptied since the check above, as only this thread removes entries
        // while it runs.
        texture = releases_.front();
        releases_.pop_front();
      }
      texture->Release();
    }
  }
}

// Counts the request being decoded as well as those waiting: three queued and one in hand give 4.
size_t CTextureManager::PendingCount() {
  QZ::CCriticalSectionLock guard(requestLock_);
  return requests_.size() + size_t(loaderBusy_.load());
}

// Polls until the loads are done and the release queue is empty. Queued requests need a running
// loader and a ready device, or the wait goes on.
void CTextureManager::WaitIdle() {
  for (;;) {
    bool idle;
    {
      QZ::CCriticalSectionLock guard(requestLock_);
      idle = requests_.empty() && loaderBusy_.load() == 0;
    }
    if (idle) {
      QZ::CCriticalSectionLock guard(releaseLock_);
      // Without a running releaser the queue would never empty, so its textures are left for later
      // and the wait ends.
      if (releases_.empty() || !releaserThread_.IsRunning()) return;
      // The loader queues textures of stale handles without waking the releaser, so it is woken
      // here.
      releaserEvent_.Set();
    }
    Sleep(1);
  }
}

// A texture the releaser has already taken out is no longer counted, even if its release is still
// under way.
size_t CTextureManager::ReleaseQueueSize() {
  QZ::CCriticalSectionLock guard(releaseLock_);
  return releases_.size();
}
