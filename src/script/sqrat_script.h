#pragma once
// Script holders: one compiled closure, kept where the compile left it on the VM stack.
#include <string>

#include "binding/sqrat_object.h"

namespace Sqrat {

class Script : public Object {
 public:
  // A holder without a closure; it takes no reference of its own.
  explicit Script(HSQUIRRELVM vm = DefaultVM) : Object(vm, false) {}

  // Compiles source (raise-error on); the closure stays on top of the stack and becomes the
  // holder's. Throws Exception with the VM's last error on failure.
  void CompileString(const std::string& source, const std::string& sourceName = "");
  // Calls the closure with env as `this` (the root table when env is null); nothing when no
  // closure is held. Throws Exception with the VM's last error on failure.
  void Run(const Object& env = Object());

  bool HasClosure() const { return obj_._type != OT_NULL; }
  // Takes the value at the top of the stack as the held closure (no reference taken).
  void TakeStackTop();
};

// A script holder made inside one call: it never releases anything.
class LocalScript : public Script {
 public:
  explicit LocalScript(HSQUIRRELVM vm = DefaultVM) : Script(vm) {}
};

}  // namespace Sqrat
