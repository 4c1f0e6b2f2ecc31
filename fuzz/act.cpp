// Act files: header, nested records and their schema tables, links of parents and resources.
#include "act/act.h"
#include "records_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::LoadRecordFile("a.act", data, size, [](const std::string& name) {
    CAct act;
    CAct::LoadFile(name.c_str(), &act);
  });
}
