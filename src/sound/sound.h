#pragma once
// Start and stop of sound for the boot scene: effects, music threads, the event-voice
// channel and its worker, and the volume categories.
#include <cstdint>

// masterVolumePercent is the settings record's master volume.
void InitSound(int32_t masterVolumePercent);
void TermSound();

// The categories read afresh from the volume table (each 1.0 unless the table sets it) and
// applied to music, effects and the event voices with the master volume; part of InitSound.
void ApplyVolumeTable();

// The table the categories are read from.
inline constexpr const char* kVolumeTablePath = "data/system/volume.csv";
// The same with the master volume of the loaded settings record.
void InitSound();
