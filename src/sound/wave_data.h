#pragma once
// Wave data: raw PCM with its format, loaded whole from a ".cv3" file or a RIFF WAVE file.
#include <cstdint>
#include <memory>

#include "platform/audio/dsound.h"

class CWaveBuffer {
 public:
  platform::WAVEFORMATEX format;
  std::unique_ptr<uint8_t[]> data;  // null when empty
  uint32_t length = 0;              // bytes of data
};

// With converted assets on reads the name with ".cv3" in place of its last four characters
// (a name of four characters or fewer fails); otherwise reads the RIFF WAVE file itself.
bool LoadWave(CWaveBuffer& wave, const char* name);

// ".cv3": the 18-byte format, a u32 length, the PCM. A length of 0 keeps the data as it was.
bool ReadConvertedWave(const char* name, CWaveBuffer& wave);
// "RIFF" size "WAVE", then a "fmt " chunk and at once the "data" chunk.
bool ReadRiffWave(const char* name, CWaveBuffer& wave);
