#pragma once
// The input and sound devices' start, per-frame read and release, in files of their own so
// that the stand-ins' headers (which each declare their own result helpers) never meet.
#include <cstdint>

bool StartInputDevices(void* window, void* instance);
void PollInputDevicesOnce();
void ReleaseInputDevices();

bool StartSoundDevice(void* window, uint32_t soundFlags);
void ReleaseSoundDevice();
