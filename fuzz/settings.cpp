// The settings record "config.dat".
#include "core/config_data.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::WriteInput("config.dat", data, size);
  // A new record for each input, so values loaded earlier can't carry over in it.
  ConfigData record;
  LoadConfig(&record);
  return 0;
}
