/*
 * Pushes synthetic SDL events through the real queue and checks what a DirectInput-style keyboard
 * and mouse report when polled. A pushed event has no effect until Pump drains the queue into
 * HandleSdlEvent; GetDeviceState then returns held keys and accumulated mouse travel.
 * HandleSdlEvent takes no device argument, so the devices share state beyond the fixture, and
 * ResetDevices runs before they are created and after they are released. Separate tests cover the
 * scancode table and the case of no joystick.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/input/dinput.h"

namespace di = platform::dinput;

namespace {

class SdlInput : public ::testing::Test {
 protected:
  // The data format and cooperative level are set before Acquire, as DirectInput requires. The
  // foreground level is what ties both devices to window focus, which the focus test relies on.
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    di::ResetDevices();
    ASSERT_TRUE(di::Succeeded(di::DirectInput8Create(&input_)));
    ASSERT_TRUE(di::Succeeded(input_->CreateDevice(di::GUID_SysKeyboard, &keyboard_)));
    ASSERT_TRUE(di::Succeeded(input_->CreateDevice(di::GUID_SysMouse, &mouse_)));
    keyboard_->SetDataFormat(di::c_dfDIKeyboard);
    keyboard_->SetCooperativeLevel(nullptr, di::DISCL_NONEXCLUSIVE | di::DISCL_FOREGROUND);
    mouse_->SetDataFormat(di::c_dfDIMouse2);
    mouse_->SetCooperativeLevel(nullptr, di::DISCL_NONEXCLUSIVE | di::DISCL_FOREGROUND);
    ASSERT_EQ(keyboard_->Acquire(), di::DI_OK);
    ASSERT_EQ(mouse_->Acquire(), di::DI_OK);
  }
  void TearDown() override {
    keyboard_->Release();
    mouse_->Release();
    input_->Release();
    di::ResetDevices();
    SDL_Quit();
  }
  // The main thread's pump: every queued SDL event goes to the devices.
  static void Pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) di::HandleSdlEvent(e);
  }
  // Sets both the event type and the key state so they agree whichever one the handler reads; the
  // other fields stay zero.
  static void PushKey(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    SDL_PushEvent(&e);
  }
  di::IDirectInput8* input_ = nullptr;
  di::IDirectInputDevice8* keyboard_ = nullptr;
  di::IDirectInputDevice8* mouse_ = nullptr;
};

TEST_F(SdlInput, KeysAndMouseReachDeviceState) {
  PushKey(SDL_SCANCODE_LEFT, true);
  PushKey(SDL_SCANCODE_Z, true);
  PushKey(SDL_SCANCODE_KP_ENTER, true);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.xrel = 7;
  motion.motion.yrel = -2;
  SDL_PushEvent(&motion);
  // The same motion twice shows that relative travel adds up between reads: 7 + 7 = 14 and -2 + -2
  // = -4.
  SDL_PushEvent(&motion);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -1;
  SDL_PushEvent(&wheel);
  SDL_Event button{};
  button.type = SDL_MOUSEBUTTONDOWN;
  button.button.button = SDL_BUTTON_RIGHT;
  SDL_PushEvent(&button);
  Pump();

  uint8_t keys[256];
  ASSERT_EQ(keyboard_->GetDeviceState(256, keys), di::DI_OK);
  EXPECT_EQ(keys[0xCB], 0x80);  // left arrow, an extended key
  EXPECT_EQ(keys[0x2C], 0x80);  // Z
  // Both enter keys share the base code 0x1C; the extended one adds 0x80, giving 0x9C, so mixing
  // them up would show in the next check.
  EXPECT_EQ(keys[0x9C], 0x80);  // keypad enter
  EXPECT_EQ(keys[0x1C], 0);     // main enter stays up
  di::DIMOUSESTATE2 mouse;
  ASSERT_EQ(mouse_->GetDeviceState(sizeof mouse, &mouse), di::DI_OK);
  EXPECT_EQ(mouse.lX, 14);
  EXPECT_EQ(mouse.lY, -4);
  // One wheel notch counts as 120 units, so y = -1 reads as -120.
  EXPECT_EQ(mouse.lZ, -120);
  EXPECT_EQ(mouse.rgbButtons[1], 0x80);
  // Reading consumes the travel: with no new motion, a second read gives 0.
  ASSERT_EQ(mouse_->GetDeviceState(sizeof mouse, &mouse), di::DI_OK);
  EXPECT_EQ(mouse.lX, 0);

  PushKey(SDL_SCANCODE_LEFT, false);
  Pump();
  keyboard_->GetDeviceState(256, keys);
  EXPECT_EQ(keys[0xCB], 0);
}

TEST_F(SdlInput, FocusLossLosesForegroundDevices) {
  // No key-up follows this press, so the only thing that can release the key is the focus loss
  // queued behind it.
  PushKey(SDL_SCANCODE_A, true);
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&focus);
  Pump();
  uint8_t keys[256];
  EXPECT_EQ(keyboard_->GetDeviceState(256, keys), di::DIERR_INPUTLOST);
  EXPECT_NE(keyboard_->Acquire(), di::DI_OK) << "no input while the window is inactive";
  focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  SDL_PushEvent(&focus);
  Pump();
  // Regaining focus does not reacquire the device by itself. The caller sees DIERR_NOTACQUIRED
  // until it calls Acquire, which now succeeds.
  EXPECT_EQ(keyboard_->GetDeviceState(256, keys), di::DIERR_NOTACQUIRED);
  EXPECT_EQ(keyboard_->Acquire(), di::DI_OK);
  ASSERT_EQ(keyboard_->GetDeviceState(256, keys), di::DI_OK);
  EXPECT_EQ(keys[0x1E], 0) << "keys held when the focus went are released";
}

TEST(Scancodes, TableCoversTheKeyboard) {
  struct Case {
    SDL_Scancode sdl;
    uint8_t dik;
  } cases[] = {{SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_SPACE, 0x39},
               {SDL_SCANCODE_F12, 0x58},    {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_RALT, 0xB8},
               {SDL_SCANCODE_UP, 0xC8},     {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_KP_DIVIDE, 0xB5},
               {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, {SDL_SCANCODE_LGUI, 0xDB}};
  for (const auto& c : cases) EXPECT_EQ(di::ScancodeToDik(c.sdl), c.dik) << SDL_GetScancodeName(c.sdl);
  // Values just outside the scancode range, -1 and SDL_NUM_SCANCODES, must give 0, the result for
  // no key, rather than index the table.
  EXPECT_EQ(di::ScancodeToDik(-1), 0);
  EXPECT_EQ(di::ScancodeToDik(SDL_NUM_SCANCODES), 0);
  int mapped = 0;
  // Counts nonzero results over the whole contiguous range, so a single gap fails the test; it
  // does not check that the codes differ from each other.
  for (int s = SDL_SCANCODE_A; s <= SDL_SCANCODE_KP_PERIOD; ++s) mapped += di::ScancodeToDik(s) != 0;
  EXPECT_EQ(mapped, SDL_SCANCODE_KP_PERIOD - SDL_SCANCODE_A + 1) << "every key of a full keyboard has a code";
}

TEST(Joysticks, NoneAttachedEnumeratesNothing) {
  di::ResetDevices();
  di::IDirectInput8* input = nullptr;
  ASSERT_EQ(di::DirectInput8Create(&input), di::DI_OK);
  int seen = 0;
  input->EnumGameControllers([&](const di::DeviceInstance&) { return ++seen, di::DIENUM_CONTINUE; });
  EXPECT_EQ(seen, 0);
  di::IDirectInputDevice8* joystick = nullptr;
  // Asking for index 0 directly must fail as well, and the output pointer stays null, leaving
  // nothing to release but the input object.
  EXPECT_NE(input->CreateDevice({di::DeviceKind::Joystick, 0}, &joystick), di::DI_OK);
  EXPECT_EQ(joystick, nullptr);
  input->Release();
}

}  // namespace
