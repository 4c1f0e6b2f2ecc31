/*
 * Keeps the volume categories and the master volume as function-local statics, created at first
 * use and handed out by reference, so callers change the shared values in place.
 */
#include "sound/sound_volume.h"

#include "io/param_table.h"

SoundVolumeCategories& SoundVolumes() {
  static SoundVolumeCategories volumes;
  return volumes;
}

float& MasterVolume() {
  static float master = 1.0f;
  return master;
}

bool LoadVolumeTable(const char* name, SoundVolumeCategories& out) {
  CCsvReader csv;
  if (!csv.Load(name)) return false;
  CParamTable table(csv);
  // Each key is tied to the address of its field, and these ties must be in place before Read
  // runs.
  table.AddFloat("BGM", &out.BGM);
  table.AddFloat("SE", &out.SE);
  table.AddFloat("SE_2D", &out.SE_2D);
  table.AddFloat("SE_3D", &out.SE_3D);
  table.AddFloat("VOICE", &out.VOICE);
  table.AddFloat("VOICE_2D", &out.VOICE_2D);
  table.AddFloat("VOICE_3D", &out.VOICE_3D);
  table.AddFloat("MOVIE", &out.MOVIE);
  table.AddFloat("ENV", &out.ENV);
  table.Read();
  return true;
}
