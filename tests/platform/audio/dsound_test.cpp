/*
 * Checks the DirectSound replacement at two levels. Most tests use a Device without output and
 * pull mixed frames themselves, which makes cursor positions and levels exact; the last two start
 * a real output and poll until the play cursor moves. The usual path is to create a buffer, lock,
 * fill and unlock it, play it and then measure the mix with Frequency or Peak. Scene3D adds a
 * listener and a positioned source on top of the same device. Buffers and interfaces are reference
 * counted and are released before the device.
 */
#include "platform/audio/dsound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/audio_mixer.h"
#include "platform/system.h"

using namespace platform;

namespace {

// A device without output whose frames the test pulls itself.
struct Device {
  Device() {
    ds = IDirectSound8::CreateWithoutOutput();
    EXPECT_EQ(ds->Initialize(), DS_OK);
  }
  ~Device() { ds->Release(); }
  // The caller gets the reference and has to release the buffer before the Device goes. If
  // creation fails, the result is null and the test is marked failed.
  IDirectSoundBuffer8* Buffer(const WAVEFORMATEX& f, uint32_t bytes, uint32_t flags = DSBCAPS_CTRLVOLUME) {
    DSBUFFERDESC desc;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer8* b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b), DS_OK);
    return b;
  }
  // The mixer writes interleaved stereo, so each frame takes two floats. Pulling is also what
  // moves the play cursors.
  std::vector<float> Pull(uint32_t frames) {
    std::vector<float> out(frames * 2);
    ds->Mixer().Mix(out.data(), frames);
    return out;
  }
  IDirectSound8* ds;
};

// DSBLOCK_ENTIREBUFFER overrides the zero offset and size and yields a single region. Fewer bytes
// than the buffer holds leave its tail unchanged; surplus bytes are dropped.
void Fill(IDirectSoundBuffer8* b, const std::vector<uint8_t>& bytes) {
  void *p1, *p2;
  uint32_t n1, n2;
  ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  std::memcpy(p1, bytes.data(), std::min<size_t>(n1, bytes.size()));
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
}

// A sine of the given frequency and peak in the given PCM format.
std::vector<uint8_t> Tone(const WAVEFORMATEX& f, double hz, double seconds, double peak = 0.5) {
  const uint32_t frames = static_cast<uint32_t>(seconds * f.nSamplesPerSec);
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < frames; ++i) {
    double v = peak * std::sin(2 * M_PI * hz * i / f.nSamplesPerSec);
    for (int c = 0; c < f.nChannels; ++c) {
      if (f.wBitsPerSample == 8) {
        // 8-bit PCM is unsigned with silence at 128, while 16-bit PCM is signed and stored low
        // byte first. Every channel gets the same sample.
        out.push_back(static_cast<uint8_t>(std::lrint(128 + v * 127)));
      } else {
        int16_t s = static_cast<int16_t>(std::lrint(v * 32767));
        out.push_back(s & 0xFF);
        out.push_back((s >> 8) & 0xFF);
      }
    }
  }
  return out;
}

// Rising zero crossings per second of one channel of mixed output.
double Frequency(const std::vector<float>& mixed, int channel) {
  int crossings = 0;
  size_t frames = mixed.size() / 2;
  for (size_t i = 1; i < frames; ++i)
    if (mixed[(i - 1) * 2 + channel] < 0 && mixed[i * 2 + channel] >= 0) ++crossings;
  return crossings * 44100.0 / frames;
}

// Takes the largest absolute sample, so negative peaks count as well. The start is given in
// frames, not floats.
double Peak(const std::vector<float>& mixed, int channel, size_t from = 0) {
  double p = 0;
  for (size_t i = from; i < mixed.size() / 2; ++i) p = std::max(p, std::fabs(double(mixed[i * 2 + channel])));
  return p;
}

}  // namespace

TEST(DirectSoundDevice, CreatesThroughCoCreateInstanceAndRejectsBadDescriptions) {
  // Keeps this test from opening an audio output; it is switched back on at the end for the tests
  // that need one.
  SetAudioOutputEnabled(false);
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                             reinterpret_cast<void**>(&ds)),
            DS_OK);
  DSBUFFERDESC desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* b = nullptr;
  // The same description is refused before Initialize and accepted after it.
  EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b), DSERR_UNINITIALIZED);
  ASSERT_EQ(ds->Initialize(), DS_OK);
  EXPECT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b), DS_OK);
  void* listener = nullptr;
  // This primary buffer was created without DSBCAPS_CTRL3D, so it offers no listener.
  EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DListener, &listener), DSERR_NOINTERFACE);
  b->Release();

  // Three channels are refused; only mono and stereo formats appear among the accepted cases here.
  WAVEFORMATEX bad = MakePcmFormat(3, 44100, 16);
  // Starts from a fresh description, since the primary buffer flag must not carry over to these
  // secondary buffers.
  desc = DSBUFFERDESC{};
  desc.dwBufferBytes = 1024;
  desc.lpwfxFormat = &bad;
  EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b), DSERR_BADFORMAT);
  WAVEFORMATEX good = MakePcmFormat(1, 44100, 16);
  desc.lpwfxFormat = &good;
  desc.dwBufferBytes = 0;
  EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b), DSERR_INVALIDPARAM);
  // b still held the released primary buffer before the refused calls, so null shows that a failed
  // creation clears the pointer.
  EXPECT_EQ(b, nullptr);
  ds->Release();
  SetAudioOutputEnabled(true);
}

// Every PCM shape is resampled to 44.1 kHz: the tone keeps its pitch and level.
TEST(DirectSoundMixer, ResamplesEveryPcmFormatToTheOutputRate) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
  } cases[] = {{1, 44100, 16}, {2, 44100, 16}, {1, 22050, 8}, {2, 48000, 16}, {1, 11025, 16}, {2, 32000, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.rate << "Hz " << c.bits << "bit");
    // A new device for each case keeps the tones of earlier cases out of the mix.
    Device dev;
    WAVEFORMATEX f = MakePcmFormat(c.channels, c.rate, c.bits);
    auto tone = Tone(f, 441.0, 1.0);
    IDirectSoundBuffer8* b = dev.Buffer(f, static_cast<uint32_t>(tone.size()));
    Fill(b, tone);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    auto mixed = dev.Pull(44100 / 2);
    EXPECT_NEAR(Frequency(mixed, 0), 441.0, 6.0);
    EXPECT_NEAR(Frequency(mixed, 1), 441.0, 6.0);
    EXPECT_NEAR(Peak(mixed, 0), 0.5, 0.03);
    // Half a second in, the play cursor sits half-way through the one-second buffer.
    uint32_t play = 0, write = 0;
    b->GetCurrentPosition(&play, &write);
    // Cursors count bytes in the buffer's own format, not output frames. At 22050 Hz, mono and 8
    // bits the buffer has 22050 bytes, and the cursor should be near 11025 after 22050 output
    // frames.
    EXPECT_NEAR(double(play) / tone.size(), 0.5, 0.01);
    // A plain comparison works here because half-way through the buffer the write cursor, a little
    // ahead, has not wrapped.
    EXPECT_GT(write, play);
    b->Release();
  }
}

TEST(DirectSoundBuffer, LockWrapsIntoTwoRegionsAndUnlockWritesBoth) {
  Device dev;
  WAVEFORMATEX f = MakePcmFormat(1, 44100, 16);
  IDirectSoundBuffer8* b = dev.Buffer(f, 1000);
  void *p1, *p2;
  uint32_t n1, n2;
  // 900 + 300 runs 200 bytes past the 1000 byte end, so the lock splits into bytes 900 to 999 and
  // bytes 0 to 199.
  ASSERT_EQ(b->Lock(900, 300, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 100u);
  EXPECT_EQ(n2, 200u);
  ASSERT_NE(p2, nullptr);
  std::memset(p1, 0x11, n1);
  std::memset(p2, 0x22, n2);
  void *q1, *q2;
  uint32_t m1, m2;
  // A buffer can be locked once at a time, even if the second range does not overlap the first.
  EXPECT_EQ(b->Lock(0, 10, &q1, &m1, &q2, &m2, 0), DSERR_INVALIDCALL) << "already locked";
  ASSERT_EQ(b->Unlock(p1, 100, p2, 200), DS_OK);
  ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  const uint8_t* all = static_cast<const uint8_t*>(p1);
  EXPECT_EQ(n1, 1000u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(all[0], 0x22);
  EXPECT_EQ(all[199], 0x22);
  // Bytes outside both regions are still zero, as they were when the buffer was created.
  EXPECT_EQ(all[200], 0);
  EXPECT_EQ(all[900], 0x11);
  EXPECT_EQ(all[999], 0x11);
  b->Unlock(p1, n1, nullptr, 0);
  // The offset has to be below the buffer size and the length may not exceed it.
  EXPECT_EQ(b->Lock(1000, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  b->Release();
}

TEST(DirectSoundBuffer, OneShotStopsAtItsEndAndLoopingWraps) {
  Device dev;
  WAVEFORMATEX f = MakePcmFormat(1, 44100, 16);
  auto tone = Tone(f, 441, 0.1);  // 4410 frames
  IDirectSoundBuffer8* once = dev.Buffer(f, static_cast<uint32_t>(tone.size()));
  IDirectSoundBuffer8* loop = dev.Buffer(f, static_cast<uint32_t>(tone.size()));
  Fill(once, tone);
  Fill(loop, tone);
  once->Play(0, 0, 0);
  loop->Play(0, 0, DSBPLAY_LOOPING);
  uint32_t status = 0;
  once->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING);
  loop->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  // 100 frames more than the tone has. The looping buffer wraps and ends up 100 frames, or 200
  // bytes, past its start.
  dev.Pull(4410 + 100);
  once->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  // Starts at 1 so that the zero below has to come from the call.
  uint32_t play = 1;
  once->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u) << "a finished one-shot rewinds";
  loop->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 200u);
  // Stop keeps the position; Play resumes there; SetCurrentPosition moves it.
  loop->Stop();
  // The mixer runs on while the buffer is stopped, yet its cursor must not move.
  dev.Pull(1000);
  loop->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 200u);
  EXPECT_EQ(loop->SetCurrentPosition(4000), DS_OK);
  loop->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 4000u);
  // The last valid position is below the size; the size itself is refused instead of wrapping to
  // 0.
  EXPECT_EQ(loop->SetCurrentPosition(static_cast<uint32_t>(tone.size())), DSERR_INVALIDPARAM);
  once->Release();
  loop->Release();
}

// The gain is 10^(volume / 2000): -600 gives about 0.501 and -2000 gives 0.1, which turns the
// tone's peak of 0.5 into 0.05. The lowest value, -10000, counts as silence. Only buffers created
// with DSBCAPS_CTRLVOLUME accept a volume, and it has to lie between -10000 and 0.
TEST(DirectSoundBuffer, VolumeIsHundredthsOfADecibel) {
  struct Case {
    int32_t volume;
    double amplitude;
  } cases[] = {{0, 0.5}, {-600, 0.5 * 0.50119}, {-1000, 0.5 * 0.31623}, {-2000, 0.05}, {-10000, 0.0}};
  for (const Case& c : cases) {
    Device dev;
    WAVEFORMATEX f = MakePcmFormat(1, 44100, 16);
    auto tone = Tone(f, 441, 0.5);
    IDirectSoundBuffer8* b = dev.Buffer(f, static_cast<uint32_t>(tone.size()));
    Fill(b, tone);
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    b->Play(0, 0, 0);
    // 4410 frames hold 44 full periods of the tone, so its peak is certain to be among them.
    EXPECT_NEAR(Peak(dev.Pull(4410), 0), c.amplitude, 0.004) << c.volume;
    b->Release();
  }
  Device dev;
  WAVEFORMATEX f = MakePcmFormat(1, 44100, 16);
  IDirectSoundBuffer8* b = dev.Buffer(f, 100, 0);
  EXPECT_EQ(b->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  b->Release();
  b = dev.Buffer(f, 100);
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  b->Release();
}

namespace {
// One looping source and a listener, ready to be moved. The listener comes from the primary buffer
// and the source's 3D interface from the secondary one, and both buffers need DSBCAPS_CTRL3D for
// that.
struct Scene3D {
  // Members are destroyed after the destructor's body, so the device outlives the interfaces
  // released there.
  Device dev;
  IDirectSoundBuffer* primary = nullptr;
  IDirectSound3DListener* listener = nullptr;
  IDirectSoundBuffer8* buffer = nullptr;
  IDirectSound3DBuffer8* b3d = nullptr;
  explicit Scene3D(uint32_t extraFlags = DSBCAPS_MUTE3DATMAXDISTANCE) {
    DSBUFFERDESC desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    EXPECT_EQ(dev.ds->CreateSoundBuffer(&desc, &primary), DS_OK);
    EXPECT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), DS_OK);
    WAVEFORMATEX f = MakePcmFormat(1, 44100, 16);
    auto tone = Tone(f, 441, 1.0);
    buffer = dev.Buffer(f, static_cast<uint32_t>(tone.size()),
                        DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCDEFER | extraFlags);
    Fill(buffer, tone);
    EXPECT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer8, reinterpret_cast<void**>(&b3d)), DS_OK);
    // Looping lets Levels be called repeatedly without the tone running out.
    buffer->Play(0, 0, DSBPLAY_LOOPING);
  }
  ~Scene3D() {
    b3d->Release();
    buffer->Release();
    listener->Release();
    primary->Release();
  }
  // Each setting is applied at once, so the next Levels call already hears it.
  void Place(float x, float y, float z, float minD, float maxD) {
    b3d->SetPosition(x, y, z, DS3D_IMMEDIATE);
    b3d->SetMinDistance(minD, DS3D_IMMEDIATE);
    b3d->SetMaxDistance(maxD, DS3D_IMMEDIATE);
  }
  // Returns the left and right peak. Each call mixes another 4410 frames, so it reflects the
  // settings in force at that moment.
  std::pair<double, double> Levels() {
    auto m = dev.Pull(4410);
    return {Peak(m, 0), Peak(m, 1)};
  }
};
}  // namespace

// Full level inside the minimum distance, inverse roll-off up to the maximum, muted past it.
TEST(DirectSound3D, DistanceModelAttenuatesByInverseRollOff) {
  // Between the two distances the gain is minimum / distance: 100 / 200 gives 0.5 and 100 / 999
  // about 0.1. At 1001 the default flag of Scene3D mutes the source.
  struct Case {
    float distance;
    double gain;
  } cases[] = {{0.5f, 1.0}, {100, 1.0}, {200, 0.5}, {400, 0.25}, {999, 100.0 / 999}, {1001, 0.0}};
  for (const Case& c : cases) {
    Scene3D s;
    s.Place(0, 0, c.distance, 100, 1000);  // straight ahead: both sides alike
    auto [l, r] = s.Levels();
    EXPECT_NEAR(l, 0.5 * c.gain, 0.01) << c.distance;
    EXPECT_NEAR(r, 0.5 * c.gain, 0.01) << c.distance;
  }
  // Without the mute flag the level holds at its value at the maximum distance.
  Scene3D s(0);
  // The distance of 5000 is held at the maximum of 1000, so the gain stays at 100 / 1000 = 0.1.
  s.Place(0, 0, 5000, 100, 1000);
  EXPECT_NEAR(s.Levels().first, 0.5 * 0.1, 0.01);
}

TEST(DirectSound3D, PansBySideOfTheListenerAndFollowsItsOrientation) {
  Scene3D s;
  s.Place(50, 0, 0, 100, 1000);  // to the right, inside the minimum distance
  auto [l, r] = s.Levels();
  EXPECT_LT(l, 0.05);
  EXPECT_NEAR(r, 0.5, 0.01);
  // Turned around, the same source is on the left.
  s.listener->SetOrientation(0, 0, -1, 0, 1, 0, DS3D_IMMEDIATE);
  std::tie(l, r) = s.Levels();
  EXPECT_NEAR(l, 0.5, 0.01);
  EXPECT_LT(r, 0.05);
  // A source half to the side is heard on both, louder on its own side.
  s.listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_IMMEDIATE);
  // The source is about 42 away, inside the minimum distance of 100, so any difference between the
  // sides comes from panning and not from roll-off.
  s.Place(30, 0, 30, 100, 1000);
  std::tie(l, r) = s.Levels();
  EXPECT_GT(r, l);
  EXPECT_GT(l, 0.1);
}

TEST(DirectSound3D, DeferredSettingsWaitForTheCommit) {
  Scene3D s;
  s.Place(0, 0, 50, 100, 1000);
  // Both moves are held back, so the getter and the mix still use a source at 50 and a listener at
  // the origin.
  s.b3d->SetPosition(0, 0, 400, DS3D_DEFERRED);
  s.listener->SetPosition(0, 0, 200, DS3D_DEFERRED);
  float z = 0;
  s.b3d->GetPosition(nullptr, nullptr, &z);
  EXPECT_EQ(z, 50.0f);
  EXPECT_NEAR(s.Levels().first, 0.5, 0.01);
  // One commit on the listener applies the pending settings of the buffer too. Moving only the
  // source would give 0.125 and moving only the listener about 0.33, so 0.25 proves that both were
  // applied.
  s.listener->CommitDeferredSettings();
  // Source at 400, listener at 200: 200 apart, twice the minimum distance.
  EXPECT_NEAR(s.Levels().first, 0.25, 0.01);
  s.b3d->GetPosition(nullptr, nullptr, &z);
  EXPECT_EQ(z, 400.0f);
}

// The game, voice and music threads use buffers while the output thread mixes.
TEST(DirectSoundMixer, BuffersAreSafeToUseWhileMixing) {
  Device dev;
  WAVEFORMATEX f = MakePcmFormat(2, 44100, 16);
  IDirectSoundBuffer8* b = dev.Buffer(f, 1 << 16);
  b->Play(0, 0, DSBPLAY_LOOPING);
  std::atomic<bool> stop{false};
  // A second thread stands in for the output thread and mixes small blocks until told to stop.
  // There is little to compare here; a crash, a hang or a report from a race detector is what
  // would show a problem.
  std::thread mixer([&] {
    while (!stop) dev.Pull(256);
  });
  for (int i = 0; i < 2000; ++i) {
    void *p1, *p2;
    uint32_t n1, n2, play, write;
    b->GetCurrentPosition(&play, &write);
    // Writing starts at the write cursor, as a streaming thread would. Near the end of the 65536
    // byte buffer the 4096 bytes wrap, and p2 is set.
    if (b->Lock(write, 4096, &p1, &n1, &p2, &n2, 0) == DS_OK) {
      std::memset(p1, i & 0xFF, n1);
      if (p2) std::memset(p2, i & 0xFF, n2);
      b->Unlock(p1, n1, p2, n2);
    }
    b->SetVolume(-(i % 100));
  }
  // The flag has to be set before the join, or the mixing loop would never end.
  stop = true;
  mixer.join();
  b->Release();
}

// Through the SDL output (the dummy driver under CTest) the cursors move on their own.
TEST(DirectSoundDevice, OutputDeviceAdvancesPlayingBuffers) {
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                             reinterpret_cast<void**>(&ds)),
            DS_OK);
  ASSERT_EQ(ds->Initialize(), DS_OK);
  WAVEFORMATEX f = MakePcmFormat(1, 22050, 16);
  DSBUFFERDESC desc;
  desc.dwFlags = DSBCAPS_CTRLVOLUME;
  desc.dwBufferBytes = 22050 * 2;
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer8* b = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b), DS_OK);
  b->Play(0, 0, DSBPLAY_LOOPING);
  uint32_t play = 0;
  // Waits up to about three seconds but leaves as soon as the cursor has moved, so a slow output
  // start does not fail the test.
  for (int i = 0; i < 300 && play == 0; ++i) {
    Sleep(10);
    b->GetCurrentPosition(&play, nullptr);
  }
  EXPECT_GT(play, 0u);
  b->Release();
  ds->Release();
}

// Without any usable audio output the device still runs, paced by its own thread.
TEST(DirectSoundDevice, RunsSilentWhenNoAudioOutputOpens) {
  const char* previous = std::getenv("SDL_AUDIODRIVER");
  // The value is copied because changing the environment may invalidate the pointer from getenv;
  // later that pointer serves only as a flag for whether the variable was set.
  std::string saved = previous ? previous : "";
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                             reinterpret_cast<void**>(&ds)),
            DS_OK);
  EXPECT_EQ(ds->Initialize(), DS_OK);
  // The driver name matters only while Initialize opens the output, so the variable is put back
  // straight after it, before any assertion that could leave the test early.
  if (previous) setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  else unsetenv("SDL_AUDIODRIVER");
  WAVEFORMATEX f = MakePcmFormat(2, 44100, 16);
  DSBUFFERDESC desc;
  desc.dwFlags = DSBCAPS_CTRLVOLUME;
  desc.dwBufferBytes = 44100 * 4;
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer8* b = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b), DS_OK);
  // A one-shot rewinds to 0 when it ends, but its one second of sound gives the loop below many
  // chances to see the cursor on its way.
  b->Play(0, 0, 0);
  uint32_t play = 0;
  for (int i = 0; i < 300 && play == 0; ++i) {
    Sleep(10);
    b->GetCurrentPosition(&play, nullptr);
  }
  EXPECT_GT(play, 0u);
  b->Release();
  ds->Release();
}
