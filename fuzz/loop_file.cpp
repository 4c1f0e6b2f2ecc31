// The loop points of a music file's ".sfl" side file.
#include "sound/ogg_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  double start = 0, end = 0;
  OggStream::ParseLoopFile(data, size, 44100, &start, &end);
  return 0;
}
