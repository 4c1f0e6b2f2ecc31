#pragma once
// Motion data files from a MotionData made in memory: the version-16 layout the engine's
// reader takes (file lists with part, index and flag, script files, both volume lists, the
// motions with their takes and keys, the linked file name).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh/bounding.h"
#include "mesh/motion_data.h"
#include "support/byte_writer.h"

namespace testsupport {

inline void WriteVolumes(ByteWriter& w, const BoundingList& volumes) {
  w.U32(uint32_t(volumes.size()));
  for (const auto& volume : volumes) {
    if (const auto* sphere = dynamic_cast<const CBoundingSphere*>(volume.get())) {
      w.U32(CBounding::kSphere).PrefixedString(sphere->name);
      w.F32(sphere->x).F32(sphere->y).F32(sphere->z).F32(sphere->radius);
    } else if (const auto* box = dynamic_cast<const CBoundingBox*>(volume.get())) {
      w.U32(CBounding::kBox).PrefixedString(box->name);
      for (float f : box->matrix) w.F32(f);
    }
  }
}

inline void WriteFileEntries(ByteWriter& w, const std::vector<MotionFileEntry>& entries) {
  w.U32(uint32_t(entries.size()));
  for (const MotionFileEntry& e : entries) w.PrefixedString(e.fileName).I32(e.part).I32(e.index).I32(e.flag);
}

inline std::vector<uint8_t> MotionDataFile(const MotionData& data) {
  ByteWriter w;
  w.I32(16);
  WriteFileEntries(w, data.takeList);
  w.U32(uint32_t(data.scriptFiles.size()));
  for (const std::string& file : data.scriptFiles) w.PrefixedString(file);
  WriteFileEntries(w, data.meshList);
  WriteVolumes(w, data.collisionVolumes);
  WriteVolumes(w, data.secondaryVolumes);
  w.U32(uint32_t(data.motions.size()));
  for (const auto& motion : data.motions) {
    w.PrefixedString(motion->name).I32(motion->id).U32(uint32_t(motion->takes.size()));
    for (size_t t = 0; t < motion->takes.size(); ++t) {
      const MotionTakeEntry& take = motion->takes[t];
      w.PrefixedString(motion->takeNames[t]).U8(take.leadSwitches[0]).U8(take.leadSwitches[1]).U8(take.leadSwitches[2]);
      w.PrefixedString(take.baseNodeName).U8(take.loop).I32(take.blendFrames);
      w.U8(take.takeOverSwitch).U8(take.handOverSwitch);
      const auto& keys = motion->keys[t];
      w.U32(uint32_t(keys.size()));
      for (const auto& key : keys) {
        w.I32(key->startFrame).I32(key->endFrame);
        WriteVolumes(w, key->hitVolumes);
        w.U32(uint32_t(key->flags.size()));
        for (bool f : key->flags) w.U8(f ? 1 : 0);
        w.U32(uint32_t(key->values.size()));
        for (int32_t v : key->values) w.I32(v);
        w.U32(uint32_t(key->functionNames.size()));
        for (const std::string& name : key->functionNames) w.PrefixedString(name);
      }
    }
    w.I32(motion->motionValue0).I32(motion->motionValue1);
    const float* m = &motion->motionMatrix._11;
    for (int i = 0; i < 16; ++i) w.F32(m[i]);
  }
  w.PrefixedString(data.linkedFile);
  return w.bytes;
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
