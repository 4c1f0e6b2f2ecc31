// Compiled scripts: the closure reader (loaded only; bytecode is trusted once loaded).
#include <algorithm>
#include <cstring>

#include "squirrel/squirrel.h"

namespace {
struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
SQInteger ReadInput(SQUserPointer up, SQUserPointer buffer, SQInteger count) {
  auto* in = static_cast<Input*>(up);
  // Clamped to what is left, so pos never passes size: with size 10 and pos 8, a request for 4
  // copies 2, and the next gets 0.
  size_t n = std::min(static_cast<size_t>(count), in->size - in->pos);
  if (n) std::memcpy(buffer, in->data + in->pos, n);
  in->pos += n;
  return static_cast<SQInteger>(n);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HSQUIRRELVM vm = sq_open(1024);
  Input in{data, size, 0};
  SQInteger top = sq_gettop(vm);
  sq_readclosure(vm, ReadInput, &in);
  // Drops whatever the read left on the stack, since the VM is kept between inputs.
  sq_settop(vm, top);
  return 0;
}
