/*
 * Plays long tracks by decoding them chunk by chunk into a looping ring buffer. The script natives
 * keep the handles of the current music and environment sound, and the manager resolves each
 * handle and moves its stream between a pending, a playing and a release list. One thread opens
 * pending streams and destroys released ones, while the other steps the playing ones, which
 * refills the ring, moves fades and notices the end. A single lock covers the lists and the
 * streams while these threads and the natives work on them. Loading must come before playing or
 * taking over, because it resets the stream's state.
 */
#include "sound/bgm.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sound/sound_volume.h"

using platform::TimeGetTime;

namespace {
// Millisecond times wrap; compare by their signed difference.
bool Later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
// A start time of 0 means none, so a clock reading of 0 is taken as 1.
uint32_t NowNonZero() {
  uint32_t now = TimeGetTime();
  return now ? now : 1;
}
}  // namespace

// ---- one stream ----

void BgmBuffer::Prepare(const Request& r) {
  // Nothing is opened here. State 3 means that Open will only fill the first chunk and stay silent
  // unless Play or TakeOver sets the state to 0 in the meantime.
  name = r.name;
  loop = r.loop;
  memoryMode = r.memoryMode;
  state = 3;
  volume = fadeFrom = fadeTo = r.volume;
  factor = r.factor;
  fadeDuration = 0;
  releaseAtFadeEnd = false;
  releaseNow = false;
  takeoverSource = nullptr;
  opened = false;
}

// The stream's own volume and the category gain stay separate, so a fade can move one while the
// manager changes the other. With factor 0.5 and volume 0.8 the buffer gets 0.4.
void BgmBuffer::ApplyVolume() { buffer.SetVolume(factor * volume); }

void BgmBuffer::WriteChunk() {
  scratch_.resize(kChunkBytes);
  std::vector<uint8_t>& scratch = scratch_;
  const uint32_t got = stream.Decode(scratch.data(), kChunkBytes);
  // A short read marks the end of the track. With writePosition 65536 and 10000 bytes decoded, the
  // last sound ends at ring offset 75536. The flag is tested so that later chunks cannot move that
  // mark.
  if (got < kChunkBytes && !endFlag) {
    endFlag = true;
    dataEnd_ = (writePosition + got) % kRingBytes;
    remaining_ = -1;  // measured at the next step
  }
  if (buffer.buffer) {
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    // Lock returns a second span when the range crosses the end of the buffer. The ring holds
    // exactly 32 chunks and writing starts at 0, so chunks normally stay in one piece.
    if (platform::SUCCEEDED(buffer.buffer->Lock(writePosition, kChunkBytes, &p1, &n1, &p2, &n2, 0))) {
      std::copy_n(scratch.data(), n1, static_cast<uint8_t*>(p1));
      if (p2) std::copy_n(scratch.data() + n1, n2, static_cast<uint8_t*>(p2));
      buffer.buffer->Unlock(p1, n1, p2, n2);
    }
  }
  // The two positions bound the newest chunk; Step uses them to see when the cursor has entered
  // it.
  previousPosition = writePosition;
  writePosition = (writePosition + kChunkBytes) % kRingBytes;
}

bool BgmBuffer::Open() {
  const bool ok = memoryMode ? stream.OpenMemory(name.c_str(), loop) : stream.OpenFile(name.c_str(), loop);
  if (!ok) return false;
  // Passing no data fills the ring with silence, so nothing stale is heard ahead of the first
  // chunks.
  if (!buffer.CreateFilled(kRingBytes, stream.Format(), nullptr)) {
    stream.Close();
    return false;
  }
  ApplyVolume();
  buffer.Rewind();
  writePosition = previousPosition = 0;
  endFlag = false;
  remaining_ = -1;
  // A fade requested before the file was open counts from now, so the time spent waiting in the
  // queue does not shorten it.
  if (fadeDuration) fadeStart = TimeGetTime();
  opened = true;
  // Not asked to play yet: decode the first chunk and leave the buffer stopped. PlayBgmSync relies
  // on this to get an open but silent stream to hand to TakeOver.
  if (state != 0) {
    Step();
    return true;
  }
  // If the clock has not moved past the requested start, the start time stays set and a later Step
  // starts the buffer.
  if (startTime && !Later(TimeGetTime(), startTime)) return true;
  startTime = 0;
  if (takeoverSource) {
    TakeOver(*takeoverSource);
  } else {
    // The first chunk has to be in the ring before playback begins.
    Step();
    buffer.Play(platform::DSBPLAY_LOOPING);
  }
  return true;
}

// Runs under the manager's lock once per refill pass. It checks for the end first, then writes at
// most one chunk, then handles a delayed start or the fade.
bool BgmBuffer::Step() {
  if (!opened) return false;
  uint32_t play = 0, cursor = 0;
  if (!buffer.buffer || platform::FAILED(buffer.buffer->GetCurrentPosition(&play, &cursor))) return false;
  const uint32_t now = TimeGetTime();
  if (endFlag) {
    // Let the written sound play out: count down the bytes between the cursor and its end.
    const bool playing = buffer.IsPlaying();
    // First pass after the end was decoded: measure the distance from the play cursor to the end
    // mark, across the wrap if needed. With the end at 10000 and the cursor at 1040000, 18576
    // bytes remain.
    if (remaining_ < 0) {
      remaining_ = (dataEnd_ + kRingBytes - play) % kRingBytes;
      lastCursor_ = play;
    } else if (playing) {
      // Adding the ring size before the modulo keeps the unsigned difference right when the cursor
      // has wrapped. The count holds only if less than one full ring plays between two passes.
      remaining_ -= (play + kRingBytes - lastCursor_) % kRingBytes;
      lastCursor_ = play;
    }
    // A silent stream in state 0 is still waiting for its start, so it does not count as finished.
    const bool finished = playing ? remaining_ <= 0 : state != 0;
    if (finished) {
      if (playing) buffer.Stop();
      // While a follower waits to continue from this stream, it must stay alive, as the follower
      // holds a pointer to it.
      if (!takeoverFollower) return true;
    }
  }
  // Writes the next chunk once the write cursor is inside the newest one. With previousPosition 0
  // and writePosition 32768, a cursor at 100 triggers the chunk at 32768. When writePosition has
  // wrapped to 0 and previousPosition is 1015808, the limit becomes 1048576 so that the range
  // stays valid.
  const uint32_t limit = previousPosition < writePosition ? writePosition : writePosition + kRingBytes;
  if (previousPosition <= cursor && cursor < limit) WriteChunk();
  if (startTime) {
    if (Later(now, startTime)) {
      if (!buffer.IsPlaying()) buffer.Play(platform::DSBPLAY_LOOPING);
      startTime = 0;
      // A fade set before the start begins with the sound instead of being partly used up in
      // silence.
      if (Later(now, fadeStart)) fadeStart = now;
      return false;
    }
    // A stream told to fade out before it was ever heard has nothing to fade, so it can go at
    // once.
    return releaseAtFadeEnd && !takeoverFollower;
  }
  if (fadeDuration > 0 && Later(now, fadeStart)) {
    // Linear progress: 500 ms into a 2000 ms fade from 1.0 to 0.2 gives p = 0.25 and a volume of
    // 0.8.
    const float p = static_cast<float>(now - fadeStart) / static_cast<float>(fadeDuration);
    if (p >= 1.0f) {
      volume = fadeTo;
      ApplyVolume();
      // fadeDuration is left set, so if a follower holds the stream back, each later pass arrives
      // here again and releases it once the follower is gone.
      if (releaseAtFadeEnd) return !takeoverFollower;
      fadeDuration = 0;
    } else if (p > 0.0f) {
      volume = fadeFrom + (fadeTo - fadeFrom) * p;
      ApplyVolume();
    }
  }
  return false;
}

// Continues the source's playing position in this stream's ring. It finds the chunks the source
// has written but not finished playing, decodes the same stretch from this track, and starts at
// the source's cursor.
void BgmBuffer::TakeOver(BgmBuffer& source) {
  state = 0;
  // This stream has no decoder yet, so both sides are linked and Open calls back here once the
  // file is ready.
  if (!opened) {
    takeoverSource = &source;
    source.takeoverFollower = this;
    return;
  }
  takeoverSource = nullptr;
  if (buffer.IsPlaying()) buffer.Stop();
  buffer.Clear();
  if (!source.opened) {
    // Nothing to continue from: start from the beginning rather than stay silent.
    source.takeoverFollower = nullptr;
    writePosition = previousPosition = 0;
    endFlag = false;
    stream.Seek(0.0);
    buffer.Rewind();
    Step();
    buffer.Play(platform::DSBPLAY_LOOPING);
    return;
  }
  const uint32_t p = source.buffer.GetPlayPosition();
  double t = source.stream.Tell();
  writePosition = source.writePosition;
  previousPosition = source.previousPosition;
  // The end flag describes this stream's own decoder, which the chunks below set anew.
  endFlag = false;
  remaining_ = -1;
  // Lifts positions behind the play cursor by one ring, so that plain comparisons give the
  // distance ahead of it.
  if (writePosition < p) writePosition += kRingBytes;
  if (previousPosition < p) previousPosition += kRingBytes;
  int chunks = 0;
  const double chunkSeconds = static_cast<double>(kChunkBytes) / std::max<uint32_t>(stream.Format().nAvgBytesPerSec, 1);
  // Steps back whole chunks until the write position is at or before the cursor, moving the decode
  // time along. With the cursor at 40000 and writePosition 98304 it goes to 65536, then 32768,
  // which makes two chunks to decode again. At 44.1 kHz 16-bit stereo each step is about 0.186 s.
  while (writePosition > p && t > 0) {
    writePosition -= kChunkBytes;
    previousPosition -= kChunkBytes;
    t -= chunkSeconds;
    ++chunks;
  }
  writePosition %= kRingBytes;
  previousPosition %= kRingBytes;
  stream.Seek(std::max(0.0, t));
  for (int i = 0; i < chunks; ++i) WriteChunk();
  if (buffer.buffer) {
    // Reads the cursor again, because the source kept playing during the seek and decoding. The
    // size test also rejects the value returned on failure, and rounding down to a whole block
    // keeps samples and channels aligned.
    const uint32_t at = source.buffer.GetPlayPosition();
    if (at < buffer.size) buffer.buffer->SetCurrentPosition(at - at % std::max<uint16_t>(stream.Format().nBlockAlign, 1));
  }
  buffer.Play(platform::DSBPLAY_LOOPING);
  source.takeoverFollower = nullptr;
}

void BgmBuffer::Stop() {
  state = 3;
  if (!opened) return;
  if (buffer.IsPlaying()) buffer.Stop();
  stream.Seek(0.0);
}

// A time of zero or less applies the volume at once and cancels a running fade. releaseNow only
// records the wish, since the stream does not know its handle; FadeOut reads it and does the
// release.
void BgmBuffer::SetVolume(int32_t timeMs, float target, bool release) {
  if (timeMs <= 0) {
    volume = target;
    if (opened) ApplyVolume();
    fadeDuration = 0;
    if (release) releaseNow = true;
    return;
  }
  fadeStart = TimeGetTime();
  // Starting from the present volume lets a new fade replace a running one without a jump.
  fadeFrom = volume;
  fadeTo = target;
  fadeDuration = timeMs;
  releaseAtFadeEnd = release;
}

// ---- the manager ----

CBgmManager& CBgmManager::Instance() {
  static CBgmManager manager;
  return manager;
}

void CBgmManager::Start(bool withThreads) {
  Stop();
  // Must be set before the threads start, since their loops end as soon as it is false.
  running_ = true;
  categoryVolume_ = 1.0f;
  if (!withThreads) return;
  refill_.Start([this] {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
    RefillThread();
  });
  opener_.Start([this] { OpenThread(); });
}

void CBgmManager::Stop() {
  // Cleared before the events are set, so that a woken thread sees it and leaves its loop.
  running_ = false;
  openWake_.Set();
  refillWake_.Set();
  // Joined before the lock is taken: both threads need that lock to finish their pass, and holding
  // it here would deadlock.
  refill_.Join();
  opener_.Join();
  QZ::CCriticalSectionLock lock(lock_);
  for (auto* list : {&playing_, &pending_, &release_})
    for (Handle h : *list) DestroyLocked(h);
  playing_.clear();
  pending_.clear();
  release_.clear();
}

Handle CBgmManager::Create() {
  QZ::CCriticalSectionLock lock(lock_);
  Handle h;
  table_.Create(h);
  return h;
}

// A queued load leaves the file to the opener thread; otherwise it is opened here, under the lock,
// and is ready on return. The result is true even when opening fails, in which case the stream
// goes to the release list.
bool CBgmManager::Load(const std::string& name, bool loop, bool queued, float volume, Handle handle) {
  QZ::CCriticalSectionLock lock(lock_);
  BgmBuffer* s = table_.Get(handle);
  if (!s) return true;
  s->Prepare({name, loop, false, volume, categoryVolume_});
  if (queued) {
    pending_.push_back(handle);
    openWake_.Set();
  } else if (s->Open()) {
    playing_.push_back(handle);
  } else {
    release_.push_back(handle);
    openWake_.Set();
  }
  return true;
}

bool CBgmManager::QueueLoad(const std::string& name, bool loop, float volume, Handle handle) {
  QZ::CCriticalSectionLock lock(lock_);
  BgmBuffer* s = table_.Get(handle);
  if (!s) return true;
  // Same as a queued Load, but with memoryMode set, so Open uses OpenMemory.
  s->Prepare({name, loop, true, volume, categoryVolume_});
  pending_.push_back(handle);
  openWake_.Set();
  return true;
}

void CBgmManager::Play(Handle handle) {
  QZ::CCriticalSectionLock lock(lock_);
  BgmBuffer* s = table_.Get(handle);
  if (!s) return;
  s->state = 0;
  if (s->opened) {
    s->startTime = 0;
    s->buffer.Play(platform::DSBPLAY_LOOPING);
  } else {
    // Not open yet: the start time records the request, and Open or Step acts on it.
    s->startTime = NowNonZero();
  }
}

// The caller must hold the lock. The stream leaves the working lists and loses its take-over links
// at once, but the object lives until the opener thread destroys it.
void CBgmManager::ReleaseLocked(Handle handle) {
  playing_.remove(handle);
  pending_.remove(handle);
  if (BgmBuffer* s = table_.Get(handle)) {
    if (s->takeoverSource) s->takeoverSource->takeoverFollower = nullptr;
    // A follower still waiting to open must not keep a pointer to a stream about to go.
    if (s->takeoverFollower) s->takeoverFollower->takeoverSource = nullptr;
    s->takeoverSource = s->takeoverFollower = nullptr;
  }
  // Listed once even if released twice.
  if (std::find(release_.begin(), release_.end(), handle) == release_.end()) release_.push_back(handle);
  openWake_.Set();
}

void CBgmManager::Release(Handle handle) {
  QZ::CCriticalSectionLock lock(lock_);
  if (table_.Get(handle)) ReleaseLocked(handle);
}

void CBgmManager::DestroyLocked(Handle handle) {
  BgmBuffer* s = table_.Get(handle);
  if (!s) return;
  if (s->takeoverSource) s->takeoverSource->takeoverFollower = nullptr;
  if (s->takeoverFollower) s->takeoverFollower->takeoverSource = nullptr;
  table_.Release(handle);
}

void CBgmManager::StopStream(Handle handle) {
  QZ::CCriticalSectionLock lock(lock_);
  if (BgmBuffer* s = table_.Get(handle)) s->Stop();
}

void CBgmManager::FadeOut(int32_t timeMs, Handle handle) {
  QZ::CCriticalSectionLock lock(lock_);
  BgmBuffer* s = table_.Get(handle);
  if (!s) return;
  s->SetVolume(timeMs, 0.0f, true);
  if (s->releaseNow) ReleaseLocked(handle);
}

void CBgmManager::Fade(int32_t timeMs, float target, Handle handle) {
  QZ::CCriticalSectionLock lock(lock_);
  if (BgmBuffer* s = table_.Get(handle)) s->SetVolume(timeMs, target, false);
}

void CBgmManager::SetVolume(Handle handle, float volume) {
  QZ::CCriticalSectionLock lock(lock_);
  BgmBuffer* s = table_.Get(handle);
  if (!s) return;
  s->volume = volume;
  if (s->opened) s->ApplyVolume();
}

void CBgmManager::TakeOver(Handle newHandle, Handle oldHandle) {
  QZ::CCriticalSectionLock lock(lock_);
  BgmBuffer* t = table_.Get(newHandle);
  BgmBuffer* s = table_.Get(oldHandle);
  if (t && s && t != s) t->TakeOver(*s);
}

void CBgmManager::SetCategoryVolume(float gain) {
  QZ::CCriticalSectionLock lock(lock_);
  categoryVolume_ = ClampGain(gain);
  for (Handle h : playing_) {
    if (BgmBuffer* s = table_.Get(h)) {
      s->factor = categoryVolume_;
      if (s->opened) s->ApplyVolume();
    }
  }
}

void CBgmManager::RefillOnce() {
  QZ::CCriticalSectionLock lock(lock_);
  for (auto it = playing_.begin(); it != playing_.end();) {
    BgmBuffer* s = table_.Get(*it);
    if (!s) {
      it = playing_.erase(it);
    } else if (s->Step()) {
      // Only moved to the release list here; destroying it is left to ServiceOnce, which keeps
      // that work off the refill thread.
      release_.push_back(*it);
      it = playing_.erase(it);
      openWake_.Set();
    } else {
      ++it;
    }
  }
}

namespace {
// Takes the first handle of a list under the lock; false when it is empty.
bool TakeFirst(QZ::CCriticalSection& lock, std::list<Handle>& list, Handle& out) {
  QZ::CCriticalSectionLock guard(lock);
  if (list.empty()) return false;
  out = list.front();
  return true;
}
}  // namespace

// TakeFirst leaves the handle in its list, so each pass must remove it, even when its stream is
// gone, or the loop would not end.
void CBgmManager::ServiceOnce() {
  Handle h;
  while (TakeFirst(lock_, pending_, h)) {
    QZ::CCriticalSectionLock lock(lock_);
    if (BgmBuffer* s = table_.Get(h)) {
      if (s->Open()) playing_.push_back(h);
      else release_.push_back(h);
    }
    pending_.remove(h);
    // During shutdown the remaining files stay unopened, and Stop clears the list.
    if (!running_) break;
  }
  while (TakeFirst(lock_, release_, h)) {
    QZ::CCriticalSectionLock lock(lock_);
    DestroyLocked(h);
    release_.remove(h);
  }
}

void CBgmManager::RefillThread() {
  while (running_) {
    // Wakes about every 16 ms. A chunk of 44.1 kHz 16-bit stereo lasts about 186 ms, so several
    // passes fit into each one.
    refillWake_.Wait(16);
    if (!running_) break;
    RefillOnce();
  }
}

void CBgmManager::OpenThread() {
  while (running_) {
    bool idle;
    {
      QZ::CCriticalSectionLock lock(lock_);
      idle = pending_.empty() && release_.empty();
    }
    // An auto-reset event stays set until a wait consumes it, so work added between the check and
    // this wait still wakes the thread.
    if (idle) openWake_.Wait();
    if (!running_) break;
    ServiceOnce();
  }
}

size_t CBgmManager::PlayingCount() {
  QZ::CCriticalSectionLock lock(lock_);
  return playing_.size();
}
size_t CBgmManager::PendingCount() {
  QZ::CCriticalSectionLock lock(lock_);
  return pending_.size();
}
size_t CBgmManager::ReleaseCount() {
  QZ::CCriticalSectionLock lock(lock_);
  return release_.size();
}

// ---- script natives ----

namespace {
struct MusicNatives {
  float scriptVolume = 1.0f;
  Handle current;
  std::string name;
  Handle env;
};
MusicNatives& Natives() {
  static MusicNatives n;
  return n;
}
// Percent to gain, scaled by the script volume: 80 with a script volume of 0.5 gives 0.4.
float Vol(int32_t percent) { return static_cast<float>(percent) * Natives().scriptVolume * 0.01f; }

void StartBgm(const std::string& name, int32_t volumePercent, bool loop) {
  MusicNatives& n = Natives();
  CBgmManager& m = CBgmManager::Instance();
  if (!n.current.IsNull()) {
    m.StopStream(n.current);
    m.Release(n.current);
  }
  n.current = m.Create();
  m.Load(name, loop, true, Vol(volumePercent), n.current);
  // Works whether or not the opener thread was faster: an open stream starts here, a pending one
  // keeps its start time.
  m.Play(n.current);
  n.name = name;
}
}  // namespace

void PlayBgm(const std::string& name, int32_t, int32_t volumePercent) { StartBgm(name, volumePercent, true); }
void PlayBgmOnce(const std::string& name, int32_t, int32_t volumePercent) { StartBgm(name, volumePercent, false); }

// Cross-fades to another track at the same playing position. With no current track there is no
// position to follow, so it starts normally.
void PlayBgmSync(const std::string& name, int32_t timeMs, int32_t volumePercent) {
  MusicNatives& n = Natives();
  if (n.current.IsNull()) {
    PlayBgm(name, timeMs, volumePercent);
    return;
  }
  CBgmManager& m = CBgmManager::Instance();
  Handle h = m.Create();
  // Opened at once and at volume 0, so that TakeOver can decode immediately and the fade rises
  // from silence.
  m.Load(name, true, false, 0.0f, h);
  m.TakeOver(h, n.current);
  m.Fade(timeMs, Vol(volumePercent), h);
  // Twice the time, held to the int range: the longest fades stay fades.
  m.FadeOut(int32_t(std::min<int64_t>(2 * int64_t(timeMs), INT32_MAX)), n.current);
  n.current = h;
  n.name = name;
}

void FadeBgm(int32_t timeMs, int32_t volumePercent) {
  if (volumePercent <= 0) {
    // A fade to zero goes through StopBgm, so the stream is released and does not keep playing
    // silently.
    StopBgm(timeMs);
    return;
  }
  MusicNatives& n = Natives();
  if (!n.current.IsNull()) CBgmManager::Instance().Fade(timeMs, Vol(volumePercent), n.current);
}

void StopBgm(int32_t timeMs) {
  MusicNatives& n = Natives();
  if (n.current.IsNull()) return;
  CBgmManager& m = CBgmManager::Instance();
  if (timeMs <= 0) {
    m.StopStream(n.current);
    m.Release(n.current);
  } else {
    m.FadeOut(timeMs, n.current);
  }
  // The handle is dropped even while the fade still runs. The stream stays in the manager's
  // playing list until the fade ends, and a new track can start meanwhile.
  n.current = {};
  n.name.clear();
}

std::string GetBgmName() { return Natives().name; }

void SetVolumeBgm(float v) {
  MusicNatives& n = Natives();
  n.scriptVolume = v;
  if (!n.current.IsNull()) CBgmManager::Instance().SetVolume(n.current, v);
}

float GetVolumeBgm() { return Natives().scriptVolume; }

void PlayEnvSound(const std::string& name, int32_t, int32_t) {
  MusicNatives& n = Natives();
  CBgmManager& m = CBgmManager::Instance();
  if (!n.env.IsNull()) m.Release(n.env);
  n.env = m.Create();
  m.QueueLoad(name, true, SoundVolumes().ENV, n.env);
  m.Play(n.env);
}

void FadeEnvSound(int32_t timeMs, int32_t) {
  MusicNatives& n = Natives();
  if (n.env.IsNull()) return;
  CBgmManager::Instance().FadeOut(timeMs, n.env);
  // As in StopBgm, the fading stream now belongs to the manager alone.
  n.env = {};
}

void StopEnvSound() {
  MusicNatives& n = Natives();
  if (n.env.IsNull()) return;
  CBgmManager::Instance().StopStream(n.env);
  CBgmManager::Instance().Release(n.env);
  n.env = {};
}

Handle CurrentBgmHandle() { return Natives().current; }
Handle CurrentEnvHandle() { return Natives().env; }

void ReleaseCurrentStreams() {
  MusicNatives& n = Natives();
  CBgmManager& m = CBgmManager::Instance();
  if (!n.current.IsNull()) m.Release(n.current);
  if (!n.env.IsNull()) m.Release(n.env);
  n.current = {};
  n.env = {};
  n.name.clear();
}
