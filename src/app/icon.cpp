#include "app/icon.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/window/window.h"

// A 32×32 emblem drawn in code: a gold diamond with a dark core on a night-blue square.
void RegisterProgramIcon() {
  constexpr int kSize = 32;
  std::vector<uint32_t> pixels(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      int d = std::abs(2 * x - (kSize - 1)) + std::abs(2 * y - (kSize - 1));  // diamond distance
      uint32_t colour = 0xFF101830u;
      if (d < 28) colour = 0xFFE0B040u;
      if (d < 12) colour = 0xFF302010u;
      pixels[y * kSize + x] = colour;
    }
  platform::RegisterIconResource(kIconResourceId, kSize, kSize, std::move(pixels));
}
