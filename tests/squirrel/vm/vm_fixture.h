#pragma once
// A VM whose print output is collected in a string, with helpers to run source snippets.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "squirrel/squirrel.h"

class VmFixture {
 public:
  VmFixture() {
    v = sq_open(1024);
    current = this;
    sq_setprintfunc(v, &VmFixture::Print);
  }
  ~VmFixture() {
    sq_close(v);
    current = nullptr;
  }
  VmFixture(const VmFixture&) = delete;
  VmFixture& operator=(const VmFixture&) = delete;

  // Compiles and runs `src` with the root table as this; returns false with `error` set on a
  // compile or runtime error. The stack top is left as it was.
  bool Run(const std::string& src, std::string* error = nullptr) {
    SQInteger top = sq_gettop(v);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "test", SQFalse));
    if (ok) {
      sq_pushroottable(v);
      ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
    }
    if (!ok && error) *error = LastError();
    sq_settop(v, top);
    return ok;
  }

  // Runs `src` and returns what it printed, or "ERROR: <message>".
  std::string Output(const std::string& src) {
    out.clear();
    std::string err;
    if (!Run(src, &err)) return out + "ERROR: " + err;
    return out;
  }

  std::string LastError() {
    sq_getlasterror(v);
    sq_tostring(v, -1);
    const SQChar* s = "";
    sq_getstring(v, -1, &s);
    std::string r = s;
    sq_pop(v, 2);
    return r;
  }

  HSQUIRRELVM v;
  std::string out;
  static inline VmFixture* current = nullptr;

 private:
  static void Print(HSQUIRRELVM vm, const SQChar* fmt, ...) {
    (void)vm;
    VmFixture* self = current;
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    self->out += buf;
  }
};
