// Mixes 64 playing buffers (8/16-bit, mono/stereo, 11-48 kHz, a third of them 3D) for 10 s of
// output in 1024-frame blocks and reports the CPU time per 16 ms of output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/audio/audio_mixer.h"
#include "platform/audio/dsound.h"

using namespace platform;

namespace {

// CPU time of the calling thread alone, so time spent waiting or descheduled is left out; only the
// difference of two readings means anything.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void MixSixtyFourBuffers(benchmark::State& state) {
  IDirectSound8* ds = IDirectSound8::CreateWithoutOutput();
  ds->Initialize();
  DSBUFFERDESC pd;
  pd.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
  IDirectSoundBuffer* primary = nullptr;
  ds->CreateSoundBuffer(&pd, &primary);
  IDirectSound3DListener* listener = nullptr;
  // The listener is an interface of the primary buffer, which must have been created with
  // DSBCAPS_CTRL3D for this query to succeed.
  primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener));

  const uint32_t rates[] = {11025, 22050, 32000, 44100, 48000};
  std::vector<IDirectSoundBuffer8*> buffers;
  std::vector<IDirectSound3DBuffer8*> spatial;
  for (int i = 0; i < 64; ++i) {
    // 3D buffers are kept mono, as DirectSound expects. Buffer 1 is 2D, stereo, 22050 Hz and
    // 8-bit; buffer 9 is 3D, mono, 48000 Hz and 8-bit.
    const bool is3D = i % 3 == 0;
    const uint16_t channels = is3D ? 1 : static_cast<uint16_t>(1 + i % 2);
    const uint16_t bits = i % 4 == 1 ? 8 : 16;
    WAVEFORMATEX f = MakePcmFormat(channels, rates[i % 5], bits);
    DSBUFFERDESC d;
    d.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2 |
                (is3D ? DSBCAPS_CTRL3D | DSBCAPS_MUTE3DATMAXDISTANCE | DSBCAPS_LOCDEFER : 0);
    d.dwBufferBytes = f.nAvgBytesPerSec;  // one second, looping
    d.lpwfxFormat = &f;
    IDirectSoundBuffer8* b = nullptr;
    ds->CreateSoundBuffer(&d, &b);
    void *p1, *p2;
    uint32_t n1, n2;
    // Locking the entire buffer from offset 0 cannot wrap, so the first region covers it all and
    // the second stays empty.
    b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
    for (uint32_t k = 0; k < n1; ++k) static_cast<uint8_t*>(p1)[k] = static_cast<uint8_t>(k * 7 + i);
    b->Unlock(p1, n1, p2, n2);
    // Hundredths of a decibel, from 0 for buffer 0 down to -2331 (-23.31 dB) for buffer 63.
    b->SetVolume(-(i * 37 % 3000));
    if (is3D) {
      IDirectSound3DBuffer8* b3 = nullptr;
      b->QueryInterface(IID_IDirectSound3DBuffer8, reinterpret_cast<void**>(&b3));
      // The sources stand on a circle of radius 500, between the minimum distance of 100 and the
      // maximum of 4000, so distance attenuation applies and none is muted for being too far.
      b3->SetPosition(std::sin(i) * 500.0f, 0, std::cos(i) * 500.0f, DS3D_DEFERRED);
      b3->SetMinDistance(100, DS3D_DEFERRED);
      b3->SetMaxDistance(4000, DS3D_DEFERRED);
      spatial.push_back(b3);
    }
    b->Play(0, 0, DSBPLAY_LOOPING);
    buffers.push_back(b);
  }
  // The deferred positions and distances take effect only here, so this must come before the first
  // mix.
  listener->CommitDeferredSettings();

  std::vector<int16_t> out(CAudioMixer::kBlockFrames * 2);
  const uint32_t totalFrames = 10 * CAudioMixer::kOutputRate;
  double cpu = 0;
  for (auto _ : state) {
    const double start = CpuSeconds();
    // Rounds up to whole blocks; since the buffers loop, they go on playing from one iteration to
    // the next.
    for (uint32_t done = 0; done < totalFrames; done += CAudioMixer::kBlockFrames)
      ds->Mixer().Mix(out.data(), CAudioMixer::kBlockFrames);
    cpu += CpuSeconds() - start;
    benchmark::DoNotOptimize(out.data());
  }
  const double perTenSeconds = cpu / state.iterations();
  // 10 s of output is 625 periods of 16 ms.
  state.counters["cpu_ms_per_16ms"] = perTenSeconds * 1000.0 / 625.0;
  state.counters["cpu_ms_per_10s"] = perTenSeconds * 1000.0;

  // Each interface obtained from QueryInterface holds its own reference and is released separately
  // from its buffer.
  for (auto* b3 : spatial) b3->Release();
  for (auto* b : buffers) b->Release();
  listener->Release();
  primary->Release();
  ds->Release();
}
BENCHMARK(MixSixtyFourBuffers)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
