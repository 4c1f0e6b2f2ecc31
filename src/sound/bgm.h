#pragma once
// Streamed music: Ogg Vorbis tracks decoded into a 1 MiB ring buffer that plays looping while
// a time-critical thread refills the part just played; loop points from ".sfl" side files,
// fades, and a take-over that continues another stream's exact playing position. A second
// thread opens files and destroys finished streams.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/critical_section.h"
#include "core/handle_manager.h"
#include "core/thread.h"
#include "platform/system.h"
#include "sound/ds_buffer.h"
#include "sound/ogg_stream.h"

class BgmBuffer {
 public:
  static constexpr uint32_t kRingBytes = 1048576;
  static constexpr uint32_t kChunkBytes = 32768;

  struct Request {
    std::string name;
    bool loop = false;
    bool memoryMode = false;
    float volume = 1.0f;
    float factor = 1.0f;
  };

  void Prepare(const Request& request);
  bool Open();
  // One refill and fade step; true when the stream has finished and should be released.
  bool Step();
  void TakeOver(BgmBuffer& source);
  void Stop();
  void SetVolume(int32_t timeMs, float target, bool release);
  void ApplyVolume();

  std::string name;
  int32_t state = 3;  // 0 play requested, 3 stopped
  bool opened = false;
  CDSBuffer buffer;
  OggStream stream;
  uint32_t writePosition = 0;
  uint32_t previousPosition = 0;
  bool endFlag = false;
  bool loop = false;
  uint32_t startTime = 0;
  uint32_t fadeStart = 0;
  int32_t fadeDuration = 0;
  float volume = 1.0f;
  float fadeFrom = 1.0f;
  float fadeTo = 1.0f;
  float factor = 1.0f;
  bool releaseAtFadeEnd = false;
  bool memoryMode = false;
  BgmBuffer* takeoverSource = nullptr;
  BgmBuffer* takeoverFollower = nullptr;
  // Set once the release was asked for at once (SetVolume with no time).
  bool releaseNow = false;

 private:
  void WriteChunk();
  // Where the last sound of an ended stream lies in the ring, and the bytes of it still to play.
  uint32_t dataEnd_ = 0;
  uint32_t lastCursor_ = 0;
  int64_t remaining_ = 0;
  std::vector<uint8_t> scratch_;  // one chunk of decoded sound
};

class CBgmManager {
 public:
  static CBgmManager& Instance();
  CBgmManager() = default;
  // Stops the threads if the sound stop never ran, so that leaving the program cannot hang.
  ~CBgmManager() { Stop(); }

  // Starts the refill and open/release threads (tests may run without them and drive
  // RefillOnce and ServiceOnce themselves).
  void Start(bool withThreads = true);
  void Stop();

  // A new stream (stopped, not loaded).
  Handle Create();
  bool Load(const std::string& name, bool loop, bool queued, float volume, Handle handle);
  bool QueueLoad(const std::string& name, bool loop, float volume, Handle handle);
  void Play(Handle handle);
  void Release(Handle handle);
  void StopStream(Handle handle);
  void FadeOut(int32_t timeMs, Handle handle);
  void Fade(int32_t timeMs, float target, Handle handle);
  void SetVolume(Handle handle, float volume);
  void TakeOver(Handle newHandle, Handle oldHandle);
  void SetCategoryVolume(float gain);
  float CategoryVolume() const { return categoryVolume_; }

  // One pass of each thread's work.
  void RefillOnce();
  void ServiceOnce();

  // Inspection for tests: the stream behind a handle (null once released) and list sizes.
  BgmBuffer* Get(Handle handle) { return table_.Get(handle); }
  size_t PlayingCount();
  size_t PendingCount();
  size_t ReleaseCount();
  QZ::CCriticalSection& Lock() { return lock_; }

 private:
  void ReleaseLocked(Handle handle);
  void DestroyLocked(Handle handle);
  void RefillThread();
  void OpenThread();

  CHandleManagerEx<BgmBuffer> table_;
  QZ::CCriticalSection lock_;
  std::list<Handle> pending_, playing_, release_;
  platform::CAutoResetEvent refillWake_, openWake_;
  CThread refill_, opener_;
  std::atomic<bool> running_{false};
  float categoryVolume_ = 1.0f;
};

// Script natives (registered by the script host).
void PlayBgm(const std::string& name, int32_t unused, int32_t volumePercent);
void PlayBgmOnce(const std::string& name, int32_t unused, int32_t volumePercent);
void PlayBgmSync(const std::string& name, int32_t timeMs, int32_t volumePercent);
void FadeBgm(int32_t timeMs, int32_t volumePercent);
void StopBgm(int32_t timeMs);
std::string GetBgmName();
void SetVolumeBgm(float v);
float GetVolumeBgm();
void PlayEnvSound(const std::string& name, int32_t unused1, int32_t unused2);
void FadeEnvSound(int32_t timeMs, int32_t unused);
void StopEnvSound();
// The natives' current streams (null handles when none); for tests and the sound stop.
Handle CurrentBgmHandle();
Handle CurrentEnvHandle();
void ReleaseCurrentStreams();
