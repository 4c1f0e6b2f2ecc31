#pragma once
// Motion data files: the mesh, take and script files of an animated figure, its collision
// volumes and its motions, each motion a list of takes cut into frame entries that carry
// hit volumes, flags, values and script function names.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh/bounding.h"
#include "platform/gfx/d3dx9math.h"
#include "property/byte_stream.h"

struct MotionFileEntry {
  std::string fileName;
  int32_t part = 0;  // 0 body, 1 head
  int32_t index = 0;
  int32_t flag = 0;
};

struct MotionTakeEntry {
  uint8_t leadSwitches[3] = {0, 0, 0};
  std::string baseNodeName;
  uint8_t loop = 0;
  int32_t blendFrames = 0;
  uint8_t takeOverSwitch = 0;
  uint8_t handOverSwitch = 0;
};

using BoundingList = std::vector<std::unique_ptr<CBounding>>;

// One key of a take.
struct MotionFrameEntry {
  static constexpr size_t kMinFlags = 15;
  static constexpr size_t kDefaultValues = 18;

  MotionFrameEntry() : flags(kMinFlags, false), values(kDefaultValues, 0), functionNames(1) {}
  bool Read(NamespaceProperty::IByteReader& stream, int version);

  int32_t startFrame = 0;
  int32_t endFrame = 0;
  BoundingList hitVolumes;
  std::vector<bool> flags;
  std::vector<int32_t> values;
  std::vector<std::string> functionNames;
};

struct MotionRecord {
  MotionRecord() { platform::D3DXMatrixIdentity(&motionMatrix); }
  bool Read(NamespaceProperty::IByteReader& stream, int version);

  int32_t id = 0;
  std::string name;
  std::vector<std::string> takeNames;
  std::vector<MotionTakeEntry> takes;
  std::vector<std::vector<std::unique_ptr<MotionFrameEntry>>> keys;  // per take
  int32_t motionValue0 = -1;
  int32_t motionValue1 = 0;
  platform::D3DXMATRIX motionMatrix;
};

class MotionData {
 public:
  static constexpr int kFirstVersion = 7, kLastVersion = 16;

  // False for a null name, a file that does not open, a version outside 7 to 16, or a body
  // that cannot be read.
  bool LoadFile(const char* fileName);
  // The file body after its version. What was read before a failure stays in the object.
  bool Read(NamespaceProperty::IByteReader& stream, int version);
  // The whole file in the newest version (data generators and tests write with it).
  bool Save(NamespaceProperty::IByteWriter& stream) const;

  std::vector<std::unique_ptr<MotionRecord>> motions;
  std::vector<std::string> scriptFiles;
  std::vector<MotionFileEntry> meshList;
  std::vector<MotionFileEntry> takeList;
  BoundingList collisionVolumes;
  BoundingList secondaryVolumes;
  std::string linkedFile;
};

// Reads a u32 count and that many {u32 type; volume record} into volumes (emptied first).
bool ReadBoundingList(NamespaceProperty::IByteReader& stream, int version, BoundingList& volumes);
