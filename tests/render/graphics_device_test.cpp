/*
 * Drives CGraphicsDevice against a recording Direct3D back end, whose settings decide which calls
 * fail and which display modes exist, and checks the outcome through recorded calls, message boxes
 * and the device's public fields. The tests cover creation with its fallbacks, windowed and
 * full-screen parameters, and the reset cycle. In that cycle Reset tells the registered restore
 * objects to let go, resets the device, then tells them to rebuild. The restore list keeps plain
 * pointers to objects local to a test, so tests take them off again before they end.
 */
#include "render/graphics_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/recording.h"
#include "platform/system.h"
#include "recording_fixture.h"

using namespace platform;

namespace {

// Records its callbacks into a shared log.
struct LoggingRestore : IRestore {
  LoggingRestore(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void OnLostDevice() override { log->push_back("lost " + name); }
  void OnResetDevice() override { log->push_back("reset " + name); }
  // Not owned. Several objects write to the same vector, so its contents show the order of calls
  // across them, not just per object.
  std::vector<std::string>* log;
  std::string name;
};

using GraphicsDeviceTest = rendertest::RecordingDeviceTest;

// Each case makes one stage fail. The createDevice setting is the number of attempts that fail: 3
// exhausts every fallback and gives the error box, while 2 lets the third attempt succeed.
TEST_F(GraphicsDeviceTest, CreationFailuresShowTheirBoxesAndDevicesFallBack) {
  graphics.Release();
  struct Case {
    int direct3D, displayMode, device;
    const char* text;
  } cases[] = {
      {1, 0, 0, "D3Dオブジェクトの作成に失敗"},
      {0, 1, 0, "ディスプレイモードの取得に失敗"},
      {0, 0, 3, "D3Dデバイスの作成に失敗"},
  };
  for (const Case& c : cases) {
    RecordingDirect3DSettings().createDirect3D = c.direct3D;
    RecordingDirect3DSettings().getDisplayMode = c.displayMode;
    RecordingDirect3DSettings().createDevice = c.device;
    // Made anew on each pass, so the count of one below covers this case alone.
    ScopedMessageBoxRecorder boxes;
    CGraphicsDevice g;
    EXPECT_FALSE(g.Create(window, 800, 600)) << c.text;
    EXPECT_TRUE(boxes.Contains("DirectX-Error", c.text)) << c.text;
    EXPECT_EQ(boxes.Count(), 1u);
    g.Release();
  }
  // The settings outlive the loop, so the failures left by the last case are cleared before the
  // fallback check.
  RecordingDirect3DSettings() = RecordingDirect3DFailures{};
  RecordingDirect3DSettings().createDevice = 2;
  // Drops the attempts recorded so far; otherwise the count of 3 below would include those of the
  // failing cases.
  ClearRecordedCreateDeviceCalls();
  CGraphicsDevice g;
  ASSERT_TRUE(g.Create(window, 800, 600));
  auto calls = RecordedCreateDeviceCalls();
  ASSERT_EQ(calls.size(), 3u);
  // The order is the contract: the hardware device with its first flags, the same device type with
  // the second flags, and last the reference device, which keeps the second flags.
  EXPECT_EQ(calls[0], std::make_pair(D3DDEVTYPE_HAL, DWORD(0x44)));
  EXPECT_EQ(calls[1], std::make_pair(D3DDEVTYPE_HAL, DWORD(0x24)));
  EXPECT_EQ(calls[2], std::make_pair(D3DDEVTYPE_REF, DWORD(0x24)));
  EXPECT_NE(g.swapChain, nullptr);
  g.Release();
}

TEST_F(GraphicsDeviceTest, PresentParametersAndClientSize) {
  const D3DPRESENT_PARAMETERS& p = graphics.presentParameters;
  EXPECT_EQ(p.BackBufferWidth, 800u);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
  EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D24S8);
  EXPECT_EQ(p.Flags, DWORD(D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL));
  EXPECT_EQ(p.PresentationInterval, UINT(D3DPRESENT_INTERVAL_ONE));
  EXPECT_TRUE(graphics.IsWindowed());
  EXPECT_EQ(graphics.pictureHeight, 600);

  graphics.Release();
  RECT client{};
  ASSERT_TRUE(GetClientRect(window, &client));
  CGraphicsDevice g;
  ASSERT_TRUE(g.Create(window, 0, 480));  // one side below 1: both from the client area
  EXPECT_EQ(g.requestedWidth, client.right - client.left);
  EXPECT_EQ(g.requestedHeight, client.bottom - client.top);
  g.Release();
}

TEST_F(GraphicsDeviceTest, FullScreenModeChoice) {
  // A 1280×1024 desktop: an 800-wide picture of its aspect needs 640 rows.
  struct Case {
    const char* what;
    std::vector<D3DDISPLAYMODE> modes;
    // Height chosen for the back buffer, which can exceed the picture's. In the second case 768
    // and 720 are both tall enough for 640 rows and the smaller wins although listed later; the
    // 1024×640 mode is passed over because its width differs. With no 800-wide mode the height
    // stays 640.
    UINT backBufferHeight;
    D3DSWAPEFFECT swap;
  } cases[] = {
      {"exact mode", {{800, 600, 60, D3DFMT_X8R8G8B8}, {800, 640, 60, D3DFMT_X8R8G8B8}}, 640, D3DSWAPEFFECT_DISCARD},
      {"only taller modes",
       {{800, 768, 60, D3DFMT_X8R8G8B8}, {800, 720, 60, D3DFMT_X8R8G8B8}, {1024, 640, 60, D3DFMT_X8R8G8B8}},
       720,
       D3DSWAPEFFECT_COPY},
      {"no mode of that width", {{1024, 768, 60, D3DFMT_X8R8G8B8}}, 640, D3DSWAPEFFECT_COPY},
  };
  for (const Case& c : cases) {
    // From the second pass on, the device is already released here, so Release has to accept
    // repeated calls.
    graphics.Release();
    RecordingDirect3DSettings().displayMode = {1280, 1024, 60, D3DFMT_X8R8G8B8};
    RecordingDirect3DSettings().modes = c.modes;
    CGraphicsDevice g;
    ASSERT_TRUE(g.Create(window, 800, 600));
    g.ToggleFullscreen();
    EXPECT_FALSE(g.IsWindowed()) << c.what;
    EXPECT_EQ(g.presentParameters.BackBufferWidth, 800u) << c.what;
    EXPECT_EQ(g.presentParameters.BackBufferHeight, c.backBufferHeight) << c.what;
    EXPECT_EQ(g.presentParameters.BackBufferFormat, D3DFMT_X8R8G8B8) << c.what;
    EXPECT_EQ(g.presentParameters.SwapEffect, c.swap) << c.what;
    EXPECT_EQ(g.pictureWidth, 800) << c.what;
    // The picture keeps the desktop's aspect even when the back buffer is taller: with 720 rows,
    // 80 lie outside the picture.
    EXPECT_EQ(g.pictureHeight, 640) << c.what;
    // Going back must bring up the requested 600 rows, not the 640 worked out for full screen.
    g.ToggleFullscreen();
    EXPECT_TRUE(g.IsWindowed());
    EXPECT_EQ(g.presentParameters.BackBufferHeight, 600u);
    EXPECT_EQ(g.presentParameters.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(g.pictureHeight, 600);
    g.Release();
  }
}

TEST_F(GraphicsDeviceTest, ResetReleasesAndRecreatesEveryRestoreObjectInOrder) {
  std::vector<std::string> log;
  LoggingRestore a(&log, "a"), b(&log, "b");
  graphics.AddRestore(&a);
  graphics.AddRestore(&b);
  graphics.AddRestore(&a);  // no duplicate
  EXPECT_EQ(graphics.GetRestoreCount(), 2u);
  ASSERT_TRUE(graphics.Reset());
  // Every object lets go before the device is reset and before any is rebuilt, and both passes run
  // in order of registration.
  EXPECT_EQ(log, (std::vector<std::string>{"lost a", "lost b", "reset a", "reset b"}));
  EXPECT_NE(graphics.swapChain, nullptr);

  // A lost device refuses at once and touches nothing.
  log.clear();
  // Forgets the successful reset above, so that the check for no "Reset" call sees only the
  // refused one.
  control->ClearCalls();
  graphics.device->SimulateDeviceLost();
  EXPECT_EQ(graphics.TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_FALSE(graphics.Reset());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(control->CallsNamed("Reset").empty());
  graphics.device->SimulateDeviceRestorable();
  EXPECT_EQ(graphics.TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_TRUE(graphics.Reset());
  // Two objects with two callbacks each; the log was emptied before the refused attempt, which
  // added nothing.
  EXPECT_EQ(log.size(), 4u);

  graphics.RemoveRestore(&b);
  graphics.RemoveRestore(&b);  // absent: nothing
  EXPECT_EQ(graphics.GetRestoreCount(), 1u);
  graphics.RemoveRestore(&a);
}

// Holds a default-pool texture that it does not give up, so the device cannot reset.
struct StubbornRestore : IRestore {
  void OnLostDevice() override { ++lost; }
  void OnResetDevice() override { ++reset; }
  int lost = 0, reset = 0;
};

TEST_F(GraphicsDeviceTest, FailedResetLeavesObjectsReleasedAndToggleUndone) {
  IDirect3DTexture9* held = nullptr;
  // This reference, kept by the test body, is what blocks the reset, since Direct3D 9 refuses one
  // while default-pool resources are alive. The restore object merely counts its callbacks.
  ASSERT_EQ(graphics.device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &held,
                                           nullptr),
            D3D_OK);
  StubbornRestore stubborn;
  graphics.AddRestore(&stubborn);
  // The failure comes after the lost pass, so objects stay released and the swap chain stays null
  // until a later reset succeeds.
  EXPECT_FALSE(graphics.Reset());
  EXPECT_EQ(stubborn.lost, 1);
  EXPECT_EQ(stubborn.reset, 0);
  EXPECT_EQ(graphics.swapChain, nullptr);

  graphics.TestCooperativeLevel();
  // The texture is still held, so the switch fails too and the windowed parameters must be put
  // back.
  graphics.ToggleFullscreen();
  EXPECT_TRUE(graphics.IsWindowed());
  EXPECT_EQ(graphics.presentParameters.BackBufferHeight, 600u);

  held->Release();
  EXPECT_TRUE(graphics.Reset());
  // One rebuild in total, from the attempt that succeeded.
  EXPECT_EQ(stubborn.reset, 1);
  EXPECT_NE(graphics.swapChain, nullptr);
  graphics.RemoveRestore(&stubborn);
}

// Owners that are not IRestore objects get adapters calling their member functions.
struct PlainOwner {
  void Drop() { log->push_back("drop"); }
  void Remake() { log->push_back("remake"); }
  std::vector<std::string>* log;
};

TEST_F(GraphicsDeviceTest, AdaptersForPlainOwnersAndListChangesDuringTheWalk) {
  std::vector<std::string> log;
  PlainOwner owner{&log};
  // Unlike AddRestore with the same object, registering one owner twice gives two entries.
  RegisterRestore(&owner, &PlainOwner::Drop, &PlainOwner::Remake, graphics);
  RegisterRestore(&owner, &PlainOwner::Drop, nullptr, graphics);  // a second adapter, no re-create
  EXPECT_EQ(graphics.GetRestoreCount(), 2u);
  ASSERT_TRUE(graphics.Reset());
  EXPECT_EQ(log, (std::vector<std::string>{"drop", "drop", "remake"}));
  UnregisterRestore(&owner, graphics);  // only the first adapter goes
  log.clear();
  ASSERT_TRUE(graphics.Reset());
  // A single "drop" without "remake" shows that the adapter left is the second, which has no
  // re-create function.
  EXPECT_EQ(log, (std::vector<std::string>{"drop"}));
  UnregisterRestore(&owner, graphics);
  EXPECT_EQ(graphics.GetRestoreCount(), 0u);

  // A callback removes a later entry and appends a new one: the removed one is skipped, the
  // new one is called in the same walk.
  std::vector<std::string> walk;
  LoggingRestore later(&walk, "later"), added(&walk, "added");
  struct Changer : IRestore {
    CGraphicsDevice* g;
    IRestore *remove, *add;
    std::vector<std::string>* log;
    void OnLostDevice() override {
      log->push_back("lost changer");
      g->RemoveRestore(remove);
      g->AddRestore(add);
    }
    void OnResetDevice() override { log->push_back("reset changer"); }
  } changer;
  changer.g = &graphics;
  changer.remove = &later;
  changer.add = &added;
  changer.log = &walk;
  graphics.AddRestore(&changer);
  graphics.AddRestore(&later);
  ASSERT_TRUE(graphics.Reset());
  // The reset pass walks the list as the lost pass left it, so "added" is rebuilt and "later" is
  // never called.
  EXPECT_EQ(walk, (std::vector<std::string>{"lost changer", "lost added", "reset changer", "reset added"}));
  graphics.RemoveRestore(&changer);
  graphics.RemoveRestore(&added);

  // An adapter that unregisters its own owner while it runs.
  struct SelfRemover {
    CGraphicsDevice* g;
    int calls = 0;
    // Removes the entry whose callback is still running, so the walk must survive losing its
    // current element.
    void Drop() {
      ++calls;
      UnregisterRestore(this, *g);
    }
  } self{&graphics};
  RegisterRestore(&self, &SelfRemover::Drop, nullptr, graphics);
  ASSERT_TRUE(graphics.Reset());
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(graphics.GetRestoreCount(), 0u);
}

}  // namespace
