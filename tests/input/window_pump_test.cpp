// Real SDL events through the window's message pump into the polled device state.
#include <SDL.h>
#include <gtest/gtest.h>

#include "input/input_devices.h"
#include "platform/input/dinput.h"
#include "platform/window/window.h"

namespace {

// The window class needs a procedure; the input itself does not pass through this one but through
// the event observer.
platform::LRESULT Proc(platform::HWND w, uint32_t m, platform::WPARAM wp, platform::LPARAM lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

TEST(WindowPump, KeysAndMouseReachThePolledState) {
  platform::dinput::ResetDevices();
  platform::WNDCLASSEX wc;
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = "InputPumpTest";
  ASSERT_TRUE(platform::RegisterClassEx(wc));
  platform::HWND window = platform::CreateWindowEx(0, "InputPumpTest", "input", 0, 0, 0, 320, 240, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Hooks the device layer up to the SDL events that the pump takes in. Without this observer the
  // pushed events would never reach the polled state.
  int observer = platform::AddEventObserver(platform::dinput::HandleSdlEvent);
  ASSERT_TRUE(InitDirectInput(window, nullptr));
  ASSERT_TRUE(InitKeyboard());
  ASSERT_TRUE(InitJoysticks());
  ASSERT_TRUE(InitMouse());
  EXPECT_EQ(GetJoystickCount(), 0) << "no joystick attached on the test machine";

  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.state = SDL_PRESSED;
  key.key.keysym.scancode = SDL_SCANCODE_RIGHT;
  SDL_PushEvent(&key);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.xrel = 9;
  motion.motion.yrel = 4;
  SDL_PushEvent(&motion);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 2;
  SDL_PushEvent(&wheel);

  platform::MSG msg;
  // Draining the queue is what delivers the pushed events, so it has to come before the poll,
  // which then makes them visible to the getters.
  while (platform::PeekMessage(&msg, platform::kPmRemove)) {
    platform::TranslateMessage(&msg);
    platform::DispatchMessage(&msg);
  }
  PollInputDevices();
  EXPECT_EQ(GetKeyboardState()[0xCD], 0x80);
  EXPECT_EQ(GetMouseState().lX, 9);
  EXPECT_EQ(GetMouseState().lY, 4);
  // One wheel notch counts as 120, so 2 notches give 240.
  EXPECT_EQ(GetMouseState().lZ, 240);

  // Input is released and the observer removed while the window they were set up with still
  // exists.
  ReleaseDirectInput();
  platform::RemoveEventObserver(observer);
  platform::DestroyWindow(window);
  platform::ShutdownWindowing();
}

}  // namespace
