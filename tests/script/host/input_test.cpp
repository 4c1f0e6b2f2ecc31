// Script input objects and input natives on the scripted device feed: key frame counters,
// the global Input object, InputSingle and InputMulti, device mappings and released inputs.
#include <cmath>

#include "core/config_data.h"
#include "host_fixture.h"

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

}  // namespace
