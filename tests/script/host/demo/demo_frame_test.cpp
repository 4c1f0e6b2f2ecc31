// The bundled demo drawn by the boot scene on the program's own OpenGL device (SDL's
// offscreen driver): its title and marker are on the frame. Skips where no GL 3.3 context
// can be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "input/input_devices.h"
#include "io/io_fixtures.h"
#include "platform/system.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "script/boot_scene.h"
#include "script/script_globals.h"
#include "support/test_env.h"

using namespace platform;

namespace {

namespace fs = std::filesystem;

// Brings up a window, an OpenGL-backed device, the renderer, a temporary copy of the demo's data
// and the input devices, then runs the boot scene for three frames. The back buffer is copied into
// a plain vector while the device still exists, everything is torn down, and the checks then count
// white pixels in chosen rectangles of that copy.
LRESULT PlainProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

// The back buffer as 0x00RRGGBB values.
std::vector<uint32_t> ReadBackBuffer(IDirect3DDevice9* device, uint32_t width, uint32_t height) {
  // Starts as zeros, so a failure further down yields a black picture.
  std::vector<uint32_t> out(size_t(width) * height);
  IDirect3DSurface9* back = nullptr;
  if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return out;
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  // GetRenderTargetData needs a system-memory surface of the same size and format as its source.
  device->CreateOffscreenPlainSurface(width, height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  D3DLOCKED_RECT locked{};
  if (copy && device->GetRenderTargetData(back, copy) == D3D_OK &&
      copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
    // Rows are stepped by Pitch, which may exceed width * 4; the mask drops the top byte.
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        out[size_t(y) * width + x] =
            reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch))[x] &
            0xFFFFFF;
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  back->Release();
  return out;
}

// Right and bottom are exclusive, and the picture must be 800 wide. Only pure white counts, not
// blended edge pixels.
int WhiteIn(const std::vector<uint32_t>& p, int l, int t, int r, int b) {
  int count = 0;
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x)
      if (p[size_t(y) * 800 + size_t(x)] == 0xFFFFFF) ++count;
  return count;
}

TEST(DemoFrame, TitleAndMarkerAreDrawnOverTheBlankedField) {
  // Asks Mesa's software rasteriser for no worker threads, before any context exists; a value
  // already in the environment is kept.
  setenv("LP_NUM_THREADS", "0", 0);
  SetDirect3DBackend(GfxBackend::OpenGL);
  WNDCLASSEX wc;
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "KnDemoTest";
  ASSERT_TRUE(RegisterClassEx(wc));
  HWND window = CreateWindowEx(0, "KnDemoTest", "t", kWsCaption, 0, 0, 806, 625, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ScopedMessageBoxRecorder boxes;
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  if (!graphics.Create(window, 800, 600)) GTEST_SKIP() << "no OpenGL device here";
  ASSERT_TRUE(CRenderer::Instance().Initialize());

  iotest::TempGameFolder folder;
  fs::copy(fs::path(testsupport::SourceDir()) / "data" / "demo", folder.Path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  namespace di = dinput;
  di::ResetDevices();
  di::ApplyFeedFrame(di::FeedFrame{});
  ASSERT_TRUE(InitDirectInput(nullptr, nullptr));
  ASSERT_TRUE(InitKeyboard());
  ResetQuitFlag();

  IScene* scene = CreateBootScene();
  // Records()[0] is evaluated only when the assertion fails, so there is a record to read.
  ASSERT_EQ(boxes.Count(), 0u) << boxes.Records()[0].title << ": " << boxes.Records()[0].text;
  for (int frame = 0; frame < 3; ++frame) {
    PollInputDevices();
    ASSERT_EQ(scene->Update(), 0);
    ASSERT_TRUE(scene->Render());
  }
  const std::vector<uint32_t> p = ReadBackBuffer(graphics.device, 800, 600);
  // The scene goes first, while the renderer and device it drew with still exist.
  delete scene;
  ReleaseDirectInput();
  CRenderer::Instance().Finalize();
  graphics.Release();
  ShutdownWindowing();

  EXPECT_EQ(p[size_t(300) * 800 + 700], 0x102030u);             // the blanked field
  // Fourteen characters at 8 pixels each from x = 16, plus 2 to spare, end at 130.
  EXPECT_GT(WhiteIn(p, 16, 16, 16 + 14 * 8 + 2, 34), 60);        // "KESTROWYN DEMO"
  EXPECT_GT(WhiteIn(p, 395, 291, 405, 309), 4);                  // the "+" marker at the centre
  EXPECT_EQ(WhiteIn(p, 300, 400, 700, 580), 0);                  // nothing else on the field
  EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
