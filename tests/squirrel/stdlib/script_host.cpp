/*
 * Runs scripts in a VM of their own and gathers what they print in a string. The constructor opens
 * the VM, ties it to the host through the foreign pointer and registers the libraries in the root
 * table. Run and RunFile leave a closure on the stack for CallTop to call, and Print appends the
 * output. Both put the stack top back, so a failed step leaves nothing behind.
 */
#include "script_host.h"

#include <cstdarg>
#include <cstdio>
#include <regex>
#include <vector>

#include "squirrel/stdlib/sqstdaux.h"
#include "squirrel/stdlib/sqstdblob.h"
#include "squirrel/stdlib/sqstdio.h"
#include "squirrel/stdlib/sqstdmath.h"
#include "squirrel/stdlib/sqstdstring.h"
#include "squirrel/stdlib/sqstdsystem.h"

namespace sqtest {

namespace {
// Threads made by scripts have no foreign pointer of their own; their output goes to the
// host created last.
ScriptHost* latestHost = nullptr;
}  // namespace

ScriptHost::ScriptHost() : v_(sq_open(1024)) {
  sq_setforeignptr(v_, this);
  latestHost = this;
  sq_setprintfunc(v_, Print);
  sq_pushroottable(v_);
  sqstd_register_iolib(v_);
  sqstd_register_bloblib(v_);
  sqstd_register_mathlib(v_);
  sqstd_register_stringlib(v_);
  sqstd_seterrorhandlers(v_);
  sqstd_register_systemlib(v_);
  sq_pop(v_, 1);
}

ScriptHost::~ScriptHost() {
  sq_close(v_);
  if (latestHost == this) latestHost = nullptr;
}

void ScriptHost::Print(HSQUIRRELVM v, const SQChar* format, ...) {
  auto* self = static_cast<ScriptHost*>(sq_getforeignptr(v));
  if (!self) self = latestHost;
  if (!self) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures, on a copy, because vsnprintf uses up the va_list it is given.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    std::vector<char> buf(n + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    self->output_.append(buf.data(), n);
  }
  va_end(args);
}

// Expects the closure on top of the stack. The root table pushed here is the one argument, this.
bool ScriptHost::CallTop() {
  sq_pushroottable(v_);
  bool ok = SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQTrue));
  sq_pop(v_, 1);  // the closure
  return ok;
}

bool ScriptHost::Run(const std::string& source, const std::string& name) {
  SQInteger top = sq_gettop(v_);
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(v_, source.data(), SQInteger(source.size()), name.c_str(), SQTrue)) && CallTop();
  sq_settop(v_, top);
  return ok;
}

bool ScriptHost::RunFile(const std::string& path) {
  SQInteger top = sq_gettop(v_);
  bool ok = SQ_SUCCEEDED(sqstd_loadfile(v_, path.c_str(), SQTrue)) && CallTop();
  sq_settop(v_, top);
  return ok;
}

std::string ScriptHost::LastError() {
  SQInteger top = sq_gettop(v_);
  sq_getlasterror(v_);
  std::string text = "(not a string)";
  const SQChar* s = nullptr;
  if (SQ_SUCCEEDED(sq_getstring(v_, -1, &s))) text = s;
  sq_settop(v_, top);
  return text;
}

std::string ScriptHost::MaskAddresses(const std::string& text) {
  // The character class also holds the brackets and letters of (nil), so 0x(nil) is masked too.
  static const std::regex address(R"(\(([a-z]+) : 0x[0-9A-Fa-fx(nil)]+\))");
  return std::regex_replace(text, address, "($1 : 0xADDR)");
}

}  // namespace sqtest
