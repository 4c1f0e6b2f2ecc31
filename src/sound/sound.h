#pragma once
// Start and stop of sound for the boot scene: effects, music threads, the event-voice
// channel and its worker, and the volume categories.
#include <cstdint>

// masterVolumePercent is the settings record's master volume.
void InitSound(int32_t masterVolumePercent);
void TermSound();

// The table the categories are read from.
inline constexpr const char* kVolumeTablePath = "data/system/volume.csv";
// The same with the master volume of the loaded settings record.
void InitSound();
