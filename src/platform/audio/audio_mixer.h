#pragma once
// The software mixer behind the sound device: sums every playing buffer into 44.1 kHz
// stereo, resampling each buffer's PCM and applying its volume, pan and 3D placement.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/audio/dsound.h"

namespace platform {

struct Vector3f {
  float x = 0, y = 0, z = 0;
};

// 3D parameters of one buffer; the committed set is what the mixer hears.
struct Sound3DParams {
  Vector3f position;
  float minDistance = DS3D_DEFAULTMINDISTANCE;
  float maxDistance = DS3D_DEFAULTMAXDISTANCE;
  uint32_t mode = DS3DMODE_NORMAL;
};

struct ListenerParams {
  Vector3f position;
  Vector3f front{0, 0, 1};
  Vector3f top{0, 1, 0};
  float distanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
  float rolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
};

// Everything the mixer knows of one buffer; guarded by the mixer's lock.
struct SoundBufferState {
  uint32_t flags = 0;
  WAVEFORMATEX format;
  std::vector<uint8_t> data;
  uint32_t frameCount = 0;
  uint64_t position = 0;  // play position in frames, 32.32 fixed point
  uint64_t step = 0;      // source frames per output frame, 32.32
  bool playing = false;
  bool looping = false;
  int32_t volume = 0;
  int32_t pan = 0;
  bool primary = false;
  bool is3D = false;
  Sound3DParams params3D;
  Sound3DParams deferred3D;
  bool deferredDirty = false;
  // Lock staging: the locked bytes live here until Unlock writes them back.
  bool locked = false;
  uint32_t lockOffset = 0;
  uint32_t lockBytes1 = 0;
  uint32_t lockBytes2 = 0;
  std::vector<uint8_t> staging;
};

class CAudioMixer {
 public:
  static constexpr uint32_t kOutputRate = 44100;
  static constexpr uint32_t kOutputChannels = 2;
  // Frames the output device asks for at a time; the write cursor leads the play cursor by this.
  static constexpr uint32_t kBlockFrames = 1024;

  CAudioMixer() = default;
  CAudioMixer(const CAudioMixer&) = delete;
  CAudioMixer& operator=(const CAudioMixer&) = delete;

  // Mixes the next frames (interleaved left/right) and advances every playing buffer.
  void Mix(float* out, uint32_t frames);
  void Mix(int16_t* out, uint32_t frames);

  // Linear amplitude of a volume in hundredths of a decibel (-10000 is silence).
  static float VolumeToAmplitude(int32_t hundredthsOfDb);
  // Left and right gains of one 3D buffer heard by the listener (0 when muted).
  static void Compute3DGains(const Sound3DParams& source, bool muteAtMax, const ListenerParams& listener,
                             float* left, float* right);

  // Registration and the shared state, used by the device objects.
  void Add(SoundBufferState* state);
  void Remove(SoundBufferState* state);
  std::mutex& Lock() { return mutex_; }
  ListenerParams& Listener() { return listener_; }
  ListenerParams& DeferredListener() { return deferredListener_; }
  void MarkListenerDeferred() { listenerDirty_ = true; }
  // Applies deferred listener and buffer settings; the caller holds Lock().
  void CommitDeferredLocked();
  void SetMasterVolume(int32_t volume) { masterVolume_ = volume; }

 private:
  std::mutex mutex_;
  std::vector<SoundBufferState*> buffers_;
  ListenerParams listener_;
  ListenerParams deferredListener_;
  bool listenerDirty_ = false;
  int32_t masterVolume_ = 0;
  std::vector<float> scratch_;
};

}  // namespace platform
