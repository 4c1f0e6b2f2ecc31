#pragma once
// Secondary sound buffers: CDSBuffer (2D) and CDS3DBuffer (3D) with their fill operations.
// Every operation on a buffer that was never created (or failed to be) does nothing.
#include <cstdint>

#include "sound/ds_device.h"

class CWaveBuffer;
class OggStream;

class CDSBuffer {
 public:
  static constexpr uint32_t kFlags = platform::DSBCAPS_LOCSOFTWARE | platform::DSBCAPS_CTRLVOLUME |
                                     platform::DSBCAPS_GLOBALFOCUS | platform::DSBCAPS_GETCURRENTPOSITION2;

  CDSBuffer() = default;
  CDSBuffer(const CDSBuffer&) = delete;
  CDSBuffer& operator=(const CDSBuffer&) = delete;
  virtual ~CDSBuffer();

  // A buffer of that format and size (the 3D form also gets its 3D interface).
  virtual bool Create(const WAVEFORMATEX& format, uint32_t bytes);
  // Releases the interfaces (the 3D one first).
  virtual void ReleaseBuffer();

  // Recreates the buffer through Create, then copies `bytes` bytes of data or clears it.
  bool CreateFilled(uint32_t bytes, const WAVEFORMATEX& format, const void* data);
  // Recreates the buffer in the wave's format with the wave's PCM.
  bool LoadWaveFile(const char* name);
  // Stops, rewinds and refills from a wave, converting it to the buffer's format when that
  // differs; the rest of the buffer is silence. Returns the bytes of sound now in the buffer.
  uint32_t FillFromWave(const CWaveBuffer& wave);
  // The same with PCM decoded from the start of an Ogg stream.
  uint32_t FillFromStream(OggStream& stream);
  void Play(uint32_t flags);
  void Stop();
  void Rewind();
  bool IsPlaying();
  // Zeroes the whole buffer; false when the lock fails.
  bool Clear();
  // The play cursor, or the largest u32 without a buffer.
  uint32_t GetPlayPosition();
  void SetVolume(float gain);

  bool Exists() const { return buffer != nullptr; }
  const WAVEFORMATEX& Format() const { return format; }

  IDirectSoundBuffer8* buffer = nullptr;
  uint32_t size = 0;

 protected:
  bool CreateWithFlags(const WAVEFORMATEX& format, uint32_t bytes, uint32_t flags);
  // Copies bytes into the whole buffer (the rest zeroed); false when the lock fails.
  bool CopyIn(const uint8_t* bytes, uint32_t count);
  WAVEFORMATEX format;
};

class CDS3DBuffer : public CDSBuffer {
 public:
  static constexpr uint32_t kFlags = platform::DSBCAPS_CTRL3D | platform::DSBCAPS_CTRLVOLUME |
                                     platform::DSBCAPS_GLOBALFOCUS | platform::DSBCAPS_GETCURRENTPOSITION2 |
                                     platform::DSBCAPS_MUTE3DATMAXDISTANCE | platform::DSBCAPS_LOCDEFER;

  ~CDS3DBuffer() override;
  bool Create(const WAVEFORMATEX& format, uint32_t bytes) override;
  void ReleaseBuffer() override;

  void SetPosition(float x, float y, float z, uint32_t apply = platform::DS3D_DEFERRED);
  void SetMinDistance(float d, uint32_t apply = platform::DS3D_DEFERRED);
  void SetMaxDistance(float d, uint32_t apply = platform::DS3D_DEFERRED);

  IDirectSound3DBuffer8* buffer3D = nullptr;
};
