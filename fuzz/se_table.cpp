// Sound-effect tables: the table loaded beside the bundled game's waves as CreateSE does, every
// listed effect played flat and in the world, then released.
#include <cstdlib>

#include "sound_support.h"
#include "io/csv_reader.h"
#include "platform/audio/dsound.h"
#include "sound/ds_device.h"
#include "sound/sound.h"
#include "sound/sound_effect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = fuzzsupport::StartSound(true);
  if (!ready) return 0;
  const std::string name = fuzzsupport::WriteInput("data/sound/fuzz.csv", data, size);
  if (CreateSE(name)) {
    // The ids the table names, read as CreateSE reads them.
    CCsvReader csv;
    if (csv.Load(name))
      for (const CCsvReader::Row& row : csv.GetRows()) {
        const int32_t id = row.empty() ? 0 : int32_t(std::strtol(row[0].c_str(), nullptr, 10));
        PlaySE(id);
        PlaySE3D(id, 10, 20, 30);
      }
  }
  ReleaseSE();
  return 0;
}
