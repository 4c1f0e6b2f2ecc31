#pragma once
// Chip data: the chips of a chip map (source rectangles cut from textures, or small meshes)
// and the files they come from, as read from a "2DMC" chip data file.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "act/resource_info.h"
#include "act/script_instances.h"
#include "property/byte_stream.h"
#include "property/serializable.h"

inline constexpr uint32_t kChipFileMagic = 0x434D4432;  // "2DMC"
inline constexpr uint32_t kChipRecordSize = 56;

// One chip; the file holds the first recordSize bytes of its 56-byte record.
struct ChipInfo {
  int32_t chipID = 0;
  int32_t textureID = 0;  // resourceID of the file the chip shows
  int16_t left = 0, top = 0, width = 0, height = 0;
  int32_t flag0 = 0;  // bits 0 to 31 of the chip's flag set
  int32_t flag1 = 0;  // bits 32 to 63
  uint32_t attachedHash = 0;
  NamespaceProperty::ISerializable* attached = nullptr;  // owned by the chip data
  uint8_t visible = 0;
  int16_t boundType = 0, boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
  int32_t drawOffsetX = 0, drawOffsetY = 0;
};

// Decodes a 56-byte stored chip record; attachedWord is the stored attached field.
ChipInfo DecodeChipRecord(const uint8_t (&bytes)[kChipRecordSize], uint32_t& attachedWord);

class CChipData {
 public:
  CChipData() = default;
  ~CChipData();
  CChipData(const CChipData&) = delete;
  CChipData& operator=(const CChipData&) = delete;

  // Reads a chip data file (archives allowed); false when it does not open or is damaged.
  static bool LoadFile(const char* path, CChipData* chipData);
  bool Load(NamespaceProperty::IByteReader* reader, int version);
  // Loads every flagged resource relative to baseDirectory; true when all of them loaded.
  bool LoadResources(const char* baseDirectory);

  std::map<int32_t, ChipInfo> chips;
  std::vector<std::shared_ptr<ResourceInfo>> resources;
  std::vector<bool> resourceFlags;
  // The scripts' instances of chip records (not copies): they go empty with the data.
  CScriptInstanceList scriptInstances;

 private:
  void ReleaseAttached();
};
