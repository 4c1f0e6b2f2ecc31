#pragma once
// The player's settings, read once from "config.dat" in the game folder. The file is written
// by the separate settings program; nothing here writes it.
#include <cstddef>
#include <cstdint>

struct ConfigData {
  int32_t masterVolume;    // percent
  int32_t reserved1;
  int32_t reserved2;
  int32_t reverseCameraH;  // boolean
  int32_t reverseCameraV;  // boolean
  int32_t cameraSpeed;
  int32_t startFullScreen;  // boolean
  char fontFace[32];        // NUL-terminated face name of the default text font

  // The size of the record in the file.
  static constexpr size_t kRecordSize = 60;

  static void SetDefaults(ConfigData& record);
};

// The one record of the program.
extern ConfigData g_configData;

// Fills the record from "config.dat": a u32 byte count N and N bytes that overlay the record
// from its first byte (fewer leave the rest at their defaults). False, with the defaults in
// place, when there is no record, no file, or no readable count. A count above the record's
// size reads only the record's 60 bytes.
bool LoadConfig(ConfigData* record);
