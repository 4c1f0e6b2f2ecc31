#pragma once
// A DirectSound-shaped sound device over our own software mixer.
//
// The engine creates one device with a primary buffer (optionally carrying the 3D listener)
// and any number of secondary buffers of any PCM format. Buffers are resampled to the
// output format (44.1 kHz, 16-bit stereo) while mixing. Every method is safe to call from
// any thread: the mixer's one lock guards all buffer and listener state.
//
// Objects are reference counted: AddRef/Release as the engine expects; the last Release
// deletes. A buffer stays alive while its 3D interface is held.
#include <cstdint>
#include <memory>

#include "platform/win_types.h"

namespace platform {

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DSERR_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_ALREADYINITIALIZED = static_cast<HRESULT>(0x88780082u);
constexpr HRESULT DSERR_UNINITIALIZED = static_cast<HRESULT>(0x887800AAu);

// Buffer capabilities (DSBUFFERDESC::dwFlags).
constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr uint32_t DSBCAPS_STATIC = 0x00000002;
constexpr uint32_t DSBCAPS_LOCHARDWARE = 0x00000004;
constexpr uint32_t DSBCAPS_LOCSOFTWARE = 0x00000008;
constexpr uint32_t DSBCAPS_CTRL3D = 0x00000010;
constexpr uint32_t DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr uint32_t DSBCAPS_CTRLPAN = 0x00000040;
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;
constexpr uint32_t DSBCAPS_MUTE3DATMAXDISTANCE = 0x00020000;
constexpr uint32_t DSBCAPS_LOCDEFER = 0x00040000;

constexpr uint32_t DSBPLAY_LOOPING = 0x00000001;
constexpr uint32_t DSBLOCK_FROMWRITECURSOR = 0x00000001;
constexpr uint32_t DSBLOCK_ENTIREBUFFER = 0x00000002;
constexpr uint32_t DSBSTATUS_PLAYING = 0x00000001;
constexpr uint32_t DSBSTATUS_LOOPING = 0x00000004;

constexpr uint32_t DSSCL_NORMAL = 1;
constexpr uint32_t DSSCL_PRIORITY = 2;
constexpr uint32_t DSSCL_EXCLUSIVE = 3;
constexpr uint32_t DSSCL_WRITEPRIMARY = 4;

constexpr int32_t DSBVOLUME_MIN = -10000;
constexpr int32_t DSBVOLUME_MAX = 0;
constexpr int32_t DSBPAN_LEFT = -10000;
constexpr int32_t DSBPAN_RIGHT = 10000;
constexpr uint32_t DSBSIZE_MIN = 4;
constexpr uint32_t DSBSIZE_MAX = 0x0FFFFFFF;

constexpr uint32_t DS3D_IMMEDIATE = 0;
constexpr uint32_t DS3D_DEFERRED = 1;
constexpr uint32_t DS3DMODE_NORMAL = 0;
constexpr uint32_t DS3DMODE_HEADRELATIVE = 1;
constexpr uint32_t DS3DMODE_DISABLE = 2;
constexpr float DS3D_DEFAULTMINDISTANCE = 1.0f;
constexpr float DS3D_DEFAULTMAXDISTANCE = 1000000000.0f;
constexpr float DS3D_DEFAULTDISTANCEFACTOR = 1.0f;
constexpr float DS3D_DEFAULTROLLOFFFACTOR = 1.0f;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// The PCM format record; 18 bytes in files (see the wave loaders), plain fields here.
struct WAVEFORMATEX {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

// PCM with the derived fields filled in.
WAVEFORMATEX MakePcmFormat(uint16_t channels, uint32_t rate, uint16_t bits);

struct DSBUFFERDESC {
  uint32_t dwSize = 36;
  uint32_t dwFlags = 0;
  uint32_t dwBufferBytes = 0;
  uint32_t dwReserved = 0;
  const WAVEFORMATEX* lpwfxFormat = nullptr;
};

// Interface ids for QueryInterface.
enum REFIID : uint32_t {
  IID_IDirectSoundBuffer = 1,
  IID_IDirectSoundBuffer8,
  IID_IDirectSound3DBuffer8,
  IID_IDirectSound3DListener,
  IID_IDirectSound8,
};
// The device class id for CoCreateInstance.
enum REFCLSID : uint32_t { CLSID_DirectSound8 = 1 };
constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;

class CAudioMixer;
struct SoundBufferState;

class IDirectSoundBuffer8;
using IDirectSoundBuffer = IDirectSoundBuffer8;
class IDirectSound3DBuffer8;
class IDirectSound3DListener;

// Common reference counting of the device objects.
class IUnknownRef {
 public:
  uint32_t AddRef();
  uint32_t Release();

 protected:
  IUnknownRef() = default;
  virtual ~IUnknownRef() = default;
  IUnknownRef(const IUnknownRef&) = delete;
  IUnknownRef& operator=(const IUnknownRef&) = delete;

 private:
  uint32_t refs_ = 1;
};

class IDirectSound8 : public IUnknownRef {
 public:
  // Opens the output device (SDL audio, 44.1 kHz stereo). Without a usable audio output
  // the device still works and is paced by a thread of its own, so the game runs silent.
  HRESULT Initialize(const void* deviceGuid = nullptr);
  HRESULT SetCooperativeLevel(void* window, uint32_t level);
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer = nullptr);
  HRESULT QueryInterface(REFIID iid, void** out);

  // The mixer behind the device: tests pull mixed frames from it directly.
  CAudioMixer& Mixer() { return *mixer_; }

  // A device that sends nothing anywhere: frames only move when pulled from Mixer().
  static IDirectSound8* CreateWithoutOutput();

 private:
  friend HRESULT CoCreateInstance(REFCLSID, void*, uint32_t, REFIID, void**);
  explicit IDirectSound8(bool withOutput);
  ~IDirectSound8() override;
  bool withOutput_;
  bool initialized_ = false;
  uint32_t cooperativeLevel_ = 0;
  std::shared_ptr<CAudioMixer> mixer_;
  struct Output;
  Output* output_ = nullptr;
};

class IDirectSoundBuffer8 : public IUnknownRef {
 public:
  HRESULT QueryInterface(REFIID iid, void** out);
  HRESULT GetStatus(uint32_t* status);
  HRESULT GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor);
  HRESULT SetCurrentPosition(uint32_t position);
  HRESULT GetFormat(WAVEFORMATEX* format, uint32_t sizeAllocated, uint32_t* sizeWritten);
  // Returns one or two regions (the second when the range wraps). Locked bytes are the
  // buffer's current contents; Unlock writes them back.
  HRESULT Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2, uint32_t* bytes2,
               uint32_t flags);
  HRESULT Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2);
  HRESULT Play(uint32_t reserved, uint32_t priority, uint32_t flags);
  HRESULT Stop();
  HRESULT SetVolume(int32_t volume);
  HRESULT GetVolume(int32_t* volume);
  HRESULT SetPan(int32_t pan);
  HRESULT GetPan(int32_t* pan);

 private:
  friend class IDirectSound8;
  friend class IDirectSound3DBuffer8;
  friend class CAudioMixer;
  IDirectSoundBuffer8(std::shared_ptr<CAudioMixer> mixer, SoundBufferState* state);
  ~IDirectSoundBuffer8() override;
  std::shared_ptr<CAudioMixer> mixer_;
  SoundBufferState* state_;
};

class IDirectSound3DBuffer8 : public IUnknownRef {
 public:
  HRESULT SetPosition(float x, float y, float z, uint32_t apply);
  HRESULT GetPosition(float* x, float* y, float* z);
  HRESULT SetMinDistance(float distance, uint32_t apply);
  HRESULT GetMinDistance(float* distance);
  HRESULT SetMaxDistance(float distance, uint32_t apply);
  HRESULT GetMaxDistance(float* distance);
  HRESULT SetMode(uint32_t mode, uint32_t apply);
  HRESULT GetMode(uint32_t* mode);

 private:
  friend class IDirectSoundBuffer8;
  explicit IDirectSound3DBuffer8(IDirectSoundBuffer8* buffer);
  ~IDirectSound3DBuffer8() override;
  IDirectSoundBuffer8* buffer_;
};

class IDirectSound3DListener : public IUnknownRef {
 public:
  HRESULT SetPosition(float x, float y, float z, uint32_t apply);
  HRESULT GetPosition(float* x, float* y, float* z);
  HRESULT SetOrientation(float frontX, float frontY, float frontZ, float topX, float topY, float topZ,
                         uint32_t apply);
  HRESULT SetDistanceFactor(float factor, uint32_t apply);
  HRESULT GetDistanceFactor(float* factor);
  HRESULT SetRolloffFactor(float factor, uint32_t apply);
  HRESULT GetRolloffFactor(float* factor);
  // Applies every deferred setting of the listener and of all 3D buffers of the device.
  HRESULT CommitDeferredSettings();

 private:
  friend class IDirectSound8;
  friend class IDirectSoundBuffer8;
  explicit IDirectSound3DListener(std::shared_ptr<CAudioMixer> mixer);
  std::shared_ptr<CAudioMixer> mixer_;
};

// COM-style creation of the device object (CLSID_DirectSound8 / IID_IDirectSound8 only).
HRESULT CoCreateInstance(REFCLSID clsid, void* outer, uint32_t context, REFIID iid, void** out);

// Whether new devices open an audio output (true by default). Tests that pull frames from
// the mixer turn it off so that no output thread consumes them.
void SetAudioOutputEnabled(bool enabled);

}  // namespace platform
