#pragma once
// The process-wide MT19937 generator: game randomness and archive directory unscrambling.
#include <cstdint>

void SeedRandom(uint32_t seed);
// The next output; seeds itself with 5489 when never seeded.
uint32_t GenerateRandom();
