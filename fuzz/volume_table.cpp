// The category volume table: read and applied to music, effects and voices as the sound start
// does, with the master volume the first byte picks; then an effect and a voice channel use
// the volumes.
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/audio/dsound.h"
#include "sound/ds_device.h"
#include "sound/sound.h"
#include "sound/sound_volume.h"
#include "sound/voice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::GameFolder::Instance();
    platform::SetAudioOutputEnabled(false);
    if (!InitDirectSound(nullptr, 1)) return false;
    InitSound(100);
    // The sound stop at exit, as the program's: the voice worker joined before the leak check.
    std::atexit([] {
      TermSound();
      ReleaseDirectSound();
    });
    return true;
  }();
  if (!ready || size < 1) return 0;
  fuzzsupport::WriteInput(kVolumeTablePath, data + 1, size - 1);
  MasterVolume() = float(data[0] % 101) * 0.01f;
  ApplyVolumeTable();
  EventVoiceChannel().SetVolume(SoundVolumes().VOICE_2D);
  EventVoiceChannel().SetVolume3D(SoundVolumes().VOICE_3D);
  return 0;
}
