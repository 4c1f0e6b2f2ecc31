/*
 * Loads and saves motion files: the take, script and mesh lists, two lists of bounding volumes,
 * then the motions with their takes and keys. LoadFile checks the version and hands it down, so
 * that each reader can leave out the fields an older file lacks. Save writes the newest layout
 * only, so its order has to match the readers field by field. Counts are held against the bytes
 * left before anything is sized by them. A reader that fails keeps what it has read so far, so the
 * object is complete only after true.
 */
#include "mesh/motion_data.h"

#include "mesh/mesh_stream.h"
#include "property/file_byte_stream.h"

using namespace NamespaceProperty;

namespace {

// A u32 count of items, each at least minBytes long; false when the count exceeds the bytes left.
bool ReadCount(IByteReader& stream, uint32_t minBytes, uint32_t& count) {
  // The minimum must not be 0 and must hold for the oldest layout, or valid files would be
  // refused. With 20 bytes left and a minimum of 4, up to 5 items pass.
  return ReadU32(stream, count) && count <= stream.Remaining() / minBytes;
}

bool ReadFileEntries(IByteReader& stream, int version, std::vector<MotionFileEntry>& entries) {
  uint32_t count;
  // An entry of the oldest layout may be just an empty name, which is its 4-byte length.
  if (!ReadCount(stream, 4, count)) return false;
  entries.clear();
  for (uint32_t i = 0; i < count; ++i) {
    MotionFileEntry& entry = entries.emplace_back();
    if (!ReadPrefixedString(stream, entry.fileName)) return false;
    // Older files leave these fields at the defaults of the new entry.
    if (version >= 14 && !(ReadI32(stream, entry.part) && ReadI32(stream, entry.index))) return false;
    if (version >= 15 && !ReadI32(stream, entry.flag)) return false;
  }
  return true;
}

bool ReadStrings(IByteReader& stream, std::vector<std::string>& strings) {
  uint32_t count;
  if (!ReadCount(stream, 4, count)) return false;
  // This allocates all the strings at once, which the check on the count keeps in proportion to
  // the file.
  strings.assign(count, {});
  for (std::string& s : strings)
    if (!ReadPrefixedString(stream, s)) return false;
  return true;
}

bool WriteFileEntries(IByteWriter& stream, const std::vector<MotionFileEntry>& entries) {
  if (!WriteU32(stream, uint32_t(entries.size()))) return false;
  for (const MotionFileEntry& e : entries)
    if (!WritePrefixedString(stream, e.fileName) || !WriteI32(stream, e.part) || !WriteI32(stream, e.index) ||
        !WriteI32(stream, e.flag))
      return false;
  return true;
}

bool WriteStrings(IByteWriter& stream, const std::vector<std::string>& strings) {
  if (!WriteU32(stream, uint32_t(strings.size()))) return false;
  for (const std::string& s : strings)
    if (!WritePrefixedString(stream, s)) return false;
  return true;
}

bool WriteBoundingList(IByteWriter& stream, const BoundingList& volumes) {
  if (!WriteU32(stream, uint32_t(volumes.size()))) return false;
  // The type goes first because the reader has to make the right object before that object can
  // read itself. The list must hold no null volumes.
  for (const std::unique_ptr<CBounding>& volume : volumes)
    if (!WriteU32(stream, uint32_t(volume->GetType())) || !volume->Write(&stream)) return false;
  return true;
}

bool WriteFrameEntry(IByteWriter& stream, const MotionFrameEntry& key) {
  if (!WriteI32(stream, key.startFrame) || !WriteI32(stream, key.endFrame) || !WriteBoundingList(stream, key.hitVolumes) ||
      !WriteU32(stream, uint32_t(key.flags.size())))
    return false;
  // Each flag takes one byte, as the reader fetches them as a block of single bytes.
  for (bool flag : key.flags)
    if (!WriteU8(stream, flag ? 1 : 0)) return false;
  if (!WriteU32(stream, uint32_t(key.values.size()))) return false;
  for (int32_t value : key.values)
    if (!WriteI32(stream, value)) return false;
  return WriteStrings(stream, key.functionNames);
}

bool WriteRecord(IByteWriter& stream, const MotionRecord& record) {
  if (!WritePrefixedString(stream, record.name) || !WriteI32(stream, record.id) ||
      !WriteU32(stream, uint32_t(record.takes.size())))
    return false;
  // The takes decide how many are written; a missing name is stored as empty and a missing key
  // list as a count of 0, so the three lists need not be equally long.
  for (size_t t = 0; t < record.takes.size(); ++t) {
    const MotionTakeEntry& take = record.takes[t];
    // The conditional yields a temporary string, which the reference keeps alive until the end of
    // the pass.
    const std::string& takeName = t < record.takeNames.size() ? record.takeNames[t] : std::string();
    if (!WritePrefixedString(stream, takeName) || !WriteU8(stream, take.leadSwitches[0]) ||
        !WriteU8(stream, take.leadSwitches[1]) || !WriteU8(stream, take.leadSwitches[2]) ||
        !WritePrefixedString(stream, take.baseNodeName) || !WriteU8(stream, take.loop) ||
        !WriteI32(stream, take.blendFrames) || !WriteU8(stream, take.takeOverSwitch) ||
        !WriteU8(stream, take.handOverSwitch))
      return false;
    const size_t keyCount = t < record.keys.size() ? record.keys[t].size() : 0;
    if (!WriteU32(stream, uint32_t(keyCount))) return false;
    for (size_t k = 0; k < keyCount; ++k)
      if (!WriteFrameEntry(stream, *record.keys[t][k])) return false;
  }
  return WriteI32(stream, record.motionValue0) && WriteI32(stream, record.motionValue1) &&
         mesh_io::WriteMatrix(stream, record.motionMatrix);
}

}  // namespace

bool MotionData::Save(IByteWriter& stream) const {
  // The version leads, since LoadFile reads it before it can choose a layout.
  if (!WriteI32(stream, kLastVersion) || !WriteFileEntries(stream, takeList) || !WriteStrings(stream, scriptFiles) ||
      !WriteFileEntries(stream, meshList) || !WriteBoundingList(stream, collisionVolumes) ||
      !WriteBoundingList(stream, secondaryVolumes) || !WriteU32(stream, uint32_t(motions.size())))
    return false;
  for (const std::unique_ptr<MotionRecord>& record : motions)
    if (!WriteRecord(stream, *record)) return false;
  return WritePrefixedString(stream, linkedFile);
}

bool ReadBoundingList(IByteReader& stream, int version, BoundingList& volumes) {
  volumes.clear();
  uint32_t count;
  // A volume holds its type and its name's length.
  if (!ReadCount(stream, 8, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type;
    if (!ReadU32(stream, type)) return false;
    std::unique_ptr<CBounding> volume = CBounding::Make(type);
    // No length is stored for a volume, so one that cannot be made cannot be skipped either, and
    // the read ends. A volume joins the list only once it has been read whole.
    if (!volume || !volume->Read(&stream, version)) return false;
    volumes.push_back(std::move(volume));
  }
  return true;
}

bool MotionFrameEntry::Read(IByteReader& stream, int version) {
  if (!ReadI32(stream, startFrame) || !ReadI32(stream, endFrame) || !ReadBoundingList(stream, version, hitVolumes))
    return false;
  uint32_t count;
  std::vector<uint8_t> stored;
  if (!ReadU32(stream, count) || !mesh_io::ReadBlock(stream, count, 1, stored)) return false;
  // Short lists are filled up with false to kMinFlags, so any index below that is valid. Saving
  // writes the filled-up list, so the stored count can grow.
  flags.assign(std::max(stored.size(), kMinFlags), false);
  for (size_t i = 0; i < stored.size(); ++i) flags[i] = stored[i] != 0;
  if (!mesh_io::ReadCountedElements(stream, values)) return false;
  // Function names exist from version 12 on; before that the list is left alone.
  return version < 12 || ReadStrings(stream, functionNames);
}

bool MotionRecord::Read(IByteReader& stream, int version) {
  uint32_t count;
  // A take holds at least its two names' lengths, three switches, loop, blend and key count.
  if (!ReadPrefixedString(stream, name) || !ReadI32(stream, id) || !ReadCount(stream, 4 + 2 + 4 + 1 + 4 + 4, count))
    return false;
  takeNames.assign(count, {});
  takes.assign(count, {});
  // Keys are held by unique_ptr and cannot be copied, so this list is cleared and resized where
  // the other two use assign.
  keys.clear();
  keys.resize(count);
  for (uint32_t t = 0; t < count; ++t) {
    MotionTakeEntry& take = takes[t];
    if (!ReadPrefixedString(stream, takeNames[t]) || !ReadU8(stream, take.leadSwitches[0])) return false;
    // The middle switch keeps its default in older files, but its place in the order is between
    // the other two.
    if (version > 7 && !ReadU8(stream, take.leadSwitches[1])) return false;
    if (!ReadU8(stream, take.leadSwitches[2]) || !ReadPrefixedString(stream, take.baseNodeName) ||
        !ReadU8(stream, take.loop) || !ReadI32(stream, take.blendFrames))
      return false;
    if (version >= 11) {
      if (!ReadU8(stream, take.takeOverSwitch) || !ReadU8(stream, take.handOverSwitch)) return false;
    } else {
      const uint8_t* lead = take.leadSwitches;
      take.takeOverSwitch = 0;
      // Files before version 11 do not store this switch, so it is derived: 0, 0, 1 gives 1, while
      // 0, 2, 0 gives 0 because only the value 1 counts.
      take.handOverSwitch = (lead[0] == 1 || lead[1] == 1 || lead[2] == 1) ? 1 : 0;
    }
    uint32_t keyCount;
    // A key holds its two frames and its three counts.
    if (!ReadCount(stream, 20, keyCount)) return false;
    for (uint32_t k = 0; k < keyCount; ++k) {
      // The key is added before it is read, so after a failure the last one may be only partly
      // filled.
      keys[t].push_back(std::make_unique<MotionFrameEntry>());
      if (!keys[t].back()->Read(stream, version)) return false;
    }
  }
  // The tail grew in steps: the first value is stored from version 9, the second from 13 and the
  // matrix from 16. What is not stored keeps the member's initial value.
  if (version > 8 && !ReadI32(stream, motionValue0)) return false;
  if (version > 12 && !ReadI32(stream, motionValue1)) return false;
  return version < 16 || mesh_io::ReadMatrix(stream, motionMatrix);
}

bool MotionData::LoadFile(const char* fileName) {
  if (!fileName) return false;
  std::unique_ptr<IByteReader> stream = OpenDataByteReader(fileName);
  int32_t version;
  // The version is tested before any list is touched, so a file refused here leaves the object
  // unchanged.
  if (!stream || !ReadI32(*stream, version) || version < kFirstVersion || version > kLastVersion) return false;
  return Read(*stream, version);
}

bool MotionData::Read(IByteReader& stream, int version) {
  if (!ReadFileEntries(stream, version, takeList) || !ReadStrings(stream, scriptFiles) ||
      !ReadFileEntries(stream, version, meshList) || !ReadBoundingList(stream, version, collisionVolumes) ||
      !ReadBoundingList(stream, version, secondaryVolumes))
    return false;
  motions.clear();
  uint32_t count;
  // A motion holds its name's length, id and take count.
  if (!ReadCount(stream, 12, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    motions.push_back(std::make_unique<MotionRecord>());
    if (!motions.back()->Read(stream, version)) return false;
  }
  // Below version 10 the file ends with the motions, and linkedFile is not touched.
  return version < 10 || ReadPrefixedString(stream, linkedFile);
}
