// Motion data files: motions and their bounding volumes.
#include "mesh/motion_data.h"
#include "records_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::LoadRecordFile("x.dat", data, size, [](const std::string& name) {
    MotionData motion;
    motion.LoadFile(name.c_str());
  });
}
