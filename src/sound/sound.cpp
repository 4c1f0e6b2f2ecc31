/*
 * Brings the sound parts up and down in a fixed order. InitSound stores the master volume first
 * and applies the volume table last, because the table's gains are multiplied by the master and
 * CreateSEChannels resets the effect gains to 1.0.
 */
#include "sound/sound.h"

#include "core/config_data.h"
#include "sound/bgm.h"
#include "sound/ds_device.h"
#include "sound/sound_effect.h"
#include "sound/sound_volume.h"
#include "sound/voice.h"

void InitSound(int32_t masterVolumePercent) {
  MasterVolume() = static_cast<float>(masterVolumePercent) * 0.01f;
  CreateSEChannels();
  CBgmManager::Instance().Start();
  CVoiceChannel& voice = EventVoiceChannel();
  voice.Create();
  voice.CreateStereo();
  if (IDirectSound3DListener* listener = GetListener()) listener->SetDistanceFactor(0.01f, platform::DS3D_DEFERRED);
  voice.spatial.SetMinDistance(200.0f);
  voice.spatial.SetMaxDistance(4000.0f);
  StartVoiceWorker();
  ApplyVolumeTable();
}

void ApplyVolumeTable() {
  SoundVolumeCategories& v = SoundVolumes();
  // Starts again from 1.0 in each category, so a key missing from the table does not keep its
  // earlier value.
  v = SoundVolumeCategories{};
  LoadVolumeTable(kVolumeTablePath, v);
  const float master = MasterVolume();
  CBgmManager::Instance().SetCategoryVolume(v.BGM * master);
  SetSEVolume(v.SE * master);
  // No master factor here: the effect volume above already carries it, and the two are multiplied
  // for each channel.
  SetSE2DVolume(v.SE_2D);
  SetSE3DVolume(v.SE_3D);
  EventVoiceChannel().SetCategoryVolume(v.VOICE * master);
}

void TermSound() {
  StopVoiceWorker();
  ClearEventVoiceRequest();
  ReleaseSE();
  EventVoiceChannel().ReleaseBuffers();
  ReleaseSEChannels();
  ReleaseCurrentStreams();
  CBgmManager::Instance().Stop();
}

void InitSound() { InitSound(g_configData.masterVolume); }
