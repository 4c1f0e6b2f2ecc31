#pragma once
// Motion data files from a MotionData made in memory (the engine's version-16 layout), and
// simple motions to put in them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh/bounding.h"
#include "mesh/motion_data.h"
#include "property/byte_stream.h"

namespace testsupport {

// The file's bytes, as the engine's own MotionData::Save writes them.
inline std::vector<uint8_t> MotionDataFile(const MotionData& data) {
  NamespaceProperty::CMemoryWriter writer;
  data.Save(writer);
  return writer.Bytes();
}

// A motion of one take per name, each with keys ending at the given frames.
inline std::unique_ptr<MotionRecord> SimpleMotion(int32_t id, const std::vector<std::string>& takeNames, bool loop,
                                                  const std::vector<int32_t>& keyEnds) {
  auto record = std::make_unique<MotionRecord>();
  record->id = id;
  record->name = "motion" + std::to_string(id);
  for (const std::string& name : takeNames) {
    record->takeNames.push_back(name);
    MotionTakeEntry entry;
    entry.loop = loop ? 1 : 0;
    record->takes.push_back(entry);
    std::vector<std::unique_ptr<MotionFrameEntry>> keys;
    int32_t start = 0;
    for (int32_t end : keyEnds) {
      auto key = std::make_unique<MotionFrameEntry>();
      key->startFrame = start;
      key->endFrame = end;
      start = end;
      keys.push_back(std::move(key));
    }
    record->keys.push_back(std::move(keys));
  }
  return record;
}

}  // namespace testsupport
