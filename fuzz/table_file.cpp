// Binary table files of scripts, loaded into a fresh table. With the first byte even the rest
// is the tag stream, packed here as the file holds it (mutations of packed bytes rarely get
// through zlib); odd, the rest is the whole file.
#include <zlib.h>

#include <vector>

#include "fuzz_support.h"
#include "binding/sqrat_object.h"
#include "script/table_file.h"
#include "squirrel/squirrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HSQUIRRELVM vm = sq_open(1024);
  if (size == 0) return 0;
  if (data[0] & 1) {
    fuzzsupport::WriteInput("t.dat", data + 1, size - 1);
  } else {
    uLongf packedSize = compressBound(static_cast<uLong>(size - 1));
    std::vector<uint8_t> file(4 + packedSize);
    if (compress2(file.data() + 4, &packedSize, data + 1, static_cast<uLong>(size - 1), Z_BEST_SPEED) != Z_OK) return 0;
    for (int i = 0; i < 4; ++i) file[i] = static_cast<uint8_t>(packedSize >> (8 * i));
    fuzzsupport::WriteInput("t.dat", file.data(), 4 + packedSize);
  }
  SQInteger top = sq_gettop(vm);
  sq_newtable(vm);
  {
    Sqrat::Object target(vm, -1);
    LoadTable("t.dat", target);
  }
  sq_settop(vm, top);
  return 0;
}
