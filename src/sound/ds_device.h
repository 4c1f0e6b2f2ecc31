#pragma once
// The process-wide sound device: the device object, its primary buffer and the 3D listener.
#include <cstdint>

#include "platform/audio/dsound.h"

using platform::IDirectSound3DListener;
using platform::IDirectSound8;
using platform::IDirectSoundBuffer;
using platform::IDirectSoundBuffer8;
using platform::IDirectSound3DBuffer8;
using platform::DSBUFFERDESC;
using platform::HRESULT;
using platform::WAVEFORMATEX;

// Opens the device; bit 0 of options asks for a 3D-capable primary buffer with volume
// control and the listener. Shows a "DSound-Error" box and returns false on failure.
bool InitDirectSound(void* window, uint32_t options);
// Releases the listener, the primary buffer and the device, each once.
void ReleaseDirectSound();

IDirectSound8* GetDirectSound();
IDirectSoundBuffer* GetPrimaryBuffer();
IDirectSound3DListener* GetListener();

// CreateSoundBuffer, then the IDirectSoundBuffer8 interface of the new buffer.
HRESULT CreateSecondaryBuffer(const DSBUFFERDESC& desc, IDirectSoundBuffer8** out);

// A linear gain as a volume in hundredths of a decibel: -10000 at or below 0.002, otherwise
// the truncated 3322 * log10(g), limited to -10000..0.
int32_t GainToHundredthsOfDb(float gain);

// The "DSound-Error" box, owned by no window.
void ShowSoundError(const char* text);
