/*
 * Loads voices by name into a shared table with reference counts, plays them on channels made of a
 * mono, a stereo and a 3D buffer, and starts event voices from a worker thread. A play request
 * looks its id up in the event table, copies the row into a single pending slot under a mutex and
 * wakes the worker. The worker loads the file, picks 3D or flat playback, starts the line and
 * gives its reference back. CreateEventVoice has to fill the table before a request can find its
 * row, and the worker has to be running before the request is carried out.
 */
#include "sound/voice.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/thread.h"
#include "io/csv_reader.h"
#include "io/data_file.h"
#include "platform/system.h"
#include "sound/ogg_stream.h"
#include "sound/sound_volume.h"
#include "sound/sound_world.h"
#include "sound/wave_data.h"

namespace {
// A shared Ogg voice may be decoded by a Character's channel and the event-voice channel at once.
std::mutex g_oggDecodeMutex;

// Spellings that normalize to the same data path share one cached voice.
std::string CacheKey(const std::string& name) { return NormalizeDataPath(name); }

// The size test comes first because s.size() - n would wrap around for a name shorter than the
// tail. The match is case-sensitive.
bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Resetting the record after the deletes leaves no stale pointer in the slot; deleting the pointer
// that was not set does nothing.
void FreeVoiceData(CVoiceManager::VoiceInfo& info) {
  delete info.wave;
  delete info.ogg;
  info = CVoiceManager::VoiceInfo{};
}
}  // namespace

// ---- voice manager ----

CVoiceManager::CVoiceManager() : cache_(&table_, &CacheKey) {}

// The cache was given the address of table_, which is declared before it and so is destroyed after
// it.
CVoiceManager::~CVoiceManager() { cache_.Clear(); }

CVoiceManager& CVoiceManager::Instance() {
  static CVoiceManager manager;
  return manager;
}

// Acquire sets h either way and returns a slot only when this call has to fill it. A name with
// neither ending still gives a handle, whose kind stays 0.
Handle CVoiceManager::Load(const char* name) {
  Handle h;
  if (!name) return h;
  VoiceInfo* slot = cache_.Acquire(name, h);
  if (!slot) return h;  // already loaded (or being loaded) under this name
  *slot = VoiceInfo{};
  const std::string n = name;
  bool ok = true;
  if (EndsWith(n, ".ogg") || EndsWith(n, ".OGG")) {
    auto ogg = std::make_unique<OggStream>();
    ok = ogg->OpenMemory(name, false);
    if (ok) {
      // The slot takes over the raw pointer only after a successful open; on failure the
      // unique_ptr deletes the stream.
      slot->kind = 2;
      slot->length = ogg->PcmLength();
      slot->ogg = ogg.release();
    }
  } else if (EndsWith(n, ".wav") || EndsWith(n, ".WAV")) {
    auto wave = std::make_unique<CWaveBuffer>();
    ok = LoadWave(*wave, name);
    if (ok) {
      slot->kind = 1;
      slot->length = wave->length;
      slot->wave = wave.release();
    }
  }
  if (!ok) {
    // Both the cache entry and the table slot are undone. The slot holds no data yet, as its
    // pointers are set only on success.
    cache_.Release(h.index);
    table_.Release(h);
    return {};
  }
  return h;
}

// Only the release that brings the count to 0 frees the data, and it does so before the table slot
// goes, since Get needs the live handle.
void CVoiceManager::Release(Handle handle) {
  if (handle.IsNull()) return;
  if (cache_.Release(handle.index) != 0) return;
  if (VoiceInfo* info = table_.Get(handle)) {
    FreeVoiceData(*info);
    table_.Release(handle);
  }
}

// ---- voice channel ----

CVoiceChannel::~CVoiceChannel() { ReleaseBuffers(); }

void CVoiceChannel::ReleaseBuffers() {
  spatial.ReleaseBuffer();
  stereo.ReleaseBuffer();
  mono.ReleaseBuffer();
  stereoAvailable = false;
  currentBuffer_ = nullptr;
}

// At 44100 Hz, 16 bits, one channel, the 2097152 bytes hold about 23.8 seconds.
void CVoiceChannel::Create() {
  const WAVEFORMATEX monoFormat = platform::MakePcmFormat(1, 44100, 16);
  mono.CreateFilled(kBufferBytes, monoFormat, nullptr);
  spatial.CreateFilled(kBufferBytes, monoFormat, nullptr);
  categoryVolume = volume2D = volume3D = 1.0f;
  currentVoice = {};
  currentPriority = 0;
  currentIs3D = false;
  currentBuffer_ = nullptr;
  currentLength_ = 0;
}

// Until this has succeeded, Play finds no buffer for a two-channel voice. ReleaseBuffers clears
// the flag, so the buffer can be made again.
void CVoiceChannel::CreateStereo() {
  if (stereoAvailable) return;
  stereoAvailable = stereo.CreateFilled(stereoSize, platform::MakePcmFormat(2, 44100, 16), nullptr);
}

// The gain is kept so that a later category change can be multiplied with it: category 0.5 and
// gain 0.8 give 0.4.
void CVoiceChannel::SetVolume(float gain) {
  volume2D = ClampGain(gain);
  mono.SetVolume(categoryVolume * volume2D);
  stereo.SetVolume(categoryVolume * volume2D);
}

void CVoiceChannel::SetVolume3D(float gain) {
  volume3D = ClampGain(gain);
  spatial.SetVolume(categoryVolume * volume3D);
}

void CVoiceChannel::SetCategoryVolume(float gain) {
  categoryVolume = ClampGain(gain);
  mono.SetVolume(volume2D * categoryVolume);
  stereo.SetVolume(volume2D * categoryVolume);
  spatial.SetVolume(volume2D * categoryVolume);
}

bool CVoiceChannel::CurrentStillPlaying() {
  if (currentVoice.IsNull() || !currentBuffer_) return false;
  // A buffer that has stopped (its one-shot ended) is no longer sounding, whatever its cursor.
  return currentBuffer_->IsPlaying() && currentBuffer_->GetPlayPosition() < currentLength_;
}

// The return value is the filled length that CurrentStillPlaying compares with the play cursor; 0
// means that nothing was loaded.
uint32_t CVoiceChannel::Fill(CDSBuffer& buffer, CVoiceManager::VoiceInfo& info) {
  if (info.kind == 1 && info.wave) return buffer.FillFromWave(*info.wave);
  if (info.kind == 2 && info.ogg) {
    std::lock_guard<std::mutex> lock(g_oggDecodeMutex);
    return buffer.FillFromStream(*info.ogg);
  }
  return 0;
}

namespace {
int VoiceChannels(const CVoiceManager::VoiceInfo& info) {
  if (info.kind == 1 && info.wave) return info.wave->format.nChannels;
  if (info.kind == 2 && info.ogg) return info.ogg->Format().nChannels;
  return 0;
}
}  // namespace

// A lower priority is refused only while the current line still sounds: 1 against a playing 2 is
// dropped, 2 against 2 replaces it.
void CVoiceChannel::Play(int32_t priority, Handle voice) {
  if (voice.IsNull()) return;
  if (!currentVoice.IsNull() && priority < currentPriority && CurrentStillPlaying()) return;
  if (spatial.IsPlaying()) spatial.Stop();
  // Stays null when no buffer fits the channel count; CurrentStillPlaying is then false, so the
  // next line starts whatever its priority.
  CDSBuffer* used = nullptr;
  uint32_t length = 0;
  if (CVoiceManager::VoiceInfo* info = CVoiceManager::Instance().Get(voice)) {
    const int channels = VoiceChannels(*info);
    if (channels == 2 && stereoAvailable) used = &stereo;
    else if (channels == 1) used = &mono;
    if (used) {
      // The line replaces whatever the other flat buffer was saying.
      CDSBuffer& other = used == &mono ? stereo : mono;
      if (other.IsPlaying()) other.Stop();
      length = Fill(*used, *info);
      used->Play(0);
    }
  }
  currentVoice = voice;
  currentPriority = priority;
  currentIs3D = false;
  currentBuffer_ = used;
  currentLength_ = length;
}

void CVoiceChannel::Play3D(bool use3D, int32_t priority, Handle voice) {
  if (!use3D) {
    Play(priority, voice);
    return;
  }
  if (voice.IsNull()) return;
  if (!currentVoice.IsNull() && priority < currentPriority && CurrentStillPlaying()) return;
  if (mono.IsPlaying()) mono.Stop();
  if (stereo.IsPlaying()) stereo.Stop();
  uint32_t length = 0;
  if (CVoiceManager::VoiceInfo* info = CVoiceManager::Instance().Get(voice)) {
    // A stereo line is mixed down into the mono 3D buffer.
    length = Fill(spatial, *info);
    spatial.Play(0);
  }
  currentVoice = voice;
  currentPriority = priority;
  currentIs3D = true;
  currentBuffer_ = &spatial;
  currentLength_ = length;
}

void CVoiceChannel::Stop() {
  mono.Stop();
  stereo.Stop();
  spatial.Stop();
}

// ---- event voices and the worker ----

namespace {

// Holds a copy of the row, so the worker does not read the table while scripts change or clear it.
struct VoiceRequest {
  EventVoiceProperty record;
  bool use3D = false;
};

// One pending slot, not a queue: a newer request overwrites one the worker has not taken.
// requestMutex guards pending and hasPending.
struct EventVoices {
  CVoiceChannel channel;
  std::unordered_map<std::string, EventVoiceProperty> table;
  std::vector<std::string> index;
  std::atomic<bool> loaded{false};

  std::mutex requestMutex;
  VoiceRequest pending;
  bool hasPending = false;
  CThread worker;
  std::atomic<bool> running{false};
  platform::CAutoResetEvent wake;

  // The worker ends with the program even when the sound stop never ran.
  ~EventVoices() {
    running = false;
    wake.Set();
    worker.Join();
  }
};

EventVoices& EV() {
  // The voice manager is made first so that it outlives the worker at exit.
  static CVoiceManager& voices = CVoiceManager::Instance();
  (void)voices;
  static EventVoices ev;
  return ev;
}

// A 3D request whose character is not found is played flat. Without a camera position the distance
// test is left out and the line counts as near.
void HandleRequest(EventVoices& ev, const VoiceRequest& request) {
  CVoiceManager& voices = CVoiceManager::Instance();
  Handle voice = voices.Load(request.record.file.c_str());
  if (voice.IsNull()) return;
  SoundPosition speaker;
  if (request.use3D && SoundWorldCharacterPosition(request.record.name, speaker)) {
    SoundPosition camera;
    bool near = true;
    if (SoundWorldCameraPosition(camera)) {
      const float dx = speaker.x - camera.x, dy = speaker.y - camera.y, dz = speaker.z - camera.z;
      // Compares squares to spare the root: the limit is 3000 units, so offsets of 1800, 0 and
      // 2400 are just near enough.
      near = dx * dx + dy * dy + dz * dz <= 9000000.0f;
    }
    if (near) {
      ev.channel.spatial.SetPosition(speaker.x, speaker.y, speaker.z);
      ev.channel.SetVolume3D(SoundVolumes().VOICE_3D);
      if (ev.loaded) ev.channel.Play3D(true, 0, voice);
    }
  } else {
    ev.channel.SetVolume(SoundVolumes().VOICE_2D);
    if (ev.loaded) ev.channel.Play(0, voice);
  }
  // Gives back the reference taken by Load; Fill has already put the sound into the channel's
  // buffer.
  voices.Release(voice);
}

void VoiceWorker() {
  EventVoices& ev = EV();
  while (ev.running) {
    ev.wake.Wait();
    if (!ev.running) break;
    VoiceRequest request;
    {
      // The request is copied whole under the lock, so a new one never overlaps the copy.
      std::lock_guard<std::mutex> lock(ev.requestMutex);
      // A wake-up can come without a request, for instance after ClearEventVoiceRequest; the
      // worker then waits again.
      if (!ev.hasPending) continue;
      request = ev.pending;
      ev.hasPending = false;
    }
    // Runs outside the lock, so a caller of Request never waits for a file to load.
    HandleRequest(ev, request);
  }
}

void Request(const std::string& id, bool use3D) {
  EventVoices& ev = EV();
  auto it = ev.table.find(id);
  if (it == ev.table.end()) return;
  {
    std::lock_guard<std::mutex> lock(ev.requestMutex);
    ev.pending.record = it->second;
    ev.pending.use3D = use3D;
    ev.hasPending = true;
  }
  ev.wake.Set();
}

}  // namespace

CVoiceChannel& EventVoiceChannel() { return EV().channel; }

// Any earlier worker is joined first, so two never run at once. The running flag must be set
// before the start, or the loop would end immediately.
void StartVoiceWorker() {
  EventVoices& ev = EV();
  StopVoiceWorker();
  ev.running = true;
  ev.worker.Start([] {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::Idle);
    VoiceWorker();
  });
}

void StopVoiceWorker() {
  EventVoices& ev = EV();
  ev.running = false;
  // Wakes a waiting worker so that it sees the cleared flag; without this the join would not
  // return.
  ev.wake.Set();
  ev.worker.Join();
}

void ClearEventVoiceRequest() {
  EventVoices& ev = EV();
  std::lock_guard<std::mutex> lock(ev.requestMutex);
  ev.hasPending = false;
}

// Rows are added to what the table already holds. With a repeated id the last row wins, while the
// index lists the id twice.
bool CreateEventVoice(const std::string& path) {
  EventVoices& ev = EV();
  CCsvReader csv;
  if (!csv.Load(path.c_str())) {
    ev.loaded = false;
    return false;
  }
  do {
    EventVoiceProperty p;
    csv.ReadString(p.id);
    // In a do-while, continue goes to the NextRow test, so a row without an id is skipped.
    if (p.id.empty()) continue;
    csv.ReadString(p.file);
    csv.ReadString(p.text);
    csv.ReadString(p.name);
    p.begin = csv.ReadInt();
    p.end = csv.ReadInt();
    ev.index.push_back(p.id);
    // std::move is only a cast, so p.id is still intact when it is used as the key.
    ev.table[p.id] = std::move(p);
  } while (csv.NextRow());
  ev.loaded = true;
  return true;
}

// The flag is cleared first so that the worker, which tests it before playing, starts no new line.
// Row pointers handed out earlier become invalid here.
void ReleaseEventVoice() {
  EventVoices& ev = EV();
  ev.loaded = false;
  ev.channel.Stop();
  ev.table.clear();
  ev.index.clear();
}

EventVoiceProperty* GetEventVoiceProperty(int32_t index) {
  EventVoices& ev = EV();
  if (index < 0 || static_cast<size_t>(index) >= ev.index.size()) return nullptr;
  auto it = ev.table.find(ev.index[index]);
  return it == ev.table.end() ? nullptr : &it->second;
}

std::optional<std::string> GetEventText(const std::string& id) {
  EventVoices& ev = EV();
  auto it = ev.table.find(id);
  if (it == ev.table.end()) return std::nullopt;
  return it->second.text;
}

void PlayEventVoice(const std::string& id) { Request(id, false); }
void PlayEventVoice3D(const std::string& id) { Request(id, true); }

void UpdateEventVoicePosition(const std::string& id) {
  EventVoices& ev = EV();
  auto it = ev.table.find(id);
  if (it == ev.table.end()) return;
  SoundPosition speaker;
  if (SoundWorldCharacterPosition(it->second.name, speaker))
    ev.channel.spatial.SetPosition(speaker.x, speaker.y, speaker.z);
}
