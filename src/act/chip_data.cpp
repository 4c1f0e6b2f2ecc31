/*
 * Reads a chip file: a header, chip records that may each be followed by an attached object, then
 * the resources the chips use. LoadFile checks the header and hands the rest to Load, which
 * creates attached objects and resources through binders found by class hash. LoadResources comes
 * afterwards and loads the files of those resources whose flag has been set. Created objects are
 * given back through Release.
 */
#include "act/chip_data.h"

#include <cstring>

#include "property/binder.h"
#include "property/file_byte_stream.h"

using namespace NamespaceProperty;

namespace {

template <class T>
T Field(const uint8_t* bytes, size_t offset) {
  T value;
  // Copying the bytes avoids a misaligned read, since the record is a plain byte array.
  std::memcpy(&value, bytes + offset, sizeof value);  // records are little-endian, as is the host
  return value;
}

// Releases an object created from a record, through its own Release.
void ReleaseObject(ISerializable* object) {
  if (object) object->Release();
}

}  // namespace

// attachedWord is handed back apart from the chip because it steers the reading: when it is not
// zero, an attached object follows the record.
ChipInfo DecodeChipRecord(const uint8_t (&bytes)[kChipRecordSize], uint32_t& attachedWord) {
  ChipInfo chip;
  chip.chipID = Field<int32_t>(bytes, 0);
  chip.textureID = Field<int32_t>(bytes, 4);
  chip.left = Field<int16_t>(bytes, 8);
  chip.top = Field<int16_t>(bytes, 10);
  chip.width = Field<int16_t>(bytes, 12);
  chip.height = Field<int16_t>(bytes, 14);
  chip.flag0 = Field<int32_t>(bytes, 16);
  chip.flag1 = Field<int32_t>(bytes, 20);
  chip.attachedHash = Field<uint32_t>(bytes, 24);
  attachedWord = Field<uint32_t>(bytes, 28);
  chip.visible = bytes[32];
  chip.boundType = Field<int16_t>(bytes, 34);
  chip.boundLeft = Field<int16_t>(bytes, 36);
  chip.boundTop = Field<int16_t>(bytes, 38);
  chip.boundWidth = Field<int16_t>(bytes, 40);
  chip.boundHeight = Field<int16_t>(bytes, 42);
  chip.drawOffsetX = Field<int32_t>(bytes, 44);
  chip.drawOffsetY = Field<int32_t>(bytes, 48);
  return chip;
}

CChipData::~CChipData() {
  scriptInstances.EmptyAll();
  ReleaseAttached();
}

// Has to run before the map is cleared, while the pointers can still be reached. Setting them to
// null makes a second call harmless.
void CChipData::ReleaseAttached() {
  for (auto& [id, chip] : chips) {
    ReleaseObject(chip.attached);
    chip.attached = nullptr;
  }
}

bool CChipData::LoadFile(const char* path, CChipData* chipData) {
  if (!path || !chipData) return false;
  std::unique_ptr<IByteReader> reader = OpenDataByteReader(path);
  if (!reader) return false;
  uint32_t magic, version, skipSize;
  if (!ReadU32(*reader, magic) || magic != kChipFileMagic) return false;
  if (!ReadU32(*reader, version) || version > 2) return false;
  // Skips a block whose length the header gives, after checking that it fits in the file.
  if (!ReadU32(*reader, skipSize) || skipSize > reader->Remaining() || !Skip(*reader, skipSize)) return false;
  return chipData->Load(reader.get(), static_cast<int>(version));
}

bool CChipData::Load(IByteReader* reader, int version) {
  if (!reader || version > 2) return false;
  uint32_t chipCount, recordSize;
  if (!ReadU32(*reader, chipCount) || !ReadU32(*reader, recordSize)) return false;
  ReleaseAttached();
  chips.clear();
  // A shorter record leaves its missing tail zero: with 36 stored bytes, the bounds from boundLeft
  // on and both draw offsets are 0.
  const uint32_t stored = recordSize < kChipRecordSize ? recordSize : kChipRecordSize;
  for (uint32_t i = 0; i < chipCount; ++i) {
    // Each chip needs its stored bytes and its end offset: a count beyond the file fails here.
    uint8_t bytes[kChipRecordSize] = {};
    if (stored && !reader->Read(bytes, stored)) return false;
    uint32_t attachedWord = 0;
    ChipInfo chip = DecodeChipRecord(bytes, attachedWord);
    // Version 1 takes the whole chip as its bounds, whatever the record holds: a 32 by 16 chip
    // gets bounds 0, 0, 32, 16.
    if (version == 1) {
      chip.boundLeft = chip.boundTop = 0;
      chip.boundWidth = chip.width;
      chip.boundHeight = chip.height;
    }
    uint32_t endOffset;
    // The end offset is stored for each chip, but it is used just to step over an attached object
    // whose class has no binder.
    if (!ReadU32(*reader, endOffset)) return false;
    if (attachedWord != 0) {
      if (IPropertyBinder* binder = FindBinderByHash(chip.attachedHash)) {
        ISerializable* object = nullptr;
        if (!binder->CreateInstance(&object) || !object) return false;
        if (!object->Load(reader, version)) {
          // The object is not in the map yet, so nothing else would release it.
          ReleaseObject(object);
          return false;
        }
        chip.attached = object;
      } else if (endOffset < reader->GetPosition() || !reader->Seek(endOffset, kSeekBegin)) {
        // The record of an unknown class is skipped to its end, which must not lie before
        // the record: a damaged offset would read the same chips again.
        return false;
      }
    }
    auto [it, inserted] = chips.emplace(chip.chipID, chip);
    if (!inserted) ReleaseObject(chip.attached);  // the first record of an ID stays
  }
  uint32_t resourceCount;
  if (!ReadU32(*reader, resourceCount)) return false;
  resources.clear();
  resourceFlags.clear();
  for (uint32_t i = 0; i < resourceCount; ++i) {
    // Version 1 stores no class hash: each entry is an ID and a path, and becomes a texture
    // resource.
    if (version == 1) {
      auto texture = std::make_shared<TextureResourceInfo>();
      texture->resourceID = static_cast<uint32_t>(-1);
      if (!ReadU32(*reader, texture->resourceID) || !ReadPrefixedString(*reader, texture->stFilePath)) return false;
      resources.push_back(std::move(texture));
      continue;
    }
    uint32_t hash;
    if (!ReadU32(*reader, hash)) return false;
    IPropertyBinder* binder = FindBinderByHash(hash);
    ISerializable* object = nullptr;
    if (!binder || !binder->CreateInstance(&object) || !object) return false;
    auto* info = dynamic_cast<ResourceInfo*>(object);
    if (!info) {  // a record of another family cannot stand for a chip's file
      ReleaseObject(object);
      return false;
    }
    // The deleter calls Release in place of delete. Ownership is taken before Load, so a failed
    // read releases the object as well.
    std::shared_ptr<ResourceInfo> held(info, [](ResourceInfo* p) { p->Release(); });
    if (!held->Load(reader, version)) return false;
    resources.push_back(std::move(held));
  }
  // Flags run parallel to resources and start false, so LoadResources passes over a resource until
  // its flag is set. If Load fails earlier in the resource list, the flags stay empty and nothing
  // is loaded.
  resourceFlags.assign(resources.size(), false);
  return true;
}

bool CChipData::LoadResources(const char* baseDirectory) {
  std::string directory = baseDirectory ? baseDirectory : "";
  // \"chips\" becomes \"chips/\", while an empty directory stays empty so that no leading slash is
  // added.
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
  bool all = true;
  for (size_t i = 0; i < resources.size() && i < resourceFlags.size(); ++i) {
    // A failure does not stop the loop; the remaining flagged resources are still tried and the
    // result is false.
    if (resourceFlags[i] && resources[i] && !resources[i]->LoadFile(directory.c_str(), false)) all = false;
  }
  return all;
}
