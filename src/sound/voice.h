#pragma once
// Voices: spoken lines loaded on demand and shared by name, voice channels on which a more
// important line interrupts a less important one, and the event voices that scripts play
// through one process-wide channel, loaded and started by an idle-priority worker thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/handle_manager.h"
#include "core/resource_cache.h"
#include "sound/ds_buffer.h"

class CWaveBuffer;
class OggStream;

class CVoiceManager {
 public:
  struct VoiceInfo {
    uint8_t kind = 0;  // 0 nothing loaded, 1 wave, 2 Ogg
    uint32_t length = 0;
    CWaveBuffer* wave = nullptr;
    OggStream* ogg = nullptr;
  };

  CVoiceManager();
  ~CVoiceManager();
  static CVoiceManager& Instance();

  // The shared voice of that name (one more reference), loaded when first asked for;
  // the null handle when the name is null or loading failed.
  Handle Load(const char* name);
  void Release(Handle handle);
  VoiceInfo* Get(Handle handle) { return table_.Get(handle); }

 private:
  CHandleManager<VoiceInfo> table_;
  CResourceCache<VoiceInfo> cache_;
};

class CVoiceChannel {
 public:
  static constexpr uint32_t kBufferBytes = 2097152;

  CVoiceChannel() = default;
  ~CVoiceChannel();

  void Create();
  void CreateStereo();
  void SetVolume(float gain);
  void SetVolume3D(float gain);
  void SetCategoryVolume(float gain);
  void Play(int32_t priority, Handle voice);
  void Play3D(bool use3D, int32_t priority, Handle voice);
  void Stop();
  void ReleaseBuffers();
  // Whether the voice last started is still sounding on the buffer it was started on.
  bool CurrentStillPlaying();

  CDSBuffer mono;
  CDSBuffer stereo;
  CDS3DBuffer spatial;
  uint32_t stereoSize = kBufferBytes;
  Handle currentVoice;
  bool currentIs3D = false;
  int32_t currentPriority = 0;
  float categoryVolume = 1.0f;
  float volume2D = 1.0f;
  float volume3D = 1.0f;
  bool stereoAvailable = false;

 private:
  CDSBuffer* currentBuffer_ = nullptr;
  uint32_t currentLength_ = 0;  // bytes of the current voice in that buffer's format
  uint32_t Fill(CDSBuffer& buffer, CVoiceManager::VoiceInfo& info);
};

// A row of the event-voice table, read and written by scripts.
struct EventVoiceProperty {
  std::string id;
  std::string name;
  std::string file;
  std::string text;
  int32_t begin = 0;
  int32_t end = 0;
};

CVoiceChannel& EventVoiceChannel();
// The event-voice channel and the worker, started and stopped by the sound start and stop.
void StartVoiceWorker();
void StopVoiceWorker();
// Drops a request the worker has not taken yet (a request made while it is stopped waits
// for its next start).
void ClearEventVoiceRequest();

// Script natives (registered by the script host).
bool CreateEventVoice(const std::string& path);
void ReleaseEventVoice();
EventVoiceProperty* GetEventVoiceProperty(int32_t index);
std::optional<std::string> GetEventText(const std::string& id);
void PlayEventVoice(const std::string& id);
void PlayEventVoice3D(const std::string& id);
void UpdateEventVoicePosition(const std::string& id);
