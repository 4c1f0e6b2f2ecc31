// The 3D world's time table: rows read, their environment files and textures loaded, and the
// clock run through the five days with the rows selected and blended as the frame does.
#include "fuzz_support.h"
#include "render/manager/render_manager.h"
#include "support/program_device.h"
#include "world3d/time_of_day.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::GameFolder::Instance();
    fuzzsupport::CopyBundledGame();
    return testsupport::StartProgramDevice(true) != nullptr && RenderManager::Instance().Initialize();
  }();
  if (!ready || size < 1) return 0;
  // The first byte picks the clock's speed: up to about an in-game day per step.
  const int32_t speed = int32_t(data[0]) * 400000 - 2000000;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Time time;
  if (!time.CreateFromText(text.c_str())) return 0;
  time.SetSpeed(speed);
  for (int step = 0; step < 64; ++step) {
    time.Update();
    time.SelectRow();
  }
  time.Set(4, 23, 59);
  time.SelectRow();
  return 0;
}
