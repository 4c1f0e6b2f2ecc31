#pragma once
// The script host in a test: a temporary game folder, the input devices on a scripted feed,
// the host VM with its root table filled, and every message box recorded.
#include <gtest/gtest.h>

#include <string>

#include "input/input_devices.h"
#include "io/io_fixtures.h"
#include "platform/system.h"
#include "script/script_globals.h"
#include "script/script_input.h"
#include "script/script_vm.h"
#include "script/sqrat_script.h"

namespace hosttest {

namespace di = platform::dinput;

inline DIJOYSTATE CentredJoystick() {
  DIJOYSTATE s{};
  for (auto& p : s.rgdwPOV) p = 0xFFFFFFFFu;
  return s;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartDevices(0);
    BindScriptGlobals();
    CreateInput();
    ResetQuitFlag();
    vm = GetScriptVM();
  }
  void TearDown() override {
    ReleaseInput();
    ReleaseScriptVM();
    ReleaseDirectInput();
    di::ResetDevices();
  }
  void StartDevices(int joysticks) {
    ReleaseDirectInput();
    di::ResetDevices();
    di::FeedFrame frame;
    frame.joysticks.assign(joysticks, CentredJoystick());
    di::ApplyFeedFrame(frame);
    ASSERT_TRUE(InitDirectInput(nullptr, nullptr));
    ASSERT_TRUE(InitKeyboard());
    ASSERT_TRUE(InitJoysticks());
    InitMouse();
  }
  // One frame of device state, polled and counted as the boot scene's frame does.
  void Frame(const di::FeedFrame& f) {
    di::ApplyFeedFrame(f);
    PollInputDevices();
    UpdateKeyStates();
  }

  // Writes the script as a loose file and runs it through CompileFile.
  bool Run(const std::string& source, const std::string& name = "test.nut") {
    folder.Write(name, source);
    return CompileFile(name, Sqrat::Object());
  }
  // Runs a script that must succeed.
  void Exec(const std::string& source) {
    size_t boxes = boxes_.Count();
    ASSERT_TRUE(Run(source)) << source << "\n" << ErrorOf(source);
    ASSERT_EQ(boxes_.Count(), boxes) << source;
  }

  // Runs a script from memory (when archives are registered, CompileFile reads only them).
  void ExecDirect(const std::string& source) {
    std::string error = ErrorOf(source);
    ASSERT_EQ(error, "") << source;
  }

  // The VM's error text for a failing script (run once more to read it).
  std::string ErrorOf(const std::string& source) {
    SQInteger top = sq_gettop(vm);
    std::string error;
    try {
      Sqrat::Script script(vm);
      script.CompileString(source, "again");
      script.Run();
    } catch (const Sqrat::Exception& e) {
      error = e.message;
    }
    sq_settop(vm, top);
    return error;
  }

  // Root values.
  Sqrat::Object Root(const char* name) { return Sqrat::RootTable(vm).GetSlot(name); }
  int32_t Int(const char* name) {
    SQInteger i = -12345;
    Push(name);
    sq_getinteger(vm, -1, &i);
    sq_pop(vm, 1);
    return static_cast<int32_t>(i);
  }
  float Float(const char* name) {
    SQFloat f = -12345.0f;
    Push(name);
    sq_getfloat(vm, -1, &f);
    sq_pop(vm, 1);
    return f;
  }
  bool Bool(const char* name) {
    SQBool b = SQFalse;
    Push(name);
    sq_getbool(vm, -1, &b);
    sq_pop(vm, 1);
    return b != SQFalse;
  }
  std::string Str(const char* name) {
    Push(name);
    const SQChar* s = "<not a string>";
    sq_getstring(vm, -1, &s);
    std::string out = s;
    sq_pop(vm, 1);
    return out;
  }
  SQObjectType Type(const char* name) { return Root(name).GetType(); }

  platform::ScopedMessageBoxRecorder boxes_;
  iotest::TempGameFolder folder;
  HSQUIRRELVM vm = nullptr;

 private:
  void Push(const char* name) {
    Sqrat::RootTable(vm).GetSlot(name).Push();
    if (sq_gettop(vm) == 0) sq_pushnull(vm);
  }
};

}  // namespace hosttest
