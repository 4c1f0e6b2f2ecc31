// The category volume table: read and applied to music, effects and voices as the sound start
// does, with the master volume the first byte picks; then an effect and a voice channel use
// the volumes.
#include <cstdlib>

#include "sound_support.h"
#include "platform/audio/dsound.h"
#include "sound/ds_device.h"
#include "sound/sound.h"
#include "sound/sound_volume.h"
#include "sound/voice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = fuzzsupport::StartSound(false);
  if (!ready || size < 1) return 0;
  fuzzsupport::WriteInput(kVolumeTablePath, data + 1, size - 1);
  MasterVolume() = float(data[0] % 101) * 0.01f;
  ApplyVolumeTable();
  EventVoiceChannel().SetVolume(SoundVolumes().VOICE_2D);
  EventVoiceChannel().SetVolume3D(SoundVolumes().VOICE_3D);
  return 0;
}
