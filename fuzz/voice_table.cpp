// Event-voice tables: the table loaded as CreateEventVoice does, every record read back by
// index and by id, its voice file loaded and played as the voice worker does, then released.
#include <cstdlib>

#include "sound_support.h"
#include "platform/audio/dsound.h"
#include "sound/ds_device.h"
#include "sound/sound.h"
#include "sound/voice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = fuzzsupport::StartSound(true);
  if (!ready) return 0;
  if (CreateEventVoice(fuzzsupport::WriteInput("data/sound/fuzz.csv", data, size))) {
    for (int32_t i = 0; i < 64; ++i) {
      EventVoiceProperty* record = GetEventVoiceProperty(i);
      if (!record) break;
      (void)GetEventText(record->id);
      UpdateEventVoicePosition(record->id);
      // The worker's load, here on this thread so that each input is repeatable; then the
      // request the worker takes.
      CVoiceManager& voices = CVoiceManager::Instance();
      voices.Release(voices.Load(record->file.c_str()));
      PlayEventVoice(record->id);
    }
  }
  ReleaseEventVoice();
  return 0;
}
