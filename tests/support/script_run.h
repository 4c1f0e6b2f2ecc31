// Compiling and running a script source in a test's VM, and a print function for tests.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

#include "squirrel/squirrel.h"

namespace testsupport {

// Compiles the source and calls it with the root table; the stack is left as it was.
inline bool RunSource(HSQUIRRELVM vm, const std::string& source, const char* name = "test") {
  SQInteger top = sq_gettop(vm);
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), name, SQTrue));
  if (ok) {
    sq_pushroottable(vm);
    ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
  }
  sq_settop(vm, top);
  return ok;
}

// The value of an expression as a float; `fallback` when it fails.
inline float EvaluateFloat(HSQUIRRELVM vm, const char* expression, float fallback = -999) {
  std::string source = std::string("return (") + expression + ").tofloat();";
  SQInteger top = sq_gettop(vm);
  SQFloat value = fallback;
  if (SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "probe", SQTrue))) {
    sq_pushroottable(vm);
    if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) sq_getfloat(vm, -1, &value);
  }
  sq_settop(vm, top);
  return value;
}

// The string a script body returns (run with the root table as this); empty when it fails.
inline std::string EvaluateString(HSQUIRRELVM vm, const std::string& body) {
  SQInteger top = sq_gettop(vm);
  std::string out;
  const SQChar* text = nullptr;
  if (SQ_SUCCEEDED(sq_compilebuffer(vm, body.c_str(), SQInteger(body.size()), "probe", SQTrue))) {
    sq_pushroottable(vm);
    if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &text))) out = text;
  }
  sq_settop(vm, top);
  return out;
}

// A print function that writes the script's output to stderr.
inline void PrintToStderr(HSQUIRRELVM, const SQChar* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

}  // namespace testsupport
