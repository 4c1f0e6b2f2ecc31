/*
 * Reads the settings through a 60-byte image of the record, converted field by field, so the
 * host's byte order and struct padding play no part. A load first sets the defaults, encodes them
 * into the image, lets the file's bytes overwrite its front, and decodes the whole image back. The
 * global record holds the defaults from start-up, before any load.
 */
#include "core/config_data.h"

#include <algorithm>
#include <cstring>

#include "platform/files/file.h"

ConfigData g_configData = [] {
  ConfigData record;
  ConfigData::SetDefaults(record);
  return record;
}();

namespace {

void PutI32(uint8_t* at, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetI32(const uint8_t* at) {
  // The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 would
  // not fit an int. Bytes FF FF FF FF give -1.
  return static_cast<int32_t>(at[0] | (at[1] << 8) | (at[2] << 16) | (uint32_t(at[3]) << 24));
}

// The record as the file stores it: seven little-endian i32 and the 32-byte face name.
void ToBytes(const ConfigData& record, uint8_t* bytes) {
  const int32_t values[7] = {record.masterVolume,   record.reserved1,   record.reserved2,       record.reverseCameraH,
                             record.reverseCameraV, record.cameraSpeed, record.startFullScreen};
  for (int i = 0; i < 7; ++i) PutI32(bytes + 4 * i, values[i]);
  std::memcpy(bytes + 28, record.fontFace, sizeof(record.fontFace));
}

void FromBytes(const uint8_t* bytes, ConfigData& record) {
  record.masterVolume = GetI32(bytes + 0);
  record.reserved1 = GetI32(bytes + 4);
  record.reserved2 = GetI32(bytes + 8);
  record.reverseCameraH = GetI32(bytes + 12);
  record.reverseCameraV = GetI32(bytes + 16);
  record.cameraSpeed = GetI32(bytes + 20);
  record.startFullScreen = GetI32(bytes + 24);
  std::memcpy(record.fontFace, bytes + 28, sizeof(record.fontFace));
  record.fontFace[sizeof(record.fontFace) - 1] = '\0';  // a full 32-byte name is cut, never left open
}

}  // namespace

void ConfigData::SetDefaults(ConfigData& record) {
  std::memset(&record, 0, sizeof(record));
  record.masterVolume = 100;
  record.reserved1 = 100;
  record.reserved2 = 100;
  record.reverseCameraH = 0;
  record.reverseCameraV = 0;
  record.cameraSpeed = 50;
  record.startFullScreen = 0;
  const char face[] = "梅明朝";
  // The size counts the NUL: in UTF-8 the name takes 9 + 1 = 10 bytes, under the limit of 31. The
  // memset above has cleared the rest.
  std::memcpy(record.fontFace, face, std::min(sizeof(face), sizeof(record.fontFace) - 1));
}

bool LoadConfig(ConfigData* record) {
  if (record == nullptr) return false;
  ConfigData::SetDefaults(*record);
  const char* name = "config.dat";
  if (platform::GetFileAttributes(name) == platform::kInvalidFileAttributes) return false;
  platform::FileHandle file =
      platform::CreateFile(name, platform::kFileReadData, platform::kFileShareRead | platform::kFileShareWrite,
                           platform::kOpenExisting);
  if (file == platform::kInvalidFileHandle) return false;
  uint8_t countBytes[4];
  uint32_t got = 0;
  if (!platform::ReadFile(file, countBytes, 4, &got) || got != 4) {
    platform::CloseHandle(file);
    return false;
  }
  // Compared as unsigned, so a stored -1 becomes 4294967295 and is cut to 60; the read cannot
  // overrun the buffer.
  const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(GetI32(countBytes)), ConfigData::kRecordSize);
  uint8_t bytes[ConfigData::kRecordSize];
  // Encoding the defaults first is what makes a short record work: with a count of 4 only
  // masterVolume changes, and bytes 4 to 59 decode to what they were.
  ToBytes(*record, bytes);
  const bool ok = platform::ReadFile(file, bytes, count, &got);
  platform::CloseHandle(file);
  FromBytes(bytes, *record);
  return ok;
}
