/*
 * Opens the process-wide sound device through COM and keeps its interface pointers in file-level
 * globals that the getters hand out. InitDirectSound first releases what an earlier call left,
 * then builds device, primary buffer and optional listener in that order, since each is made from
 * the one before. A failing step shows a box and returns false, and what was already made stays
 * held until ReleaseDirectSound.
 */
#include "sound/ds_device.h"

#include <cmath>

#include "platform/system.h"

using namespace platform;

namespace {
IDirectSound8* g_device = nullptr;
IDirectSoundBuffer* g_primary = nullptr;
IDirectSound3DListener* g_listener = nullptr;
}  // namespace

void ShowSoundError(const char* text) { MessageBox(kNoOwner, text, "DSound-Error", kMbOk); }

IDirectSound8* GetDirectSound() { return g_device; }
IDirectSoundBuffer* GetPrimaryBuffer() { return g_primary; }
IDirectSound3DListener* GetListener() { return g_listener; }

bool InitDirectSound(void* window, uint32_t options) {
  ReleaseDirectSound();
  if (FAILED(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              IID_IDirectSound8, reinterpret_cast<void**>(&g_device)))) {
    ShowSoundError("DirectSoundオブジェクトの作成に失敗");
    return false;
  }
  if (FAILED(g_device->Initialize(nullptr))) {
    ShowSoundError("DirectSoundオブジェクトの初期化に失敗");
    return false;
  }
  // The normal level is tried only when priority is refused, so the box appears only if both fail.
  if (FAILED(g_device->SetCooperativeLevel(window, DSSCL_PRIORITY)) &&
      FAILED(g_device->SetCooperativeLevel(window, DSSCL_NORMAL))) {
    ShowSoundError("協調レベルの設定に失敗");
    return false;
  }
  DSBUFFERDESC desc;
  desc.dwSize = 36;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_LOCSOFTWARE;
  if (options & 1) desc.dwFlags |= DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
  if (FAILED(g_device->CreateSoundBuffer(&desc, &g_primary))) {
    ShowSoundError("プライマリサウンドバッファの生成に失敗");
    return false;
  }
  // The listener is an interface of the primary buffer and needs DSBCAPS_CTRL3D on it, hence the
  // same option bit as above.
  if ((options & 1) &&
      FAILED(g_primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&g_listener)))) {
    ShowSoundError("リスナの生成に失敗");
    return false;
  }
  // A primary buffer that plays on keeps the mixer running while no secondary buffer sounds.
  g_primary->Play(0, 0, DSBPLAY_LOOPING);
  return true;
}

void ReleaseDirectSound() {
  if (g_listener) g_listener->Release();
  g_listener = nullptr;
  if (g_primary) g_primary->Release();
  g_primary = nullptr;
  if (g_device) g_device->Release();
  g_device = nullptr;
}

HRESULT CreateSecondaryBuffer(const DSBUFFERDESC& desc, IDirectSoundBuffer8** out) {
  *out = nullptr;
  if (!g_device) return DSERR_UNINITIALIZED;
  IDirectSoundBuffer* first = nullptr;
  HRESULT hr = g_device->CreateSoundBuffer(&desc, &first);
  if (FAILED(hr)) {
    ShowSoundError("テンポラリバッファの生成に失敗");
    return hr;
  }
  hr = first->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(out));
  // The queried interface holds its own reference, so this one is dropped whether or not the query
  // succeeded.
  first->Release();
  return hr;
}

int32_t GainToHundredthsOfDb(float gain) {
  // Written as a negation so that NaN also ends up silent. Just above 0.002 the formula gives
  // about -8965, so the volume drops in one step here.
  if (!(gain > 0.002f)) return -10000;
  // Single precision, as the volumes have always been computed: 0.1 gives exactly -3322.
  const float v = std::trunc(3322.0f * std::log10(gain));
  if (v < -10000) return -10000;
  if (v > 0) return 0;
  return static_cast<int32_t>(v);
}
