/*
 * Converts PCM between mono and stereo, 8 and 16 bits and differing sample rates by taking each
 * sample through a float in -1..1. ConvertPcm sizes its result with ConvertedPcmLength, then walks
 * the output frames and interpolates the matching input position for each. No state is kept
 * between calls, so a sound converted in pieces is interpolated within each piece alone.
 */
#include "sound/pcm_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using platform::WAVEFORMATEX;

namespace {
bool Supported(const WAVEFORMATEX& f) {
  return (f.nChannels == 1 || f.nChannels == 2) && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
         f.nSamplesPerSec > 0;
}

float Read(const uint8_t* p, uint16_t bits) {
  // 8-bit PCM is unsigned with silence at 128, while 16-bit PCM is signed around 0.
  if (bits == 8) return (static_cast<int>(*p) - 128) / 128.0f;
  int16_t v;
  // Copied bytewise, as p need not be aligned for a 16-bit load.
  std::memcpy(&v, p, 2);
  return v / 32768.0f;
}

void Write(uint8_t* p, uint16_t bits, float v) {
  v = std::clamp(v, -1.0f, 1.0f);
  if (bits == 8) {
    *p = static_cast<uint8_t>(std::clamp<long>(std::lrint(v * 128.0f) + 128, 0, 255));
  } else {
    // Full scale would be one too many: 1.0 gives 32768, which is limited to 32767. The 8-bit
    // branch limits 256 to 255 likewise.
    int16_t s = static_cast<int16_t>(std::clamp<long>(std::lrint(v * 32768.0f), -32768, 32767));
    std::memcpy(p, &s, 2);
  }
}
}  // namespace

bool SamePcmLayout(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
}

uint32_t ConvertedPcmLength(const WAVEFORMATEX& from, uint32_t bytes, const WAVEFORMATEX& to) {
  if (!Supported(from) || !Supported(to)) return 0;
  if (SamePcmLayout(from, to)) return bytes;
  const uint32_t fromBlock = from.nChannels * from.wBitsPerSample / 8;
  const uint32_t toBlock = to.nChannels * to.wBitsPerSample / 8;
  const uint64_t frames = bytes / fromBlock;
  // Rounded up so that a last partial step still gets a frame: 101 frames from 44100 to 22050 make
  // 50.5, hence 51. The product is formed in 64 bits to avoid overflow.
  const uint64_t outFrames = (frames * to.nSamplesPerSec + from.nSamplesPerSec - 1) / from.nSamplesPerSec;
  return static_cast<uint32_t>(std::min<uint64_t>(outFrames * toBlock, 0xFFFFFFFFu));
}

std::vector<uint8_t> ConvertPcm(const WAVEFORMATEX& from, const uint8_t* data, uint32_t bytes,
                                const WAVEFORMATEX& to, uint32_t maxOut) {
  std::vector<uint8_t> out;
  if (!Supported(from) || !Supported(to) || data == nullptr) return out;
  const uint32_t fromBlock = from.nChannels * from.wBitsPerSample / 8;
  const uint32_t toBlock = to.nChannels * to.wBitsPerSample / 8;
  const uint32_t frames = bytes / fromBlock;
  if (frames == 0) return out;
  // Both sides are cut to whole frames: a trailing piece of an input frame is dropped, and a
  // maxOut of 1023 with 4-byte frames becomes 1020.
  const uint32_t outBytes = std::min(ConvertedPcmLength(from, frames * fromBlock, to), maxOut / toBlock * toBlock);
  const uint32_t outFrames = outBytes / toBlock;
  out.resize(static_cast<size_t>(outFrames) * toBlock);
  const uint32_t fromSample = from.wBitsPerSample / 8;
  // Input frames per output frame. From 22050 to 44100 it is 0.5, so output frame 3 sits at 1.5
  // and blends input frames 1 and 2 equally.
  const double ratio = static_cast<double>(from.nSamplesPerSec) / to.nSamplesPerSec;
  auto frameAt = [&](uint32_t i, float* l, float* r) {
    const uint8_t* p = data + static_cast<size_t>(i) * fromBlock;
    *l = Read(p, from.wBitsPerSample);
    *r = from.nChannels == 2 ? Read(p + fromSample, from.wBitsPerSample) : *l;
  };
  for (uint32_t o = 0; o < outFrames; ++o) {
    const double pos = o * ratio;
    const uint32_t i = static_cast<uint32_t>(pos);
    const float t = static_cast<float>(pos - i);
    float al, ar, bl, br;
    // Both indices stop at the last frame, so output past it holds that value instead of reading
    // beyond the data.
    frameAt(std::min(i, frames - 1), &al, &ar);
    frameAt(std::min(i + 1, frames - 1), &bl, &br);
    const float l = al + (bl - al) * t, r = ar + (br - ar) * t;
    uint8_t* dst = out.data() + static_cast<size_t>(o) * toBlock;
    if (to.nChannels == 1) {
      // The average keeps a mono source at its level, since its left and right values are equal.
      Write(dst, to.wBitsPerSample, (l + r) * 0.5f);
    } else {
      Write(dst, to.wBitsPerSample, l);
      Write(dst + to.wBitsPerSample / 8, to.wBitsPerSample, r);
    }
  }
  return out;
}
