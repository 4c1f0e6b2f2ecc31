// Script source through the compiler (compiled only: a script may loop for ever by design).
#include "squirrel/squirrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HSQUIRRELVM vm = sq_open(1024);
  SQInteger top = sq_gettop(vm);
  sq_compilebuffer(vm, reinterpret_cast<const SQChar*>(data), static_cast<SQInteger>(size), "fuzz", SQFalse);
  sq_settop(vm, top);
  return 0;
}
