/*
 * Drives the polled input layer with scripted frames and checks what maps, managers and clusters
 * make of them. A frame passes through ApplyFeedFrame and PollInputDevices into shared device
 * state; CInputManager::Update then turns that state into signed hold and release counts through
 * its map, and a cluster merges the results of its members. The order therefore matters: poll,
 * members, cluster. The joystick code tests skip this path and pass a DIJOYSTATE straight to the
 * lookup functions.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "input/input_devices.h"
#include "input/input_manager.h"
#include "platform/system.h"

namespace di = platform::dinput;

namespace {

constexpr uint32_t kCentred = 0xFFFFFFFFu;

// A zeroed state is not a stick at rest: a hat angle of 0 means up, so every hat has to be set to
// centred.
DIJOYSTATE Joy() {
  DIJOYSTATE s{};
  for (auto& p : s.rgdwPOV) p = kCentred;
  return s;
}

// Runs the device set on a scripted feed: each Frame() installs one frame and polls.
class InputFixture : public ::testing::Test {
 protected:
  // The first frame goes in before the Init calls, so that InitJoysticks finds the wanted number
  // of sticks. A failed ASSERT here leaves this helper but not the test that called it.
  void Start(int joysticks) {
    di::ResetDevices();
    di::FeedFrame frame;
    frame.joysticks.assign(joysticks, Joy());
    di::ApplyFeedFrame(frame);
    ASSERT_TRUE(InitDirectInput(nullptr, nullptr));
    ASSERT_TRUE(InitKeyboard());
    ASSERT_TRUE(InitJoysticks());
    ASSERT_TRUE(InitMouse());
  }
  // The device state is global, so it is released and reset to keep one test's keys and sticks out
  // of the next.
  void TearDown() override {
    ReleaseDirectInput();
    di::ResetDevices();
  }
  void Frame(const di::FeedFrame& f) {
    di::ApplyFeedFrame(f);
    PollInputDevices();
  }
  // Keeps its contents from one Frame() to the next, so a key stays down until the test clears it.
  di::FeedFrame frame_;
};

TEST(JoystickCodes, AxisTable) {
  struct Case {
    uint32_t pov;
    float horizontal, vertical;
  } cases[] = {
      {kCentred, 0, 0}, {0xFFFF, 0, 0} /* low word 0xFFFF is centred */, {0, 0, -1}, {4500, 1, -1},
      {9000, 1, 0},     {13500, 1, 1},  {18000, 0, 1},  {22500, -1, 1}, {27000, -1, 0}, {31500, -1, -1},
  };
  // Codes 6 and 7 read the first hat as two axes. Angles are hundredths of a degree clockwise from
  // up, so 4500 is up and right: horizontal 1, vertical -1.
  for (const auto& c : cases) {
    DIJOYSTATE s = Joy();
    s.rgdwPOV[0] = c.pov;
    EXPECT_EQ(GetJoystickAxis(s, 6), c.horizontal) << c.pov;
    EXPECT_EQ(GetJoystickAxis(s, 7), c.vertical) << c.pov;
  }
  DIJOYSTATE s = Joy();
  // Axis values are divided by 1000, so -500 reads as -0.5.
  s.lX = 1000;
  s.lY = -500;
  s.lRz = 250;
  EXPECT_FLOAT_EQ(GetJoystickAxis(s, 0), 1.0f);
  EXPECT_FLOAT_EQ(GetJoystickAxis(s, 1), -0.5f);
  EXPECT_FLOAT_EQ(GetJoystickAxis(s, 5), 0.25f);
}

TEST(JoystickCodes, ButtonTable) {
  DIJOYSTATE s = Joy();
  s.rgbButtons[0] = 0x80;
  s.rgbButtons[31] = 0x80;
  EXPECT_TRUE(GetJoystickButton(s, 0));
  EXPECT_TRUE(GetJoystickButton(s, 768)) << "second code range for the same button";
  // The second range starts at 768, so 799 is button 799 - 768 = 31, which is down. 800 is one
  // past that range, as 32 is past the first.
  EXPECT_TRUE(GetJoystickButton(s, 799));
  EXPECT_FALSE(GetJoystickButton(s, 1));
  EXPECT_FALSE(GetJoystickButton(s, 800));
  EXPECT_FALSE(GetJoystickButton(s, 32));

  struct Case {
    int32_t DIJOYSTATE::*axis;
    int32_t value;
    int32_t code;
    bool on;
  } axes[] = {
      {&DIJOYSTATE::lX, 500, 512, false}, {&DIJOYSTATE::lX, 501, 512, true},  {&DIJOYSTATE::lX, -501, 515, true},
      {&DIJOYSTATE::lX, -500, 515, false}, {&DIJOYSTATE::lY, 600, 513, true}, {&DIJOYSTATE::lY, -600, 516, true},
      {&DIJOYSTATE::lZ, 600, 514, true},   {&DIJOYSTATE::lZ, -600, 517, true}, {&DIJOYSTATE::lRx, 600, 518, true},
      {&DIJOYSTATE::lRy, 600, 519, true},  {&DIJOYSTATE::lRz, 600, 520, true}, {&DIJOYSTATE::lRx, -600, 521, true},
      {&DIJOYSTATE::lRy, -600, 522, true}, {&DIJOYSTATE::lRz, -600, 523, true},
  };
  // Codes 512 to 514 are positive X, Y, Z and 515 to 517 negative; 518 to 523 repeat this for the
  // rotation axes. The threshold is strict: 500 is still off and 501 is on.
  for (const auto& c : axes) {
    DIJOYSTATE t = Joy();
    t.*c.axis = c.value;
    EXPECT_EQ(GetJoystickButton(t, c.code), c.on) << c.code << " at " << c.value;
  }

  struct Pov {
    uint32_t angle;
    bool up, right, down, left;
  } povs[] = {{kCentred, 0, 0, 0, 0}, {0, 1, 0, 0, 0},     {4500, 1, 1, 0, 0},  {9000, 0, 1, 0, 0},
              {18000, 0, 0, 1, 0},    {27000, 0, 0, 0, 1}, {31500, 1, 0, 0, 1}, {22500, 0, 0, 1, 1}};
  // Codes 524 to 527 are the hat's up, right, down and left. A diagonal turns on two of them:
  // 31500 gives up and left.
  for (const auto& p : povs) {
    DIJOYSTATE t = Joy();
    t.rgdwPOV[0] = p.angle;
    EXPECT_EQ(GetJoystickButton(t, 524), p.up) << p.angle;
    EXPECT_EQ(GetJoystickButton(t, 525), p.right) << p.angle;
    EXPECT_EQ(GetJoystickButton(t, 526), p.down) << p.angle;
    EXPECT_EQ(GetJoystickButton(t, 527), p.left) << p.angle;
  }
  EXPECT_FALSE(GetJoystickButton(s, 528));
  EXPECT_FALSE(GetJoystickButton(s, -1));
}

// Device -1 selects the keyboard, and the direction and button codes are then DirectInput key
// codes. A button of -1 is unassigned.
DEVICEMAP KeyboardMap() {
  DEVICEMAP m;
  m.device = -1;
  m.up = 0xC8;
  m.down = 0xD0;
  m.left = 0xCB;
  m.right = 0xCD;
  for (int i = 0; i < 12; ++i) m.buttons[i] = -1;
  m.buttons[0] = 0x2C;  // Z
  return m;
}

// The directions use the stick's axis-as-button codes, so up is 516, negative Y. The analog codes
// start at 256 for lX; 259 reads lRx, which the cluster test sees as -300 giving a rotation of
// -0.3.
DEVICEMAP JoystickMap(int device) {
  DEVICEMAP m;
  m.device = device;
  m.up = 516;
  m.down = 513;
  m.left = 515;
  m.right = 512;
  m.analog_x = 256;
  m.analog_y = 257;
  m.rotate_x = 259;
  m.rotate_y = 999;  // outside the axis codes: reads 0
  for (int i = 0; i < 12; ++i) m.buttons[i] = i;
  return m;
}

TEST_F(InputFixture, KeyboardHoldAndRelease) {
  Start(0);
  CInputManager keyboard;
  keyboard.map = KeyboardMap();
  int32_t seen[] = {0, 0, 0, 0, 0, 0};
  int32_t released[6];
  float analog[6];
  // Left is down in frames 0 to 2, right in frame 3, nothing afterwards. holdX runs -1, -2, -3, 1,
  // 0, 0, and releaseX is 1 in frame 4 alone, the length of the hold that had just ended.
  for (int f = 0; f < 6; ++f) {
    std::memset(frame_.keys, 0, 256);
    if (f < 3) frame_.keys[0xCB] = 0x80;  // left for three frames
    if (f == 3) frame_.keys[0xCD] = 0x80;  // then right once
    Frame(frame_);
    keyboard.Update();
    seen[f] = keyboard.holdX;
    released[f] = keyboard.releaseX;
    analog[f] = keyboard.analog[0];
  }
  EXPECT_EQ(seen[0], -1);
  EXPECT_EQ(seen[2], -3);
  EXPECT_EQ(seen[3], 1) << "reversing gives +1 without a release value";
  EXPECT_EQ(released[3], 0);
  EXPECT_EQ(seen[4], 0);
  EXPECT_EQ(released[4], 1);
  EXPECT_EQ(released[5], 0);
  EXPECT_EQ(analog[0], -1.0f);
  EXPECT_EQ(analog[3], 1.0f);
  EXPECT_EQ(analog[4], 0.0f);

  // Both directions down: the negative one wins.
  std::memset(frame_.keys, 0, 256);
  frame_.keys[0xCB] = frame_.keys[0xCD] = 0x80;
  Frame(frame_);
  keyboard.Update();
  EXPECT_EQ(keyboard.holdX, -1);

  // An unassigned direction freezes its axis.
  keyboard.map.left = -1;
  std::memset(frame_.keys, 0, 256);
  frame_.keys[0xCD] = 0x80;
  Frame(frame_);
  keyboard.Update();
  // Right is down in this frame, yet holdX keeps the -1 of the frame before, because left has no
  // key.
  EXPECT_EQ(keyboard.holdX, -1);

  // No device clears everything.
  keyboard.map.device = -2;
  // No new frame is needed, since Update looks at the map's device on every call.
  keyboard.Update();
  EXPECT_EQ(keyboard.holdX, 0);
}

TEST_F(InputFixture, NoJoystickFallsBack) {
  Start(0);
  EXPECT_EQ(GetJoystickCount(), 0);
  CInputManager joystick;
  joystick.map = JoystickMap(0);
  // A marker value that Update would overwrite if it treated the missing stick as one at rest.
  joystick.holdX = 5;
  joystick.Update();
  EXPECT_EQ(joystick.holdX, 5) << "a device beyond the joystick count changes nothing";
}

TEST_F(InputFixture, JoystickAndClusterTieRule) {
  Start(1);
  ASSERT_EQ(GetJoystickCount(), 1);
  CInputManager joystick, keyboard;
  joystick.map = JoystickMap(0);
  // On a stick an unassigned direction does not freeze the axis as it does on the keyboard: code
  // -1 just reads as not pressed, and right still counts up below.
  joystick.map.left = -1;
  keyboard.map = KeyboardMap();
  CInputManagerCluster cluster;
  cluster.lastDevice = 7;
  cluster.Update();
  EXPECT_EQ(cluster.holdX, 0);
  EXPECT_EQ(cluster.lastDevice, 7) << "no members: all zero and lastDevice kept";
  // The order of adding matters, because the earlier member wins a tie.
  cluster.AddMember(&joystick);
  cluster.AddMember(&keyboard);

  DIJOYSTATE right = Joy();
  // 900 is above the 500 threshold, so it counts as right held and also gives an analog 0.9.
  right.lX = 900;
  right.lRx = -300;
  // Plays one frame for both devices. The cluster comes last because it reads the counts its
  // members have just worked out; updated earlier, it would lag one frame behind.
  auto run = [&](bool joyRight, bool keyLeft) {
    frame_.joysticks = {joyRight ? right : Joy()};
    std::memset(frame_.keys, 0, 256);
    if (keyLeft) frame_.keys[0xCB] = 0x80;
    Frame(frame_);
    joystick.Update();
    keyboard.Update();
    cluster.Update();
  };
  // After ten frames the stick stands at 10 and the keyboard at -10, so the tie rule decides.
  for (int f = 0; f < 10; ++f) run(true, true);
  EXPECT_EQ(cluster.holdX, 10) << "equal magnitudes: the earlier member keeps the control";
  EXPECT_EQ(cluster.lastDevice, 0);
  EXPECT_FLOAT_EQ(cluster.analog[0], -1.0f) << "the keyboard's -1 is larger than the stick's 0.9";
  EXPECT_FLOAT_EQ(cluster.rotate[0], -0.3f);
  run(true, true);
  EXPECT_EQ(cluster.holdX, 11);
  EXPECT_EQ(cluster.lastDevice, 0);

  run(false, false);  // both let go: each member with a release value overwrites, so the last one shows
  EXPECT_EQ(cluster.holdX, 0);
  EXPECT_EQ(cluster.releaseX, -11);
  run(false, true);  // the keyboard starts a frame earlier
  // Both counts restarted from 0, so the keyboard now has 1 + 11 = 12 frames against the stick's
  // 11. The larger magnitude beats the member order, and lastDevice becomes the keyboard's -1.
  for (int f = 0; f < 11; ++f) run(true, true);
  EXPECT_EQ(keyboard.holdX, -12);
  EXPECT_EQ(joystick.holdX, 11);
  EXPECT_EQ(cluster.holdX, -12);
  EXPECT_EQ(cluster.lastDevice, -1);

  // A keyboard button released while no member holds it shows its count for one frame.
  frame_.joysticks = {Joy()};
  std::memset(frame_.keys, 0, 256);
  frame_.keys[0x2C] = 0x80;
  for (int f = 0; f < 3; ++f) {
    Frame(frame_);
    joystick.Update();
    keyboard.Update();
    cluster.Update();
  }
  EXPECT_EQ(cluster.hold[0], 3);
  std::memset(frame_.keys, 0, 256);
  for (int f = 0; f < 2; ++f) {
    Frame(frame_);
    joystick.Update();
    keyboard.Update();
    cluster.Update();
    EXPECT_EQ(cluster.release[0], f == 0 ? 3 : 0);
  }

  // A cluster appended to a cluster reports its own (never assigned) map's device, 0.
  CInputManagerCluster outer;
  outer.lastDevice = 5;
  outer.AddMember(&cluster);
  frame_.keys[0x2C] = 0x80;
  Frame(frame_);
  joystick.Update();
  keyboard.Update();
  // The inner cluster has to be updated before the outer one, which sees it as an ordinary member.
  cluster.Update();
  outer.Update();
  EXPECT_EQ(outer.hold[0], 1);
  EXPECT_EQ(outer.lastDevice, 0);
}

TEST_F(InputFixture, LostKeyboardReadsNoKeysThenRecovers) {
  Start(0);
  std::memset(frame_.keys, 0, 256);
  frame_.keys[0x1E] = 0x80;
  Frame(frame_);
  EXPECT_EQ(GetKeyboardState()[0x1E], 0x80);
  frame_.active = false;  // another window took the focus
  // The frame still carries the key as down, so the 0 below comes from the failed read and not
  // from a released key.
  Frame(frame_);
  EXPECT_EQ(GetKeyboardState()[0x1E], 0) << "a failed read is no key down";
  frame_.active = true;
  Frame(frame_);  // the inactive frame could not re-acquire; this poll does
  Frame(frame_);
  EXPECT_EQ(GetKeyboardState()[0x1E], 0x80);
}

TEST_F(InputFixture, MouseIsRelative) {
  Start(0);
  frame_.mouse.lX = 5;
  frame_.mouse.lY = -3;
  frame_.mouse.lZ = 120;
  frame_.mouse.rgbButtons[1] = 0x80;
  Frame(frame_);
  EXPECT_EQ(GetMouseState().lX, 5);
  EXPECT_EQ(GetMouseState().lZ, 120);
  EXPECT_EQ(GetMouseState().rgbButtons[1], 0x80);
  frame_.mouse = {};
  Frame(frame_);
  EXPECT_EQ(GetMouseState().lX, 0) << "movement is since the last read";
}

TEST_F(InputFixture, WatchedKeysCountFrames) {
  Start(0);
  ClearWatchedKeys();
  AddWatchedKey(0x39);
  // Adding a key twice must not count it twice: the loop expects 1 after the first frame, not 2.
  AddWatchedKey(0x39);
  std::memset(frame_.keys, 0, 256);
  frame_.keys[0x39] = 0x80;
  frame_.keys[0x1C] = 0x80;  // held but not watched
  for (int f = 1; f <= 40; ++f) {
    Frame(frame_);
    UpdateKeyStates();
    ASSERT_EQ(GetKeyFrameCount(0x39), f);
  }
  EXPECT_EQ(GetKeyFrameCount(0x1C), 0);
  frame_.keys[0x39] = 0;
  Frame(frame_);
  UpdateKeyStates();
  EXPECT_EQ(GetKeyFrameCount(0x39), 0);
}

}  // namespace
