/*
 * Keeps one generator that all callers share, so each draw moves the sequence on for everyone and
 * a reseed restarts it for all. Seeding marks the block as used up; the next draw then renews all
 * 624 words before handing out the first.
 */
#include "core/random.h"

namespace {
constexpr int kN = 624;
constexpr int kM = 397;

struct Mt19937 {
  uint32_t state[kN];
  int index = kN + 1;  // kN + 1: never seeded

  void Seed(uint32_t seed) {
    state[0] = seed;
    for (int i = 1; i < kN; ++i) state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + static_cast<uint32_t>(i);
    index = kN;
  }

  uint32_t Next() {
    if (index >= kN) {
      if (index == kN + 1) Seed(5489u);
      for (int i = 0; i < kN; ++i) {
        // Renews in place, so the order must stay ascending: from i = 227 on, (i + 397) % 624
        // wraps to words this pass has already renewed.
        uint32_t y = (state[i] & 0x80000000u) | (state[(i + 1) % kN] & 0x7FFFFFFFu);
        state[i] = state[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
      }
      index = 0;
    }
    uint32_t y = state[index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
  }
};

Mt19937& Generator() {
  static Mt19937 generator;
  return generator;
}

// Seeded with a fixed value at program load, as the engine always was.
struct InitialSeed {
  InitialSeed() { Generator().Seed(5489u); }
} g_initialSeed;
}  // namespace

void SeedRandom(uint32_t seed) { Generator().Seed(seed); }
uint32_t GenerateRandom() { return Generator().Next(); }
