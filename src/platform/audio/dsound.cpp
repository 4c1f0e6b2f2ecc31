/*
 * Implements a DirectSound-style device, its buffers, 3D buffers and listener on top of
 * CAudioMixer. The calls edit SoundBufferState and listener values under the mixer's lock, while
 * an SDL callback or a pacing thread pulls blocks through Mix under the same lock. A device must
 * be initialized before it creates buffers. Buffers and listeners share ownership of the mixer,
 * and a 3D buffer interface holds a reference to its buffer. Samples go in through Lock and
 * Unlock, which work on a staging copy, and 3D changes can be deferred until
 * CommitDeferredSettings.
 */
#include "platform/audio/dsound.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/audio/audio_mixer.h"

namespace platform {

namespace {
// Read once when CoCreateInstance makes a device, so a later change does not affect devices that
// already exist.
std::atomic<bool> g_outputEnabled{true};

// The block alignment must match channels and bits exactly, because the cursor code divides by it
// while the mixer derives the frame size from the other two fields. 16-bit stereo must give 4.
bool ValidPcm(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels < 1 || f.nChannels > 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nSamplesPerSec >= 100 && f.nSamplesPerSec <= 200000;
}
}  // namespace

void SetAudioOutputEnabled(bool enabled) { g_outputEnabled = enabled; }

// Derives the two dependent fields, so they cannot disagree with the others: 2 channels, 44100 Hz
// and 16 bits give a block of 4 bytes and 176400 bytes per second.
WAVEFORMATEX MakePcmFormat(uint16_t channels, uint32_t rate, uint16_t bits) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

// ---- reference counting ----

uint32_t IUnknownRef::AddRef() { return __atomic_add_fetch(&refs_, 1, __ATOMIC_ACQ_REL); }

// Uses the value returned by the atomic step itself, so just one caller can see 0 and delete. The
// result is a local because the object may be gone by the return.
uint32_t IUnknownRef::Release() {
  uint32_t left = __atomic_sub_fetch(&refs_, 1, __ATOMIC_ACQ_REL);
  if (left == 0) delete this;
  return left;
}

// ---- output ----

// Sends mixed frames to SDL audio, or, when no audio output can be opened, paces the
// mixer with a thread of its own so that cursors still move in real time.
struct IDirectSound8::Output {
  explicit Output(CAudioMixer* m) : mixer(m) {}
  // Stops whichever source is pulling blocks before the mixer pointer goes away. The device closes
  // before the audio subsystem quits, and the pacer must be joined because destroying a joinable
  // std::thread ends the program. The join can wait for about one block.
  ~Output() {
    if (device != 0) SDL_CloseAudioDevice(device);
    if (sdlAudioStarted) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    running = false;
    if (pacer.joinable()) pacer.join();
  }

  // Runs on SDL's audio thread. A frame is two 16-bit samples, so 4096 bytes ask for 1024 frames.
  static void Callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Output*>(user);
    self->mixer->Mix(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(len) / 4);
  }

  // Succeeds even without a sound device: the pacer then takes over, so callers see playing
  // buffers advance and end as usual.
  bool Open() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      sdlAudioStarted = true;
      SDL_AudioSpec want{}, have{};
      want.freq = CAudioMixer::kOutputRate;
      want.format = AUDIO_S16SYS;
      want.channels = CAudioMixer::kOutputChannels;
      want.samples = CAudioMixer::kBlockFrames;
      want.callback = &Output::Callback;
      want.userdata = this;
      // Allowing no format changes makes SDL convert if the hardware differs, so the callback can
      // rely on 16-bit stereo at the mixer's rate.
      device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
      if (device != 0) {
        // SDL opens a device paused; without this call the callback would not ask for audio.
        SDL_PauseAudioDevice(device, 0);
        return true;
      }
    }
    std::fprintf(stderr, "sound: no audio output (%s); running silent\n", SDL_GetError());
    StartPacer();
    return true;
  }

  void StartPacer() {
    // Must be set before the thread starts, or its loop could see false and leave at once.
    running = true;
    pacer = std::thread([this] {
      std::vector<int16_t> block(CAudioMixer::kBlockFrames * 2);
      auto next = std::chrono::steady_clock::now();
      // 1024 frames at 44100 Hz come to 23219 microseconds.
      const auto period = std::chrono::microseconds(1000000ull * CAudioMixer::kBlockFrames / CAudioMixer::kOutputRate);
      while (running) {
        mixer->Mix(block.data(), CAudioMixer::kBlockFrames);
        // Deadlines are added up from the start time rather than from the end of each mix, so
        // mixing time does not slow the cursors.
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
  }

  // Not owned. The device deletes its Output in its destructor body, before its own share of the
  // mixer is released.
  CAudioMixer* mixer;
  SDL_AudioDeviceID device = 0;
  bool sdlAudioStarted = false;
  // Atomic because the destructor clears it while the pacer thread reads it.
  std::atomic<bool> running{false};
  std::thread pacer;
};

// ---- device ----

HRESULT CoCreateInstance(REFCLSID clsid, void* outer, uint32_t, REFIID iid, void** out) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  // Aggregation is not supported, so an outer object is refused.
  if (outer) return DSERR_NOINTERFACE;
  if (clsid != CLSID_DirectSound8 || iid != IID_IDirectSound8) return DSERR_NOINTERFACE;
  *out = new IDirectSound8(g_outputEnabled.load());
  return DS_OK;
}

// Initialize opens no Output for such a device, so neither SDL nor a pacer pulls blocks and its
// buffers advance only when something else calls the mixer.
IDirectSound8* IDirectSound8::CreateWithoutOutput() { return new IDirectSound8(false); }

IDirectSound8::IDirectSound8(bool withOutput) : withOutput_(withOutput), mixer_(std::make_shared<CAudioMixer>()) {}

// Buffers share the mixer, so one released after the device still works (silently).
IDirectSound8::~IDirectSound8() { delete output_; }

// Sound output starts here rather than in the constructor, and a second call is refused, so a
// device has at most one Output.
HRESULT IDirectSound8::Initialize(const void*) {
  if (initialized_) return DSERR_ALREADYINITIALIZED;
  if (withOutput_) {
    output_ = new Output(mixer_.get());
    output_->Open();
  }
  initialized_ = true;
  return DS_OK;
}

HRESULT IDirectSound8::SetCooperativeLevel(void*, uint32_t level) {
  if (!initialized_) return DSERR_UNINITIALIZED;
  if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  cooperativeLevel_ = level;
  return DS_OK;
}

HRESULT IDirectSound8::QueryInterface(REFIID iid, void** out) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (iid != IID_IDirectSound8) return DSERR_NOINTERFACE;
  // The caller receives a counted reference and must release it.
  AddRef();
  *out = this;
  return DS_OK;
}

// Checks the description, fills in a new state and hands it to a buffer object. Until that object
// exists the state belongs to this method, which is why each failing path deletes it.
HRESULT IDirectSound8::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer) {
  if (!out || !desc) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DSERR_NOINTERFACE;
  if (!initialized_) return DSERR_UNINITIALIZED;
  auto* state = new SoundBufferState;
  state->flags = desc->dwFlags;
  // The primary buffer stands for the mixed output. It has no samples of its own, takes neither a
  // size nor a format, and is not registered with the mixer; its volume becomes the master volume.
  if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) {
      delete state;
      return DSERR_INVALIDPARAM;
    }
    state->primary = true;
    state->format = MakePcmFormat(CAudioMixer::kOutputChannels, CAudioMixer::kOutputRate, 16);
    *out = new IDirectSoundBuffer8(mixer_, state);
    return DS_OK;
  }
  if (!desc->lpwfxFormat || desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) {
    delete state;
    return DSERR_INVALIDPARAM;
  }
  if (!ValidPcm(*desc->lpwfxFormat)) {
    delete state;
    return DSERR_BADFORMAT;
  }
  state->format = *desc->lpwfxFormat;
  state->format.cbSize = 0;
  state->is3D = (desc->dwFlags & DSBCAPS_CTRL3D) != 0;
  // Rounds down to whole frames: 1002 bytes of 16-bit stereo become 250 frames and 1000 bytes of
  // data.
  state->frameCount = desc->dwBufferBytes / state->format.nBlockAlign;
  state->data.assign(static_cast<size_t>(state->frameCount) * state->format.nBlockAlign, 0);
  // Unsigned 8-bit silence is 0x80; zeros would play as full negative level.
  if (state->format.wBitsPerSample == 8) std::fill(state->data.begin(), state->data.end(), uint8_t(0x80));
  // Source frames per output frame in 32.32 fixed point: 22050 Hz gives 0x80000000, half a frame,
  // and 44100 Hz gives exactly one.
  state->step = (static_cast<uint64_t>(state->format.nSamplesPerSec) << 32) / CAudioMixer::kOutputRate;
  auto* buffer = new IDirectSoundBuffer8(mixer_, state);
  // Comes after the state is filled in, because the mixing thread can read it as soon as it is
  // registered.
  mixer_->Add(state);
  *out = buffer;
  return DS_OK;
}

// ---- buffers ----

IDirectSoundBuffer8::IDirectSoundBuffer8(std::shared_ptr<CAudioMixer> mixer, SoundBufferState* state)
    : mixer_(std::move(mixer)), state_(state) {}

// Unregisters first, so that no block in progress still reads the state when it is deleted. A
// primary buffer was not registered.
IDirectSoundBuffer8::~IDirectSoundBuffer8() {
  if (!state_->primary) mixer_->Remove(state_);
  delete state_;
}

HRESULT IDirectSoundBuffer8::QueryInterface(REFIID iid, void** out) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (iid == IID_IDirectSoundBuffer || iid == IID_IDirectSoundBuffer8) {
    AddRef();
    *out = this;
    return DS_OK;
  }
  // The 3D interface is a separate object with its own count, given only for a buffer created with
  // 3D control.
  if (iid == IID_IDirectSound3DBuffer8 && state_->is3D && !state_->primary) {
    *out = new IDirectSound3DBuffer8(this);
    return DS_OK;
  }
  if (iid == IID_IDirectSound3DListener && state_->primary && (state_->flags & DSBCAPS_CTRL3D)) {
    // The listener belongs to the device; the primary buffer hands out references to it.
    *out = new IDirectSound3DListener(mixer_);
    return DS_OK;
  }
  return DSERR_NOINTERFACE;
}

// A primary buffer reports that it is playing and looping whatever was called on it. For others
// the looping flag shows only while they play.
HRESULT IDirectSoundBuffer8::GetStatus(uint32_t* status) {
  if (!status) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  *status = 0;
  if (state_->primary) {
    *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
    return DS_OK;
  }
  if (state_->playing) *status = DSBSTATUS_PLAYING | (state_->looping ? DSBSTATUS_LOOPING : 0);
  return DS_OK;
}

HRESULT IDirectSoundBuffer8::GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  SoundBufferState& s = *state_;
  if (s.primary) {
    if (playCursor) *playCursor = 0;
    if (writeCursor) *writeCursor = 0;
    return DS_OK;
  }
  // The fraction is dropped, so the cursor falls on a whole frame. The lower bound of 1 avoids a
  // division by zero for a buffer without frames.
  const uint32_t frame = static_cast<uint32_t>(s.position >> 32) % std::max<uint32_t>(s.frameCount, 1);
  const uint32_t play = frame * s.format.nBlockAlign;
  uint32_t write = play;
  if (s.playing) {
    // The frames of one output block past the play cursor are already committed.
    uint64_t lead = (static_cast<uint64_t>(CAudioMixer::kBlockFrames) * s.step + 0xFFFFFFFFull) >> 32;
    // The lead is one output block in source frames, rounded up: 512 for a 22050 Hz buffer.
    // Capping it one frame short of the buffer keeps the write cursor from wrapping onto the play
    // cursor.
    lead = std::min<uint64_t>(lead, s.frameCount > 0 ? s.frameCount - 1 : 0);
    write = static_cast<uint32_t>((frame + lead) % std::max<uint32_t>(s.frameCount, 1)) * s.format.nBlockAlign;
  }
  if (playCursor) *playCursor = play;
  if (writeCursor) *writeCursor = write;
  return DS_OK;
}

// Rounds down to a frame start: byte 10 with 4-byte frames selects frame 2. It works while playing
// or stopped and changes neither state.
HRESULT IDirectSoundBuffer8::SetCurrentPosition(uint32_t position) {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  SoundBufferState& s = *state_;
  if (s.primary) return DSERR_INVALIDCALL;
  const uint32_t bytes = s.frameCount * s.format.nBlockAlign;
  if (position >= bytes) return DSERR_INVALIDPARAM;
  s.position = static_cast<uint64_t>(position / s.format.nBlockAlign) << 32;
  return DS_OK;
}

HRESULT IDirectSoundBuffer8::GetFormat(WAVEFORMATEX* format, uint32_t, uint32_t* sizeWritten) {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  if (format) *format = state_->format;
  if (sizeWritten) *sizeWritten = 18;
  return DS_OK;
}

// Gives the caller a staging copy of the range, not the live data, so the mixer keeps playing the
// old samples until Unlock. A range that passes the end is split in two: with 1000 bytes, offset
// 900 and length 300 give 100 bytes and then 200 from the start. Only one lock can be open on a
// buffer.
HRESULT IDirectSoundBuffer8::Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2,
                                  uint32_t* bytes2, uint32_t flags) {
  if (!ptr1 || !bytes1) return DSERR_INVALIDPARAM;
  *ptr1 = nullptr;
  *bytes1 = 0;
  if (ptr2) *ptr2 = nullptr;
  if (bytes2) *bytes2 = 0;
  // Done before the mutex is taken, because GetCurrentPosition locks the same non-recursive mutex.
  if (flags & DSBLOCK_FROMWRITECURSOR) {
    uint32_t write = 0;
    GetCurrentPosition(nullptr, &write);
    offset = write;
  }
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  SoundBufferState& s = *state_;
  if (s.primary || s.locked) return DSERR_INVALIDCALL;
  const uint32_t size = static_cast<uint32_t>(s.data.size());
  // Overrides both the given offset and the write cursor.
  if (flags & DSBLOCK_ENTIREBUFFER) {
    offset = 0;
    bytes = size;
  }
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  const uint32_t first = std::min(bytes, size - offset);
  const uint32_t second = bytes - first;
  // A wrapped range needs the second pointer pair. Refusing here, before the state changes, leaves
  // the buffer unlocked.
  if (second > 0 && (!ptr2 || !bytes2)) return DSERR_INVALIDPARAM;
  // Both parts lie back to back in staging, so the second pointer is the first plus its length.
  // The resize may move the block, which ends the use of pointers from an earlier lock.
  s.staging.resize(bytes);
  std::memcpy(s.staging.data(), s.data.data() + offset, first);
  if (second) std::memcpy(s.staging.data() + first, s.data.data(), second);
  s.locked = true;
  s.lockOffset = offset;
  s.lockBytes1 = first;
  s.lockBytes2 = second;
  *ptr1 = s.staging.data();
  *bytes1 = first;
  if (second) {
    *ptr2 = s.staging.data() + first;
    *bytes2 = second;
  }
  return DS_OK;
}

// Copies the staging bytes back under the lock, so a mixed block sees either the old or the new
// samples. The first pointer must be the one Lock returned; on a mismatch the buffer stays locked.
HRESULT IDirectSoundBuffer8::Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2) {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  SoundBufferState& s = *state_;
  if (!s.locked || ptr1 != s.staging.data()) return DSERR_INVALIDPARAM;
  // The caller may report fewer bytes than it locked, and only those are written back; larger
  // counts are cut to the locked size.
  const uint32_t first = std::min(bytes1, s.lockBytes1);
  std::memcpy(s.data.data() + s.lockOffset, s.staging.data(), first);
  if (ptr2 && s.lockBytes2) {
    const uint32_t second = std::min(bytes2, s.lockBytes2);
    // The source offset is the locked first length, not the reported one, because that is where
    // Lock placed the second part.
    std::memcpy(s.data.data(), s.staging.data() + s.lockBytes1, second);
  }
  s.locked = false;
  return DS_OK;
}

// Starts from the current position without rewinding. A one-shot that ran out starts over because
// the mixer reset it to 0; on a buffer that is already playing, only the looping choice changes.
HRESULT IDirectSoundBuffer8::Play(uint32_t, uint32_t, uint32_t flags) {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  if (state_->primary) return DS_OK;
  state_->playing = true;
  state_->looping = (flags & DSBPLAY_LOOPING) != 0;
  return DS_OK;
}

// Leaves the position alone, so a later Play resumes from there.
HRESULT IDirectSoundBuffer8::Stop() {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  state_->playing = false;
  return DS_OK;
}

HRESULT IDirectSoundBuffer8::SetVolume(int32_t volume) {
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  if (!(state_->flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  state_->volume = volume;
  // The mixer does not hold the primary state, so its volume has to be passed on as the master
  // volume, under the lock that Mix reads it with.
  if (state_->primary) mixer_->SetMasterVolume(volume);
  return DS_OK;
}

HRESULT IDirectSoundBuffer8::GetVolume(int32_t* volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  if (!(state_->flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  *volume = state_->volume;
  return DS_OK;
}

HRESULT IDirectSoundBuffer8::SetPan(int32_t pan) {
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  // A 3D buffer refuses pan because its left and right levels come from its placement.
  if (!(state_->flags & DSBCAPS_CTRLPAN) || state_->is3D) return DSERR_CONTROLUNAVAIL;
  state_->pan = pan;
  return DS_OK;
}

HRESULT IDirectSoundBuffer8::GetPan(int32_t* pan) {
  if (!pan) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  if (!(state_->flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  *pan = state_->pan;
  return DS_OK;
}

// ---- 3D buffers ----

IDirectSound3DBuffer8::IDirectSound3DBuffer8(IDirectSoundBuffer8* buffer) : buffer_(buffer) { buffer_->AddRef(); }

// Gives back the reference taken at construction, which kept the buffer and its state alive; this
// may delete the buffer.
IDirectSound3DBuffer8::~IDirectSound3DBuffer8() { buffer_->Release(); }

namespace {
// Runs an edit on the immediate or the deferred 3D parameters of a buffer.
template <typename Edit>
HRESULT Edit3D(CAudioMixer* mixer, SoundBufferState* s, uint32_t apply, Edit edit) {
  std::lock_guard<std::mutex> lock(mixer->Lock());
  if (apply == DS3D_DEFERRED) {
    // The first deferred edit starts from the current values, so committing a new position does
    // not reset the distances or the mode.
    if (!s->deferredDirty) s->deferred3D = s->params3D;
    edit(s->deferred3D);
    s->deferredDirty = true;
  } else {
    edit(s->params3D);
    // An immediate edit also goes into a pending set; otherwise the next commit would bring back
    // the older value.
    if (s->deferredDirty) edit(s->deferred3D);
  }
  return DS_OK;
}
}  // namespace

HRESULT IDirectSound3DBuffer8::SetPosition(float x, float y, float z, uint32_t apply) {
  return Edit3D(buffer_->mixer_.get(), buffer_->state_, apply, [&](Sound3DParams& p) { p.position = {x, y, z}; });
}

// Reads the committed set, so a deferred position shows up only after CommitDeferredSettings.
HRESULT IDirectSound3DBuffer8::GetPosition(float* x, float* y, float* z) {
  std::lock_guard<std::mutex> lock(buffer_->mixer_->Lock());
  const Vector3f& p = buffer_->state_->params3D.position;
  if (x) *x = p.x;
  if (y) *y = p.y;
  if (z) *z = p.z;
  return DS_OK;
}

HRESULT IDirectSound3DBuffer8::SetMinDistance(float distance, uint32_t apply) {
  // Written as a negated test so that NaN is refused along with zero and negative distances.
  if (!(distance > 0)) return DSERR_INVALIDPARAM;
  return Edit3D(buffer_->mixer_.get(), buffer_->state_, apply, [&](Sound3DParams& p) { p.minDistance = distance; });
}

HRESULT IDirectSound3DBuffer8::GetMinDistance(float* distance) {
  std::lock_guard<std::mutex> lock(buffer_->mixer_->Lock());
  if (distance) *distance = buffer_->state_->params3D.minDistance;
  return DS_OK;
}

// May be set below the minimum distance, in either order of calls; the mixer then uses the minimum
// as the maximum.
HRESULT IDirectSound3DBuffer8::SetMaxDistance(float distance, uint32_t apply) {
  if (!(distance > 0)) return DSERR_INVALIDPARAM;
  return Edit3D(buffer_->mixer_.get(), buffer_->state_, apply, [&](Sound3DParams& p) { p.maxDistance = distance; });
}

HRESULT IDirectSound3DBuffer8::GetMaxDistance(float* distance) {
  std::lock_guard<std::mutex> lock(buffer_->mixer_->Lock());
  if (distance) *distance = buffer_->state_->params3D.maxDistance;
  return DS_OK;
}

HRESULT IDirectSound3DBuffer8::SetMode(uint32_t mode, uint32_t apply) {
  if (mode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
  return Edit3D(buffer_->mixer_.get(), buffer_->state_, apply, [&](Sound3DParams& p) { p.mode = mode; });
}

HRESULT IDirectSound3DBuffer8::GetMode(uint32_t* mode) {
  std::lock_guard<std::mutex> lock(buffer_->mixer_->Lock());
  if (mode) *mode = buffer_->state_->params3D.mode;
  return DS_OK;
}

// ---- listener ----

IDirectSound3DListener::IDirectSound3DListener(std::shared_ptr<CAudioMixer> mixer) : mixer_(std::move(mixer)) {}

namespace {
// Immediate edits go to both listener copies, so the deferred one stays in step and, unlike a
// buffer's, needs no fresh copy before its first deferred edit.
template <typename Edit>
HRESULT EditListener(CAudioMixer* mixer, uint32_t apply, Edit edit) {
  std::lock_guard<std::mutex> lock(mixer->Lock());
  if (apply == DS3D_DEFERRED) {
    edit(mixer->DeferredListener());
    mixer->MarkListenerDeferred();
  } else {
    edit(mixer->Listener());
    edit(mixer->DeferredListener());
  }
  return DS_OK;
}
}  // namespace

HRESULT IDirectSound3DListener::SetPosition(float x, float y, float z, uint32_t apply) {
  return EditListener(mixer_.get(), apply, [&](ListenerParams& p) { p.position = {x, y, z}; });
}

HRESULT IDirectSound3DListener::GetPosition(float* x, float* y, float* z) {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  const Vector3f& p = mixer_->Listener().position;
  if (x) *x = p.x;
  if (y) *y = p.y;
  if (z) *z = p.z;
  return DS_OK;
}

// Stores the vectors as given, without normalising them; the gain calculation divides by the
// length of their cross product.
HRESULT IDirectSound3DListener::SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz,
                                               uint32_t apply) {
  return EditListener(mixer_.get(), apply, [&](ListenerParams& p) {
    p.front = {fx, fy, fz};
    p.top = {tx, ty, tz};
  });
}

HRESULT IDirectSound3DListener::SetDistanceFactor(float factor, uint32_t apply) {
  if (!(factor > 0)) return DSERR_INVALIDPARAM;
  return EditListener(mixer_.get(), apply, [&](ListenerParams& p) { p.distanceFactor = factor; });
}

HRESULT IDirectSound3DListener::GetDistanceFactor(float* factor) {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  if (factor) *factor = mixer_->Listener().distanceFactor;
  return DS_OK;
}

HRESULT IDirectSound3DListener::SetRolloffFactor(float factor, uint32_t apply) {
  // Zero is allowed and turns distance attenuation off, since the gain then stays minD / minD = 1.
  if (factor < 0 || factor > 10) return DSERR_INVALIDPARAM;
  return EditListener(mixer_.get(), apply, [&](ListenerParams& p) { p.rolloffFactor = factor; });
}

HRESULT IDirectSound3DListener::GetRolloffFactor(float* factor) {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  if (factor) *factor = mixer_->Listener().rolloffFactor;
  return DS_OK;
}

// Applies the listener and the pending buffer settings in one hold of the lock, so a block is
// mixed with all of them or none.
HRESULT IDirectSound3DListener::CommitDeferredSettings() {
  std::lock_guard<std::mutex> lock(mixer_->Lock());
  mixer_->CommitDeferredLocked();
  return DS_OK;
}

}  // namespace platform
