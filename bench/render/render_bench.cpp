// Image decoding into memory and into a locked texture level, and the renderer's state
// cache against sending every state, on the recording device.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gfx/recording.h"
#include "render/bitmap_data.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

void Le32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A 24-bit BMP of the given size with a colour ramp.
std::vector<uint8_t> MakeBmp24(int w, int h) {
  std::vector<uint8_t> b = {'B', 'M'};
  uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
  Le32(b, 54 + stride * uint32_t(h));
  Le32(b, 0);
  Le32(b, 54);
  Le32(b, 40);
  Le32(b, uint32_t(w));
  Le32(b, uint32_t(h));
  b.push_back(1), b.push_back(0), b.push_back(24), b.push_back(0);
  for (int i = 0; i < 6; ++i) Le32(b, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b.push_back(uint8_t(x)), b.push_back(uint8_t(y)), b.push_back(uint8_t(x + y));
    for (uint32_t p = uint32_t(w) * 3; p < stride; ++p) b.push_back(0);
  }
  return b;
}

void BM_DecodeBmp24(benchmark::State& state) {
  const int side = int(state.range(0));
  std::vector<uint8_t> file = MakeBmp24(side, side);
  for (auto _ : state) {
    CBitmapData bitmap;
    benchmark::DoNotOptimize(bitmap.DecodeBMP(file.data(), file.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_DecodeBmp24)->Arg(256)->Arg(1024);

// Run-length data expanded straight into texture memory (runs of 16 pixels).
void BM_CopyRunLength32(benchmark::State& state) {
  const int side = int(state.range(0));
  std::vector<uint8_t> runs;
  for (int i = 0; i < side * side / 16; ++i) Le32(runs, 16), Le32(runs, 0xFF000000u | uint32_t(i));
  BitmapRecord record{side, side, side, 32, uint32_t(runs.size()), runs.data()};
  CBitmapData bitmap;
  bitmap.InitFromMemory(record);
  std::vector<uint32_t> texels(size_t(side) * size_t(side));
  for (auto _ : state) {
    benchmark::DoNotOptimize(CopyBitmapToTexture(side * 4, 32, bitmap, texels.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_CopyRunLength32)->Arg(256)->Arg(1024);

// A frame's worth of state changes (1,000 draws alternating two blend modes and filters,
// the same alpha state each time) through the cache, with the device's calls counted.
void BM_StateCache(benchmark::State& state) {
  SetDirect3DBackend(GfxBackend::Recording);
  CGraphicsDevice graphics;
  if (!graphics.Create(nullptr, 800, 600)) {
    state.SkipWithError("no recording device");
    return;
  }
  CTextureManager textures(graphics);
  CRenderer renderer(graphics, textures);
  renderer.Initialize();
  IGfxTestControl* control = GetGfxTestControl(graphics.device);
  control->SetRecording(false);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      renderer.SetBlendMode(1 + (i / 100) % 2);
      renderer.SetTextureFilter(1 + (i / 250) % 2);
      renderer.SetAlphaState(true, false);
    }
  }
  control->SetRecording(true);
  control->ClearCalls();
  for (int i = 0; i < 1000; ++i) {
    renderer.SetBlendMode(1 + (i / 100) % 2);
    renderer.SetTextureFilter(1 + (i / 250) % 2);
    renderer.SetAlphaState(true, false);
  }
  state.counters["device_calls_per_frame"] = double(control->Calls().size());
  renderer.Finalize();
  graphics.Release();
}
BENCHMARK(BM_StateCache);

}  // namespace

BENCHMARK_MAIN();
