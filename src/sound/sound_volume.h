#pragma once
// The master volume and the nine volume categories of "data/system/volume.csv".
#include <string>

struct SoundVolumeCategories {
  float BGM = 1.0f;
  float SE = 1.0f;
  float SE_2D = 1.0f;
  float SE_3D = 1.0f;
  float VOICE = 1.0f;
  float VOICE_2D = 1.0f;
  float VOICE_3D = 1.0f;
  float MOVIE = 1.0f;
  float ENV = 1.0f;
};

// The process-wide categories (game thread; read by the voice worker).
SoundVolumeCategories& SoundVolumes();
// The settings' master volume percent times 0.01.
float& MasterVolume();

// Reads a named-value table into the categories; keys other than the nine are ignored and a
// missing file leaves every category as it was. Returns whether the file was read.
bool LoadVolumeTable(const char* name, SoundVolumeCategories& out);

inline float ClampGain(float g) { return g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : (g == g ? g : 0.0f)); }
