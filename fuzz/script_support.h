#pragma once
// Harnesses that reach a reader through the scripts: the host VM with the program's root
// table, and one function of the harness's own script called with the input's file name.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "script/script_globals.h"
#include "script/script_vm.h"
#include "squirrel/squirrel.h"

namespace fuzzsupport {

// Compiles and runs the script once (it defines the global function Fuzz); false when it
// does not compile.
inline bool StartScript(const char* source) {
  GameFolder::Instance();
  BindScriptGlobals();
  HSQUIRRELVM vm = GetScriptVM();
  if (SQ_FAILED(sq_compilebuffer(vm, source, SQInteger(std::strlen(source)), "fuzz", SQTrue))) return false;
  sq_pushroottable(vm);
  const bool ran = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
  sq_pop(vm, 1);
  return ran;
}

// Fuzz(name) in the host VM; a script error ends the call like any other.
inline void CallFuzz(const std::string& name) {
  HSQUIRRELVM vm = GetScriptVM();
  const SQInteger top = sq_gettop(vm);
  sq_pushroottable(vm);
  sq_pushstring(vm, "Fuzz", -1);
  if (SQ_SUCCEEDED(sq_get(vm, -2))) {
    sq_pushroottable(vm);
    sq_pushstring(vm, name.c_str(), SQInteger(name.size()));
    sq_call(vm, 2, SQFalse, SQFalse);
  }
  sq_settop(vm, top);
  // Cycles the script made go now and then: a collection marks the whole root table, which
  // costs more than the call itself.
  static unsigned calls = 0;
  if (++calls % 256 == 0) sq_collectgarbage(vm);
}

}  // namespace fuzzsupport
