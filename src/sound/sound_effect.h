#pragma once
// Sound effects: the table that scripts load with CreateSE, the two rings of 32 channels
// that 3D-flagged effects play through, the own buffers of the others, and the effect volumes.
#include <cstdint>
#include <string>

#include "core/handle.h"

class CDSBuffer;
class CDS3DBuffer;

struct SoundEffectRecord {
  Handle sound;  // into the wave table (3D flag set) or the buffer table
  float minDistance = 0;
  float maxDistance = 0;
  float volume = 0;
  bool is3D = false;
};

constexpr int kSEChannelCount = 32;
constexpr uint32_t kSEChannelBytes = 0x40000;

void CreateSEChannels();
void ReleaseSEChannels();
Handle LoadSEBuffer(const std::string& fileName);
Handle LoadSEWave(const std::string& fileName);
void FreeSEBuffer(Handle handle);
void FreeSEWave(Handle handle);
void SetSEVolume(float gain);
void SetSE2DVolume(float gain);
void SetSE3DVolume(float gain);
void PlaySEBuffer(float volume, Handle buffer);
void PlaySEChannel(float volume, Handle wave);
void PlaySEChannel3D(float x, float y, float z, float minDistance, float maxDistance, float volume, Handle wave);

// Inspection for tests and diagnostics.
const SoundEffectRecord* FindSERecord(int32_t id);
CDSBuffer* SEChannel(int index);
CDS3DBuffer* SEChannel3D(int index);
CDSBuffer* SEBuffer(Handle handle);

// Script natives (registered by the script host).
bool CreateSE(const std::string& path);
void ReleaseSE();
float GetVolumeSE();
void SetVolumeSE(float v);
void PlaySE(int32_t id);
void PlaySE3D(int32_t id, float x, float y, float z);
