#pragma once
// Conversion of PCM between formats, so that a sound of any rate, channel count and sample
// size plays at its own pitch in a buffer of another format.
#include <cstdint>
#include <vector>

#include "platform/audio/dsound.h"

// Whether two formats hold the same kind of samples (bytes can be copied as they are).
bool SamePcmLayout(const platform::WAVEFORMATEX& a, const platform::WAVEFORMATEX& b);

// The bytes `bytes` bytes of `from` take once converted to `to` (whole frames).
uint32_t ConvertedPcmLength(const platform::WAVEFORMATEX& from, uint32_t bytes, const platform::WAVEFORMATEX& to);

// Converts at most maxOut bytes' worth of output: resampled linearly, channels mixed down or
// duplicated, 8-bit and 16-bit samples either way. Unsupported formats give nothing.
std::vector<uint8_t> ConvertPcm(const platform::WAVEFORMATEX& from, const uint8_t* data, uint32_t bytes,
                                const platform::WAVEFORMATEX& to, uint32_t maxOut);
