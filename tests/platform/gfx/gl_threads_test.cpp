// The device used from several threads at once, as the engine does: the game thread draws
// frames, the present thread shows them, a texture-loader thread creates and fills textures.
#include <atomic>
#include <thread>

#include "gl_fixture.h"
#include "platform/gfx/recording.h"

namespace gfxtest {

TEST_F(GlDeviceTest, GamePresentAndLoaderThreadsShareTheDevice) {
  constexpr int kFrames = 60;
  std::atomic<int> framesReady{0};
  std::atomic<bool> done{false};
  std::atomic<int> presented{0};
  std::atomic<int> texturesMade{0};
  IDirect3DSwapChain9* swapChain = nullptr;
  ASSERT_EQ(device->GetSwapChain(0, &swapChain), D3D_OK);

  std::thread loader([&] {
    std::vector<IDirect3DTexture9*> live;
    for (int i = 0; !done.load(); ++i) {
      IDirect3DTexture9* t = nullptr;
      if (device->CreateTexture(32, 32, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) continue;
      for (DWORD level = 0; level < t->GetLevelCount(); ++level) {
        D3DLOCKED_RECT lr;
        if (t->LockRect(level, &lr, nullptr, 0) != D3D_OK) continue;
        D3DSURFACE_DESC desc;
        t->GetLevelDesc(level, &desc);
        for (UINT y = 0; y < desc.Height; ++y)
          std::fill_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch), desc.Width,
                      0xFF000000u | uint32_t(i));
        t->UnlockRect(level);
      }
      live.push_back(t);
      texturesMade.fetch_add(1);
      if (live.size() > 8) {
        live.front()->Release();
        live.erase(live.begin());
      }
    }
    for (auto* t : live) t->Release();
  });

  std::thread presenter([&] {
    int shown = 0;
    while (!done.load() || shown < framesReady.load()) {
      if (shown >= framesReady.load()) {
        std::this_thread::yield();
        continue;
      }
      // As the engine's present thread: a few tries 1 ms apart, then the next frame.
      for (int attempt = 0; attempt < 8; ++attempt) {
        HRESULT hr = swapChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT);
        if (hr == D3D_OK) {
          presented.fetch_add(1);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ++shown;
    }
  });

  std::thread game([&] {
    for (int frame = 0; frame < kFrames; ++frame) {
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, frame & 0xFF), 1.0f, 0);
      for (int q = 0; q < 50; ++q) DrawQuad(float(q % 8) * 8, float(q / 8) * 8, float(q % 8) * 8 + 8,
                                             float(q / 8) * 8 + 8, 0xFF00FF00);
      ASSERT_EQ(device->EndScene(), D3D_OK);
      framesReady.fetch_add(1);
    }
  });

  game.join();
  // The loader runs beside the frames; on a loaded machine it may not have finished one yet.
  for (int i = 0; i < 500 && texturesMade.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  done.store(true);
  presenter.join();
  loader.join();
  swapChain->Release();

  EXPECT_GT(presented.load(), 0);
  EXPECT_GT(texturesMade.load(), 0);
  // The last frame is what the back buffer holds.
  auto px = Read();
  ASSERT_FALSE(px.empty());
  EXPECT_TRUE(ColourNear(At(px, 4, 4).Argb() | 0xFF000000u, 0xFF00FF00, 0));
  EXPECT_TRUE(ColourNear(At(px, 60, 60).Argb() | 0xFF000000u, D3DCOLOR_XRGB(0, 0, kFrames - 1), 0));
}

// A GPU far behind the game (the render thread held): the thread that draws and presents
// gets at most two frames ahead and then waits in BeginScene or Present; once the GPU goes on,
// every frame is drawn and shown.
TEST_F(GlDeviceTest, TheGameRunsAtMostTwoFramesAheadOfTheGpu) {
  IGfxTestControl* control = GetGfxTestControl(device);
  const FrameQueueStats before = control->FrameQueue();
  control->HoldRenderThread(true);
  constexpr int kFrames = 12;
  std::atomic<int> begun{0};
  std::thread game([&] {
    for (int frame = 0; frame < kFrames; ++frame) {
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      begun.fetch_add(1);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, frame, 0), 1.0f, 0);
      DrawQuad(8, 8, 24, 24, 0xFFFF0000);
      ASSERT_EQ(device->EndScene(), D3D_OK);
      ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
  });
  // Two frames queued, the third waits to begin.
  for (int i = 0; i < 200 && begun.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(begun.load(), 2);
  FrameQueueStats held = control->FrameQueue();
  EXPECT_EQ(held.scenesQueued, 2u);
  EXPECT_EQ(held.presentsQueued, 2u);
  // With the GPU going on, all of them are drawn.
  control->HoldRenderThread(false);
  game.join();
  device->Flush();
  const FrameQueueStats after = control->FrameQueue();
  EXPECT_LE(after.mostScenesQueued, 2u);
  EXPECT_LE(after.mostPresentsQueued, 2u);
  EXPECT_EQ(after.scenesDrawn - before.scenesDrawn, uint64_t(kFrames));
  EXPECT_EQ(after.presentsShown - before.presentsShown, uint64_t(kFrames));
  EXPECT_EQ(after.scenesQueued + after.presentsQueued, 0u);
  auto px = Read();
  ASSERT_FALSE(px.empty());
  EXPECT_TRUE(ColourNear(At(px, 40, 40).Argb() | 0xFF000000u, D3DCOLOR_XRGB(0, kFrames - 1, 0), 0));
}

// The program ends while the GPU is behind: the frames queued are dropped, not drawn; the
// thread waiting to begin a frame goes on at once and nothing waits any more; resources still
// come and go and the device is released without waiting for the dropped frames.
TEST_F(GlDeviceTest, DroppedFramesAreNotDrawnAndNothingWaitsForThem) {
  IGfxTestControl* control = GetGfxTestControl(device);
  // A first frame drawn, to tell from the dropped ones in the back buffer.
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 200), 1.0f, 0);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  device->Flush();
  const FrameQueueStats before = control->FrameQueue();
  control->HoldRenderThread(true);
  std::atomic<int> done{0};
  std::thread game([&] {
    for (int frame = 0; frame < 6; ++frame) {
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0);
      ASSERT_EQ(device->EndScene(), D3D_OK);
      ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      done.fetch_add(1);
    }
  });
  for (int i = 0; i < 200 && done.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.load(), 2);
  DropQueuedFrames(device);  // the hold stays on: only dropping lets the render thread go on
  game.join();
  IDirect3DTexture9* texture = MakeTexture(4, 4, D3DFMT_A8R8G8B8, std::vector<uint32_t>(16, 0xFF00FF00u));
  ASSERT_NE(texture, nullptr);
  texture->Release();
  device->Flush();
  const FrameQueueStats after = control->FrameQueue();
  EXPECT_EQ(after.scenesDrawn, before.scenesDrawn);
  EXPECT_EQ(after.presentsShown, before.presentsShown);
  EXPECT_EQ(after.scenesDropped - before.scenesDropped, 6u);
  EXPECT_EQ(after.presentsDropped - before.presentsDropped, 6u);
  auto px = Read();
  ASSERT_FALSE(px.empty());
  EXPECT_TRUE(ColourNear(At(px, 10, 10).Argb() | 0xFF000000u, D3DCOLOR_XRGB(0, 0, 200), 0));
}

}  // namespace gfxtest
