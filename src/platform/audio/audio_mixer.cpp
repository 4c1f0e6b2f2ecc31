/*
 * Turns the registered sound buffers into interleaved stereo blocks. The 16-bit Mix runs the float
 * Mix into a scratch block, where MixOne and Fetch add up the playing buffers, and clamps only the
 * finished sum. Gains come from the buffer volume, the master volume and either the pan or
 * Compute3DGains. One mutex covers the buffer list, the buffer states and the listener, so code
 * that changes them while blocks are being mixed must hold it.
 */
#include "platform/audio/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// 8-bit PCM is unsigned around 128, so 0 gives -1.0 and 128 gives 0.0, while 16-bit PCM is signed.
// The memcpy reads two bytes without needing an aligned pointer.
inline float Sample(const uint8_t* frame, uint32_t channel, uint16_t bits) {
  if (bits == 8) return (static_cast<int>(frame[channel]) - 128) * (1.0f / 128.0f);
  int16_t v;
  std::memcpy(&v, frame + channel * 2, 2);
  return v * (1.0f / 32768.0f);
}

// Reads the frame at a 32.32 position as a left/right pair, interpolating linearly.
template <int Channels, int Bits>
inline void Fetch(const SoundBufferState& s, uint64_t pos, float* l, float* r) {
  constexpr uint32_t kFrameBytes = Channels * Bits / 8;
  const uint32_t index = static_cast<uint32_t>(pos >> 32);
  const uint32_t frac = static_cast<uint32_t>(pos);
  const uint8_t* base = s.data.data();
  const uint8_t* a = base + static_cast<size_t>(index) * kFrameBytes;
  float al = Sample(a, 0, Bits), ar = Channels == 2 ? Sample(a, 1, Bits) : al;
  if (frac == 0) {
    *l = al;
    *r = ar;
    return;
  }
  uint32_t next = index + 1;
  // After the last frame a loop blends into frame 0 and a one-shot blends with itself, so the read
  // stays inside the data.
  if (next >= s.frameCount) next = s.looping ? 0 : index;
  const uint8_t* b = base + static_cast<size_t>(next) * kFrameBytes;
  float bl = Sample(b, 0, Bits), br = Channels == 2 ? Sample(b, 1, Bits) : bl;
  const float t = frac * (1.0f / 4294967296.0f);
  *l = al + (bl - al) * t;
  *r = ar + (br - ar) * t;
}

// Adds one buffer's next frames into out and advances it; stops a one-shot at its end.
template <int Channels, int Bits>
void MixOne(SoundBufferState& s, float* out, uint32_t frames, float gl, float gr, bool downmix) {
  const uint64_t end = static_cast<uint64_t>(s.frameCount) << 32;
  const bool silent = gl == 0.0f && gr == 0.0f;
  uint64_t pos = s.position;
  for (uint32_t f = 0; f < frames; ++f) {
    if (pos >= end) {
      if (!s.looping) {
        s.playing = false;
        s.position = 0;
        return;
      }
      // The remainder keeps the fraction, so a loop does not drift: in a 100-frame buffer,
      // position 100.5 becomes 0.5.
      pos %= end;
    }
    // A silent buffer skips the fetch but still advances, so its cursor moves and a one-shot still
    // ends on time.
    if (!silent) {
      float l, r;
      Fetch<Channels, Bits>(s, pos, &l, &r);
      if (downmix) l = r = (l + r) * 0.5f;
      out[2 * f] += l * gl;
      out[2 * f + 1] += r * gr;
    }
    pos += s.step;
  }
  if (pos >= end) {
    if (!s.looping) {
      s.playing = false;
      pos = 0;
    } else {
      pos %= end;
    }
  }
  s.position = pos;
}

Vector3f Sub(Vector3f a, Vector3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(Vector3f a, Vector3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3f Cross(Vector3f a, Vector3f b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(Vector3f a) { return std::sqrt(Dot(a, a)); }

}  // namespace

float CAudioMixer::VolumeToAmplitude(int32_t v) {
  if (v <= DSBVOLUME_MIN) return 0.0f;
  if (v >= 0) return 1.0f;
  // Hundredths of a decibel divided by 2000 is dB / 20: -600 gives 10^-0.3, about 0.5.
  return std::pow(10.0f, v / 2000.0f);
}

void CAudioMixer::Compute3DGains(const Sound3DParams& src, bool muteAtMax, const ListenerParams& lis, float* left,
                                 float* right) {
  if (src.mode == DS3DMODE_DISABLE) {
    *left = *right = 1.0f;
    return;
  }
  // Position relative to the listener, in the listener's frame for the pan.
  Vector3f rel = src.mode == DS3DMODE_HEADRELATIVE ? src.position : Sub(src.position, lis.position);
  const float distance = Length(rel);
  float gain = 1.0f;
  // Keeps 0 < minD <= maxD whatever distances were stored, which the roll-off below relies on.
  const float minD = std::max(src.minDistance, 1e-6f);
  const float maxD = std::max(src.maxDistance, minD);
  if (distance > maxD && muteAtMax) {
    *left = *right = 0.0f;
    return;
  }
  // Without the mute flag the level stops falling at maxD. With minD 1 and factor 1, a distance of
  // 4 gives a gain of 0.25.
  const float d = std::min(distance, maxD);
  // Full level inside the minimum distance, then inverse roll-off (-6 dB per doubling at factor 1).
  if (d > minD) gain = minD / (minD + lis.rolloffFactor * (d - minD));
  float pan = 0.0f;
  if (distance > 1e-6f) {
    Vector3f rightAxis;
    if (src.mode == DS3DMODE_HEADRELATIVE) {
      rightAxis = {1, 0, 0};
    } else {
      // Left-handed frame: right = top x front.
      rightAxis = Cross(lis.top, lis.front);
    }
    float len = Length(rightAxis);
    // Dividing by both lengths leaves the sine of the sideways angle, so the orientation vectors
    // need not be unit length. Parallel top and front vectors leave the pan centred. Fully right
    // is 1, which gives left 0 and right at full gain.
    if (len > 1e-6f) pan = std::clamp(Dot(rel, rightAxis) / (len * distance), -1.0f, 1.0f);
  }
  // Constant-power pan, scaled so that a source straight ahead is at full level on both sides.
  const float angle = (pan + 1.0f) * 0.78539816f;
  *left = gain * std::min(1.0f, std::cos(angle) * 1.41421356f);
  *right = gain * std::min(1.0f, std::sin(angle) * 1.41421356f);
}

void CAudioMixer::Add(SoundBufferState* state) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffers_.push_back(state);
}

// Waits for a running Mix to finish, so the owner may delete the state once this returns.
void CAudioMixer::Remove(SoundBufferState* state) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), state), buffers_.end());
}

// Takes no lock itself, because the caller already holds the mutex and std::mutex cannot be locked
// twice by one thread.
void CAudioMixer::CommitDeferredLocked() {
  if (listenerDirty_) {
    listener_ = deferredListener_;
    listenerDirty_ = false;
  }
  for (SoundBufferState* s : buffers_) {
    if (s->deferredDirty) {
      s->params3D = s->deferred3D;
      s->deferredDirty = false;
    }
  }
}

void CAudioMixer::Mix(float* out, uint32_t frames) {
  std::fill(out, out + static_cast<size_t>(frames) * 2, 0.0f);
  std::lock_guard<std::mutex> lock(mutex_);
  const float master = VolumeToAmplitude(masterVolume_);
  for (SoundBufferState* sp : buffers_) {
    SoundBufferState& s = *sp;
    if (!s.playing || s.frameCount == 0) continue;
    float gain = VolumeToAmplitude(s.volume) * master;
    float gl = gain, gr = gain;
    bool downmix = false;
    if (s.is3D) {
      float l3, r3;
      Compute3DGains(s.params3D, (s.flags & DSBCAPS_MUTE3DATMAXDISTANCE) != 0, listener_, &l3, &r3);
      gl *= l3;
      gr *= r3;
      // A 3D source is a single point, so its two channels are averaged before the left and right
      // gains place it.
      downmix = s.format.nChannels == 2;
    } else if (s.pan != 0) {
      // Pan only lowers the far side: +600 halves the left and leaves the right alone.
      if (s.pan > 0) gl *= VolumeToAmplitude(-s.pan);
      else gr *= VolumeToAmplitude(s.pan);
    }
    const bool stereo = s.format.nChannels == 2;
    if (s.format.wBitsPerSample == 8) {
      if (stereo) MixOne<2, 8>(s, out, frames, gl, gr, downmix);
      else MixOne<1, 8>(s, out, frames, gl, gr, downmix);
    } else {
      if (stereo) MixOne<2, 16>(s, out, frames, gl, gr, downmix);
      else MixOne<1, 16>(s, out, frames, gl, gr, downmix);
    }
  }
}

void CAudioMixer::Mix(int16_t* out, uint32_t frames) {
  // The scratch block only grows and is used outside the lock, so one thread at a time may call
  // this overload.
  if (scratch_.size() < static_cast<size_t>(frames) * 2) scratch_.resize(static_cast<size_t>(frames) * 2);
  Mix(scratch_.data(), frames);
  for (size_t i = 0; i < static_cast<size_t>(frames) * 2; ++i) {
    float v = std::clamp(scratch_[i], -1.0f, 1.0f) * 32767.0f;
    out[i] = static_cast<int16_t>(std::lrint(v));
  }
}

}  // namespace platform
