// Camera take files (".cam").
#include "mesh/camera_take.h"
#include "records_support.h"

// A fresh take set parses each input, so nothing loaded carries over to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::LoadRecordFile("x.cam", data, size, [](const std::string& name) {
    CCameraTakeSet set;
    set.LoadFile(name.c_str());
  });
}
