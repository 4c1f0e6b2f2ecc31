/*
 * Passes the shell's sound start and release to DirectSound.
 */
#include "app/device_links.h"
#include "sound/ds_device.h"

bool StartSoundDevice(void* window, uint32_t soundFlags) { return InitDirectSound(window, soundFlags); }
void ReleaseSoundDevice() { ReleaseDirectSound(); }
