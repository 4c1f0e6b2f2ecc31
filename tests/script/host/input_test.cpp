// Script input objects and input natives on the scripted device feed: key frame counters,
// the global Input object, InputSingle and InputMulti, device mappings and released inputs.
#include <cmath>

#include <SDL.h>

#include "core/config_data.h"
#include "host_fixture.h"
#include "platform/window/window.h"
#include "script/boot_scene.h"

namespace {

using hosttest::HostTest;
namespace di = platform::dinput;

class InputTest : public HostTest {
 protected:
  // One frame as the boot scene runs it: devices, key counters, the global Input object.
  void GameFrame(const di::FeedFrame& f) {
    Frame(f);
    GetGlobalInput()->Update();
  }
  static di::FeedFrame Keys(std::initializer_list<int> down) {
    di::FeedFrame f;
    for (int k : down) f.keys[k] = 0x80;
    return f;
  }
  // Restarts with joysticks attached; the global Input object is made for them.
  void WithJoysticks(int count) {
    ReleaseInput();
    StartDevices(count);
    CreateInput();
  }
  static di::FeedFrame Stick(int32_t x, int32_t y) {
    di::FeedFrame f;
    DIJOYSTATE s = hosttest::CentredJoystick();
    s.lX = x;
    s.lY = y;
    f.joysticks.push_back(s);
    return f;
  }
};

// The cursor the 3D camera reads is on the 800 x 600 picture: in a window of that size it is
// the client position; in full screen the picture is scaled to fit and centred, so window
// positions are mapped into it and mouse motion scaled with it.
TEST(CursorOnPicture, ClientPointsMapIntoTheLetterboxedPicture) {
  struct Case {
    int32_t x, y, w, h;
    int32_t px, py;
    float scale;
  };
  for (const Case& c : {Case{400, 300, 800, 600, 400, 300, 1}, Case{0, 0, 800, 600, 0, 0, 1},
                        // 1920 x 1080: a 1440 x 1080 picture from x 240.
                        Case{240, 0, 1920, 1080, 0, 0, 800 / 1440.0f}, Case{960, 540, 1920, 1080, 400, 300, 800 / 1440.0f},
                        Case{1680, 1080, 1920, 1080, 800, 600, 800 / 1440.0f},
                        Case{100, 540, 1920, 1080, -77, 300, 800 / 1440.0f},
                        // 1600 x 1600: a 1600 x 1200 picture from y 200.
                        Case{800, 1000, 1600, 1600, 400, 400, 0.5f}, Case{3, 4, 0, 0, 3, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " in " << c.w << "x" << c.h);
    const PictureCursor p = ClientToPicture(c.x, c.y, c.w, c.h);
    EXPECT_EQ(p.x, c.px);
    EXPECT_EQ(p.y, c.py);
    EXPECT_FLOAT_EQ(p.scale, c.scale);
  }
}

TEST_F(InputTest, PushedKeysRepeatOnlyForWatchedKeys) {
  Exec("pushed <- []; qPushed <- 0; qDown <- 0;");
  for (int frame = 1; frame <= 40; ++frame) {
    GameFrame(Keys({28, 16}));  // Enter (watched) and Q (not watched)
    Exec("if (IsPushKey(28)) pushed.append(" + std::to_string(frame) +
         ");\nif (IsPushKey(16)) qPushed++;\nif (IsKeyDown(16)) qDown++;");
  }
  Exec("n <- pushed.len(); p0 <- pushed[0]; p1 <- pushed[1];");
  EXPECT_EQ(Int("n"), 2);
  EXPECT_EQ(Int("p0"), 1);
  EXPECT_EQ(Int("p1"), 33);
  EXPECT_EQ(Int("qPushed"), 0);
  EXPECT_EQ(Int("qDown"), 40);
}

TEST_F(InputTest, KeyboardStateIsTheLowestKeyDown) {
  GameFrame(Keys({57, 30}));
  Exec("both <- GetKeyboardState(); axis <- GetJoyAxisState(); button <- GetJoyButtonState();");
  GameFrame(Keys({}));
  Exec("none <- GetKeyboardState();");
  EXPECT_EQ(Int("both"), 30);
  EXPECT_EQ(Int("none"), -1);
  EXPECT_EQ(Int("axis"), -1);
  EXPECT_EQ(Int("button"), -1);
}

TEST_F(InputTest, TheGlobalInputFollowsTheKeyboardUnderTwoNames) {
  for (int i = 0; i < 3; ++i) GameFrame(Keys({205, 44}));  // Right and Z
  Exec(
      "x <- input.x; b0 <- inputGlobal.b0; same <- input.b0 == inputGlobal.b0; last <- input.lastDevice;\n"
      "input.s3 = 9; aliases <- input.kw == input.b11 && input.space == input.b11;");
  EXPECT_GT(Int("x"), 0);
  EXPECT_EQ(Int("b0"), 3);
  EXPECT_TRUE(Bool("same"));
  EXPECT_TRUE(Bool("aliases"));
  GameFrame(Keys({}));
  Exec("released <- input.b0r; held <- input.b0; s3 <- input.s3; last <- input.lastDevice;");
  EXPECT_EQ(Int("held"), 0);
  EXPECT_NE(Int("released"), 0);
  EXPECT_EQ(Int("s3"), 0);  // scratch values are cleared every frame
  EXPECT_EQ(Int("last"), -1);
}

TEST_F(InputTest, AnalogDeadZoneAndDirectionUnits) {
  WithJoysticks(1);
  Exec("single <- InputSingle();\nsingle.SetDeviceAssignDefault(0);");
  Frame(Stick(500, 100));
  GetGlobalInput()->Update();
  Exec("single.Update();\nax <- input.ax; ay <- input.ay; deg <- input.direction; rad <- single.direction; say <- single.ay;");
  EXPECT_FLOAT_EQ(Float("ax"), 0.5f);
  EXPECT_FLOAT_EQ(Float("ay"), 0.0f);  // below the dead zone
  EXPECT_NEAR(Float("deg"), std::atan2(0.1f, 0.5f) * 180.0f * 0.31830987f, 1e-3);
  EXPECT_NEAR(Float("rad"), std::atan2(0.1f, 0.5f), 1e-4);
  EXPECT_NEAR(Float("say"), 0.1f, 1e-4);
  Frame(Stick(250, 150));  // power about 0.29: no analog value, the direction stays
  GetGlobalInput()->Update();
  Exec("ax <- input.ax; power <- input.power; kept <- input.direction;");
  EXPECT_FLOAT_EQ(Float("ax"), 0.0f);
  EXPECT_NEAR(Float("power"), 0.2915f, 1e-3);
  EXPECT_FLOAT_EQ(Float("kept"), Float("deg"));
}

TEST_F(InputTest, DeviceMappingsAndTheirAssignment) {
  WithJoysticks(2);
  Exec(
      "local m = DeviceMapping();\n"
      "fresh <- m.up == -1 && m.b9 == -1 && m.rotate == -1;\n"
      "m.k1 = 44; alias <- m.b0; m.axis_analog = 7; three <- m.axis_digital;\n"
      "local c = clone m; c.b0 = 1; copyKept <- m.b0;\n"
      "m.device = 3; input.SetDeviceAssign(m);\n"
      "local s = InputSingle(); local j = DeviceMapping(); j.device = 5; s.SetDeviceAssign(j);");
  EXPECT_TRUE(Bool("fresh"));
  EXPECT_EQ(Int("alias"), 44);
  EXPECT_EQ(Int("three"), 7);
  EXPECT_EQ(Int("copyKept"), 44);
  Input* input = GetGlobalInput();
  ASSERT_EQ(input->joysticks.size(), 2u);
  EXPECT_EQ(input->joysticks[0].map.device, 0);
  EXPECT_EQ(input->joysticks[1].map.device, 1);
  EXPECT_EQ(input->joysticks[1].map.buttons[0], 44);
  EXPECT_EQ(input->keyboard.map.device, -1);  // a joystick map leaves the keyboard alone
}

TEST_F(InputTest, InputMultiMergesItsAppendedInputs) {
  Exec(
      "a <- InputSingle(); b <- InputSingle(); b.SetDeviceAssignDefault(-2);\n"
      "multi <- InputMulti(); multi.Append(a); multi.Append(b); multi.Append({}); multi.Append(5);\n"
      "outer <- InputMulti(); outer.Append(multi); multi.Append(outer); multi.Append(multi);");
  for (int i = 0; i < 4; ++i) {
    Frame(Keys({45}));  // X: button 1 of the keyboard mapping
    Exec("outer.Update();");
  }
  Exec("held <- multi.b1; outerHeld <- outer.b1; aHeld <- a.b1; last <- multi.GetLastDevice;");
  EXPECT_EQ(Int("held"), 4);
  EXPECT_EQ(Int("outerHeld"), 4);  // the cycle was refused: one update per frame each
  EXPECT_EQ(Int("aHeld"), 4);
  EXPECT_EQ(Int("last"), -1);
  Exec("multi.Clear();\nafterClear <- multi.b1; aAfter <- a.b1;");
  EXPECT_EQ(Int("afterClear"), 0);
  EXPECT_EQ(Int("aAfter"), 0);
}

TEST_F(InputTest, CollectedInputsReleaseWhatTheyHold) {
  Exec(
      "local a = InputSingle();\nlocal m = InputMulti();\nm.Append(a);\nlocal c = clone m;\n"
      "m = null; a = null;\nc.Update();\nc = null;\ncollectgarbage();\n"
      "local outer = InputMulti();\nlocal inner = InputMulti();\nouter.Append(inner);\ninner = null;\nouter = null;");
  Exec("after <- 1;");
  EXPECT_EQ(Int("after"), 1);
}

TEST_F(InputTest, ReleasedEngineInputsAreNotReachedAgain) {
  Exec(
      "engineOwned <- CreateSingleInput();\n"
      "multi <- InputMulti(); multi.Append(engineOwned);\n"
      "ReleaseSingleInput(engineOwned); ReleaseSingleInput(InputSingle()); ReleaseSingleInput(null);");
  Frame(Keys({44}));
  Exec("multi.Update();\nheld <- multi.b0;");
  EXPECT_EQ(Int("held"), 0);
  boxes_.Clear();
  // The released instance has no engine object any more: its members show the call stack.
  ASSERT_TRUE(Run("engineOwned.Update();\nafter <- 1;"));
  EXPECT_EQ(boxes_.Count(), 1u);
  EXPECT_TRUE(boxes_.Contains("CallStack", "================\n"));
  // Inputs still listed at the end go with the host.
  Exec("kept <- CreateSingleInput();");
}

TEST_F(InputTest, SettingsNativesChangeTheRecordInMemory) {
  Exec("SetMouseSpeed(7);\nSetReverseCameraH(true);\nSetReverseCameraV(0);");
  EXPECT_EQ(g_configData.cameraSpeed, 7);
  EXPECT_EQ(g_configData.reverseCameraH, 1);
  EXPECT_EQ(g_configData.reverseCameraV, 0);
}

// Mouse mode through the window stand-in: an 800x600 main window whose cursor moves by SDL
// events, as the window thread sees them.
class MouseModeTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    static bool registered = [] {
      platform::WNDCLASSEX wc;
      wc.lpfnWndProc = [](platform::HWND w, uint32_t m, platform::WPARAM wp, platform::LPARAM lp) -> platform::LRESULT {
        if (ScriptHostWindowHook(w, m, wp, lp)) return 0;
        return platform::DefWindowProc(w, m, wp, lp);
      };
      wc.lpszClassName = "KnMouseModeTest";
      return platform::RegisterClassEx(wc);
    }();
    ASSERT_TRUE(registered);
    window = platform::CreateWindowEx(0, "KnMouseModeTest", "mouse", 0, 0, 0, 800, 600, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    InitExeDirectory(window, nullptr);
    platform::ShowWindow(window, platform::kSwShow);
    Focus(true);
    ASSERT_EQ(platform::GetForegroundWindow(), window);
  }
  void TearDown() override {
    InitExeDirectory(nullptr, nullptr);
    platform::ShutdownWindowing();
    InputTest::TearDown();
  }
  void Pump() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, platform::kPmRemove)) platform::DispatchMessage(&msg);
  }
  void Push(SDL_Event e) {
    SDL_PushEvent(&e);
    Pump();
  }
  void Focus(bool gained) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(platform::GetSdlWindow(window));
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    Push(e);
  }
  void MoveCursor(int x, int y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(platform::GetSdlWindow(window));
    e.motion.x = x;
    e.motion.y = y;
    Push(e);
  }
  // One frame with Z held and the mouse moved by (3, -2), then the clip the window applied.
  void HeldFrame() {
    di::FeedFrame f = Keys({44});
    f.mouse.lX = 3;
    f.mouse.lY = -2;
    GameFrame(f);
    Pump();
  }
  const SDL_Rect* AppliedClip() { return SDL_GetWindowMouseRect(platform::GetSdlWindow(window)); }

  platform::HWND window = nullptr;
};

TEST_F(MouseModeTest, InsideTheAreaReadsAndClipsOutsideClearsAndReleases) {
  Exec("input.EnableMouse(true);");
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {{400, 300, true}, {0, 0, true}, {799, 599, true}, {800, 300, false},
               {300, 600, false}, {-1, 10, false}, {16, 584, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    MoveCursor(c.x, c.y);
    HeldFrame();
    Input* input = GetGlobalInput();
    EXPECT_EQ(input->cursorX, c.x);
    EXPECT_EQ(input->cursorY, c.y);
    Exec("b0 <- input.b0; dx <- input.dx; dy <- input.dy;");
    EXPECT_EQ(Int("b0") > 0, c.inside);
    EXPECT_EQ(Int("dx"), c.inside ? 3 : 0);
    EXPECT_EQ(Int("dy"), c.inside ? -2 : 0);
    const SDL_Rect* clip = AppliedClip();
    if (c.inside) {
      ASSERT_NE(clip, nullptr);
      EXPECT_EQ(clip->x, 16);
      EXPECT_EQ(clip->y, 16);
      EXPECT_EQ(clip->w, 768);
      EXPECT_EQ(clip->h, 568);
    } else {
      EXPECT_EQ(clip, nullptr);
    }
  }
}

// In full screen the picture is a centred 1440 x 1080 in 1920 x 1080: the cursor is read on
// the picture, the black bars are outside it, and the clip is the picture's inner rectangle.
TEST_F(MouseModeTest, InFullScreenTheCursorIsReadOnTheScaledPicture) {
  ASSERT_TRUE(platform::SetWindowPos(window, nullptr, 0, 0, 1920, 1080, platform::kSwpNoMove));
  Pump();
  Exec("input.EnableMouse(true);");
  struct Case {
    int x, y, px, py;
    bool inside;
  } cases[] = {{960, 540, 400, 300, true}, {240, 0, 0, 0, true}, {1679, 1079, 799, 599, true},
               {100, 540, -77, 300, false}, {1700, 540, 811, 300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    MoveCursor(c.x, c.y);
    HeldFrame();
    Input* input = GetGlobalInput();
    EXPECT_EQ(input->cursorX, c.px);
    EXPECT_EQ(input->cursorY, c.py);
    Exec("b0 <- input.b0;");
    EXPECT_EQ(Int("b0") > 0, c.inside);
    const SDL_Rect* clip = AppliedClip();
    if (!c.inside) {
      EXPECT_EQ(clip, nullptr);
      continue;
    }
    ASSERT_NE(clip, nullptr);
    // 16 and 784 picture pixels across are 28 and 1411 window pixels from the picture's left.
    EXPECT_EQ(clip->x, 240 + 28);
    EXPECT_EQ(clip->y, 28);
    EXPECT_EQ(clip->w, 1411 - 28);
    EXPECT_EQ(clip->h, 1051 - 28);
  }
}

TEST_F(MouseModeTest, AnotherWindowInFrontOrMouseOffReleasesTheClip) {
  Exec("input.EnableMouse(true);");
  MoveCursor(200, 200);
  HeldFrame();
  ASSERT_NE(AppliedClip(), nullptr);
  Focus(false);
  HeldFrame();
  EXPECT_EQ(AppliedClip(), nullptr);
  Exec("b0 <- input.b0;");
  EXPECT_EQ(Int("b0"), 0);
  Focus(true);
  HeldFrame();
  ASSERT_NE(AppliedClip(), nullptr);
  Exec("input.EnableMouse(false);");
  Pump();
  EXPECT_EQ(AppliedClip(), nullptr);
  // Mouse off: no cursor position and no mouse movement, the keys count again.
  HeldFrame();
  EXPECT_EQ(GetGlobalInput()->cursorX, 0);
  Exec("b0 <- input.b0; dx <- input.dx;");
  EXPECT_GT(Int("b0"), 0);
  EXPECT_EQ(Int("dx"), 0);
}

}  // namespace
