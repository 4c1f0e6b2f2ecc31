// The 2D path's load: 2,000 textured pre-transformed quads per frame, one DrawPrimitiveUP
// each, with a texture and blend change every 50 quads. "CPU" is the game thread's time per
// frame; "fps" counts whole frames (drawn and presented) per second of wall time. The
// recording backend shows what the layer itself costs without GL.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/recording.h"

using namespace platform;

namespace {

// Both benchmarks create a device, pass it to the same drawing routine and release it, so their
// figures come from identical calls. The routine makes two textures and sets the fixed state
// before timing; each iteration then draws and presents one frame.
struct Vertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};

void DrawFrames(benchmark::State& state, IDirect3DDevice9* device) {
  IDirect3DTexture9* textures[2] = {};
  for (auto*& t : textures) {
    device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    // i stays below 4,096, so the XOR changes only the low 12 bits: alpha remains 0x80 and every
    // texel gets a different colour.
    for (int i = 0; i < 64 * 64; ++i) static_cast<uint32_t*>(lr.pBits)[i] = 0x80FFFFFFu ^ uint32_t(i);
    t->UnlockRect(0);
  }
  IGfxTestControl* control = GetGfxTestControl(device);
  // These flags describe Vertex in field order: position with rhw, diffuse colour, one coordinate
  // pair. Change the two together, because the draw call passes only a stride.
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  for (auto _ : state) {
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    for (int q = 0; q < 2000; ++q) {
      // A frame has 40 groups of 50 quads. Odd groups take the second texture and destination
      // factor one, even groups the first texture and inverse source alpha.
      if (q % 50 == 0) {
        device->SetTexture(0, textures[(q / 50) & 1]);
        device->SetRenderState(D3DRS_DESTBLEND, (q / 50) & 1 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
      }
      // The remainders keep each 32-pixel quad inside 800 by 600: q = 21 gives x = 16.5 and y =
      // 552.5. The half-pixel shift lines texels up with Direct3D 9 pixel centres.
      float x = float((q * 37) % 760) - 0.5f, y = float((q * 53) % 560) - 0.5f;
      Vertex quad[4] = {{x, y, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                        {x + 32, y, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                        {x, y + 32, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                        {x + 32, y + 32, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    }
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    control->ClearCalls();
  }
  device->Flush();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // A bound texture is still referenced by the device, so it is unbound before the last releases.
  device->SetTexture(0, nullptr);
  for (auto* t : textures) t->Release();
}

void BM_Quads2000_OpenGL(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  std::string error;
  IDirect3DDevice9* device = CreateOffscreenDevice(800, 600, &error);
  if (!device) {
    state.SkipWithError(("no GL device: " + error).c_str());
    return;
  }
  DrawFrames(state, device);
  device->Release();
}

void BM_Quads2000_Recording(benchmark::State& state) {
  IDirect3DDevice9* device = CreateRecordingDevice(MakeWindowedPresentParameters(nullptr, 800, 600));
  DrawFrames(state, device);
  device->Release();
}

}  // namespace

BENCHMARK(BM_Quads2000_OpenGL)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Quads2000_Recording)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
