#pragma once
// A VM for binding tests: scripts run in the root table, `print` goes to a string.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "binding/sqrat_class.h"
#include "squirrel/squirrel.h"

namespace bindingtest {

inline std::string& Printed() {
  static std::string out;
  return out;
}

inline void PrintToString(HSQUIRRELVM, const SQChar* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Printed() += buffer;
}

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm = sq_open(1024);
    ASSERT_NE(vm, nullptr);
    sq_setprintfunc(vm, &PrintToString);
    Sqrat::DefaultVM = vm;
    Sqrat::ErrorHandling = false;
    Printed().clear();
  }
  void TearDown() override {
    sq_close(vm);
    Sqrat::ForgetClassTypes();
    Sqrat::DefaultVM = nullptr;
  }
  // Compiles and runs a script in the root table; false on a compile or run-time error
  // (the error text is in lastError).
  bool Run(const std::string& source) {
    SQInteger top = sq_gettop(vm);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), static_cast<SQInteger>(source.size()), "test", SQFalse));
    if (ok) {
      sq_pushroottable(vm);
      ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQFalse));
    }
    lastError = ok ? "" : Sqrat::LastErrorString(vm);
    sq_settop(vm, top);
    return ok;
  }
  std::string Out() const { return Printed(); }

  HSQUIRRELVM vm = nullptr;
  std::string lastError;
};

}  // namespace bindingtest
