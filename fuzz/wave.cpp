// Sound effects: RIFF WAVE files and the converted ".cv3" form.
#include "fuzz_support.h"
#include "sound/wave_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzsupport::WriteInput("w.wav", data + 1, size - 1);
  CWaveBuffer wave;
  if (data[0] & 1)
    ReadConvertedWave("w.wav", wave);
  else
    ReadRiffWave("w.wav", wave);
  return 0;
}
