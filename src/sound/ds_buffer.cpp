/*
 * Creates DirectSound secondary buffers and fills them with PCM from memory, wave files, loaded
 * waves or Ogg streams. Creating or loading replaces the buffer, while the two fill methods keep
 * it and convert the sound to its format. All filling ends in one routine that locks the whole
 * buffer, copies what there is and silences the rest. Creation and release are virtual, so the
 * shared loading code also produces 3D buffers with their extra interface.
 */
#include "sound/ds_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sound/ogg_stream.h"
#include "sound/pcm_convert.h"
#include "sound/wave_data.h"

using namespace platform;

CDSBuffer::~CDSBuffer() { CDSBuffer::ReleaseBuffer(); }

void CDSBuffer::ReleaseBuffer() {
  if (buffer) buffer->Release();
  buffer = nullptr;
}

bool CDSBuffer::CreateWithFlags(const WAVEFORMATEX& fmt, uint32_t bytes, uint32_t flags) {
  // The virtual call also drops the 3D interface of a 3D buffer before a new one is made.
  ReleaseBuffer();
  if (!GetDirectSound()) return false;  // sound is off: every buffer stays silent
  DSBUFFERDESC desc;
  desc.dwSize = 36;
  desc.dwFlags = flags;
  desc.dwBufferBytes = bytes;
  desc.lpwfxFormat = &fmt;
  if (FAILED(CreateSecondaryBuffer(desc, &buffer))) {
    // A null pointer makes the later operations do nothing.
    buffer = nullptr;
    ShowSoundError("DirectSoundBuffer8の取得に失敗");
    return false;
  }
  // Recorded only on success; CopyIn takes its silence value from the format, and the fill methods
  // take their limits from the size.
  format = fmt;
  size = bytes;
  return true;
}

bool CDSBuffer::Create(const WAVEFORMATEX& fmt, uint32_t bytes) { return CreateWithFlags(fmt, bytes, kFlags); }

// The base destructor runs afterwards and finds the pointer already null, so nothing is released
// twice.
CDS3DBuffer::~CDS3DBuffer() { CDS3DBuffer::ReleaseBuffer(); }

bool CDS3DBuffer::Create(const WAVEFORMATEX& fmt, uint32_t bytes) {
  if (!CreateWithFlags(fmt, bytes, kFlags)) return false;
  if (FAILED(buffer->QueryInterface(IID_IDirectSound3DBuffer8, reinterpret_cast<void**>(&buffer3D)))) {
    buffer3D = nullptr;
    ShowSoundError("DirectSound3DBuffer8の取得に失敗");
    return false;
  }
  return true;
}

void CDS3DBuffer::ReleaseBuffer() {
  if (buffer3D) buffer3D->Release();
  buffer3D = nullptr;
  CDSBuffer::ReleaseBuffer();
}

// With the default DS3D_DEFERRED the change takes effect only when the listener commits its
// deferred settings.
void CDS3DBuffer::SetPosition(float x, float y, float z, uint32_t apply) {
  if (buffer3D) buffer3D->SetPosition(x, y, z, apply);
}
void CDS3DBuffer::SetMinDistance(float d, uint32_t apply) {
  if (buffer3D) buffer3D->SetMinDistance(d, apply);
}
void CDS3DBuffer::SetMaxDistance(float d, uint32_t apply) {
  if (buffer3D) buffer3D->SetMaxDistance(d, apply);
}

// Needs an existing buffer; the callers check or create it first.
bool CDSBuffer::CopyIn(const uint8_t* bytes, uint32_t count) {
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  if (FAILED(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER))) return false;
  // 8-bit PCM is unsigned with its midpoint at 0x80, so zero bytes would not be silence there.
  const uint8_t silence = format.wBitsPerSample == 8 ? 0x80 : 0;
  auto fill = [&](void* dst, uint32_t n, uint32_t at) {
    // Here at is the span's offset in the whole buffer. With count 600 and a first span of 1000
    // bytes, 600 are copied and 400 silenced, and a second span gets silence only. Testing at
    // against count first keeps the unsigned subtraction from wrapping.
    const uint32_t copy = at < count ? std::min(n, count - at) : 0;
    if (copy) std::memcpy(dst, bytes + at, copy);
    std::memset(static_cast<uint8_t*>(dst) + copy, silence, n - copy);
  };
  fill(p1, n1, 0);
  if (p2) fill(p2, n2, n1);
  buffer->Unlock(p1, n1, p2, n2);
  return true;
}

bool CDSBuffer::CreateFilled(uint32_t bytes, const WAVEFORMATEX& fmt, const void* data) {
  ReleaseBuffer();
  if (!Create(fmt, bytes)) return false;
  // Without data the count is 0, so the whole buffer becomes silence.
  if (!CopyIn(static_cast<const uint8_t*>(data), data ? bytes : 0)) {
    ShowSoundError("バッファのロックに失敗");
    return false;
  }
  size = bytes;
  return true;
}

bool CDSBuffer::LoadWaveFile(const char* name) {
  // The old buffer goes first, so a failed load leaves none instead of the previous sound.
  ReleaseBuffer();
  CWaveBuffer wave;
  if (!LoadWave(wave, name) || wave.length == 0 || !wave.data) return false;
  if (!Create(wave.format, wave.length)) return false;
  if (!CopyIn(wave.data.get(), wave.length)) {
    ShowSoundError("バッファのロックに失敗");
    return false;
  }
  return true;
}

namespace {
// The bytes to place in a buffer of format `to`: as they are when the layouts agree,
// otherwise converted, at most `limit` bytes.
const uint8_t* Prepared(const WAVEFORMATEX& from, const uint8_t* data, uint32_t length, const WAVEFORMATEX& to,
                        uint32_t limit, std::vector<uint8_t>& scratch, uint32_t* outLength) {
  if (SamePcmLayout(from, to)) {
    *outLength = std::min(length, limit);
    return data;
  }
  // The result points into scratch, so the caller must keep that vector alive until the copy is
  // done.
  scratch = ConvertPcm(from, data, length, to, limit);
  *outLength = static_cast<uint32_t>(scratch.size());
  return scratch.data();
}
}  // namespace

uint32_t CDSBuffer::FillFromWave(const CWaveBuffer& wave) {
  if (!buffer) return 0;
  Stop();
  Rewind();
  std::vector<uint8_t> scratch;
  uint32_t length = 0;
  const uint8_t* bytes = wave.data ? Prepared(wave.format, wave.data.get(), wave.length, format, size, scratch, &length)
                                   : nullptr;
  // A wave without data still overwrites the old sound with silence, and the result is 0.
  if (!CopyIn(bytes, bytes ? length : 0)) return 0;
  return bytes ? length : 0;
}

uint32_t CDSBuffer::FillFromStream(OggStream& stream) {
  if (!buffer || !stream.IsOpen()) return 0;
  Stop();
  Rewind();
  const WAVEFORMATEX& from = stream.Format();
  // Decode as much source as fills the buffer once converted.
  uint32_t want = size;
  if (!SamePcmLayout(from, format)) {
    // Converts the buffer's length into source frames. A buffer of 88200 bytes at 22050 Hz 16-bit
    // mono holds 44100 frames; from 44100 Hz 16-bit stereo that needs 88200 frames, plus one
    // because the division rounds down, so 352804 bytes. The product is formed in 64 bits because
    // it can exceed 32.
    const uint64_t frames = size / format.nBlockAlign;
    want = static_cast<uint32_t>(std::min<uint64_t>(
        (frames * from.nSamplesPerSec / format.nSamplesPerSec + 1) * from.nBlockAlign, 0x7FFFFFFF));
  }
  std::vector<uint8_t> decoded(want);
  stream.Seek(0.0);
  const uint32_t got = stream.Decode(decoded.data(), want);
  std::vector<uint8_t> scratch;
  uint32_t length = 0;
  // Uses the bytes really decoded, so a track shorter than the buffer ends in silence.
  const uint8_t* bytes = Prepared(from, decoded.data(), got, format, size, scratch, &length);
  if (!CopyIn(bytes, length)) return 0;
  return length;
}

void CDSBuffer::Play(uint32_t flags) {
  if (buffer) buffer->Play(0, 0, flags);
}

void CDSBuffer::Stop() {
  if (buffer) buffer->Stop();
}

void CDSBuffer::Rewind() {
  if (buffer) buffer->SetCurrentPosition(0);
}

bool CDSBuffer::IsPlaying() {
  uint32_t status = 0;
  // A missing buffer or a failed status query counts as not playing.
  return buffer && SUCCEEDED(buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

bool CDSBuffer::Clear() { return buffer && CopyIn(nullptr, 0); }

uint32_t CDSBuffer::GetPlayPosition() {
  uint32_t play = 0xFFFFFFFFu;
  if (!buffer || FAILED(buffer->GetCurrentPosition(&play, nullptr))) return 0xFFFFFFFFu;
  return play;
}

void CDSBuffer::SetVolume(float gain) {
  if (buffer) buffer->SetVolume(GainToHundredthsOfDb(gain));
}
