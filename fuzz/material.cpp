// Material files.
#include "mesh/material_ex.h"
#include "records_support.h"

// Each input loads into a new CMaterialEx, destroyed before LoadRecordFile resets the read codes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::LoadRecordFile("x.mat", data, size, [](const std::string& name) {
    CMaterialEx material;
    material.LoadFile(name.c_str());
  });
}
