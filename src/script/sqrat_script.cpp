/*
 * Compiles and runs a closure that its holder does not reference, so the stack slot left by
 * CompileString must stay until the last Run.
 */
#include "script/sqrat_script.h"

namespace Sqrat {

void Script::TakeStackTop() { sq_getstackobj(vm_, -1, &obj_); }

void Script::CompileString(const std::string& source, const std::string& sourceName) {
  if (SQ_FAILED(sq_compilebuffer(vm_, source.c_str(), static_cast<SQInteger>(source.size()), sourceName.c_str(),
                                 SQTrue))) {
    throw Exception(LastErrorString(vm_));
  }
  TakeStackTop();
}

void Script::Run(const Object& env) {
  if (!HasClosure()) return;
  sq_pushobject(vm_, obj_);
  if (env.IsNull()) sq_pushroottable(vm_);
  else sq_pushobject(vm_, env.GetObject());
  bool failed = SQ_FAILED(sq_call(vm_, 1, SQFalse, SQTrue));
  // sq_call leaves the pushed closure behind on success and failure alike.
  sq_pop(vm_, 1);
  if (failed) throw Exception(LastErrorString(vm_));
}

}  // namespace Sqrat
