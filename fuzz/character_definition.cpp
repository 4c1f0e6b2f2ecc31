// Character definition files (the cast files of movies).
#include "fuzz_support.h"
#include "world3d/character_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CharacterDefinition definition;
  definition.Load(fuzzsupport::WriteInput("cast.dat", data, size).c_str());
  return 0;
}
