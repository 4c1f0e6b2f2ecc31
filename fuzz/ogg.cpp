// Music: Ogg Vorbis files opened through the file or from memory, decoded for a while.
#include <vector>

#include "fuzz_support.h"
#include "sound/ogg_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzsupport::WriteInput("m.ogg", data + 1, size - 1);
  OggStream stream;
  const bool memory = data[0] & 1, loop = data[0] & 2;
  if (memory ? stream.OpenMemory("m.ogg", loop) : stream.OpenFile("m.ogg", loop)) {
    std::vector<uint8_t> pcm(8192);
    for (int i = 0; i < 16; ++i) stream.Decode(pcm.data(), static_cast<uint32_t>(pcm.size()));
    stream.PcmLength();
    stream.Seek(0.5);
    stream.Tell();
  }
  return 0;
}
