// Chip data files ("2DMC") of chip maps.
#include "act/chip_data.h"
#include "records_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::LoadRecordFile("c.dat", data, size, [](const std::string& name) {
    CChipData chips;
    CChipData::LoadFile(name.c_str(), &chips);
  });
}
