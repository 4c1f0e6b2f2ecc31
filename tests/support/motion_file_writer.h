#pragma once
// Builder of motion data files for tests and the demo's generator: one motion of named takes,
// each a list of frame entries (start frame and one value), as a version-7 file without
// take files, scripts, meshes or hit volumes.
#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_writer.h"

namespace testsupport {

struct FrameDef {
  int32_t start;
  int32_t value;
};
struct TakeDef {
  std::string name;
  uint8_t loop;
  std::vector<FrameDef> frames;
};

inline std::vector<uint8_t> MotionFile(int32_t id, const std::vector<TakeDef>& takes,
                                       const std::string& motionName = "figure") {
  ByteWriter w;
  w.I32(7);
  w.U32(0).U32(0).U32(0).U32(0).U32(0);  // take files, scripts, meshes, two volume lists
  w.U32(1).PrefixedString(motionName).I32(id).U32(uint32_t(takes.size()));
  for (const TakeDef& take : takes) {
    w.PrefixedString(take.name).U8(0).U8(0).PrefixedString("").U8(take.loop).I32(0);
    w.U32(uint32_t(take.frames.size()));
    for (const FrameDef& f : take.frames) {
      w.I32(f.start).I32(f.start).U32(0);  // frames, no volumes
      w.U32(2).U8(1).U8(0);                // flags
      w.U32(1).I32(f.value);               // values
    }
  }
  return w.bytes;
}

}  // namespace testsupport
