// The category volume table: the sound start reads it and applies its gains to music, effects
// and voices, then the sound stop.
#include "fuzz_support.h"
#include "platform/audio/dsound.h"
#include "sound/ds_device.h"
#include "sound/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::GameFolder::Instance();
    platform::SetAudioOutputEnabled(false);
    return InitDirectSound(nullptr, 1);
  }();
  if (!ready || size < 1) return 0;
  fuzzsupport::WriteInput("data/system/volume.csv", data + 1, size - 1);
  InitSound(int32_t(data[0] % 101));
  TermSound();
  return 0;
}
