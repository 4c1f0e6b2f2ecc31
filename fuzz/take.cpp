// Take files (node animation of meshes).
#include "mesh/take.h"
#include "records_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::LoadRecordFile("x.tak", data, size, [](const std::string& name) {
    CTake take;
    CTake::LoadFile(name.c_str(), &take);
  });
}
