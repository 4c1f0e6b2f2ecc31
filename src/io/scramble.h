#pragma once
// The byte scrambling of package archives and converted tables (".cv1"), shared by the game's
// readers and by the packer. These rules only keep names and bytes from being read at a
// glance; they are obfuscation, not protection: anyone with this file can undo them.
#include <cstddef>
#include <cstdint>

#include "core/random.h"

namespace scramble {

// Archive directory, first pass: the generator's seed from the directory size.
inline uint32_t DirectorySeed(uint32_t directorySize) { return (directorySize * 0x9E3779B1u) ^ 0x4B6E3030u; }

// A running one-byte key: a start value and a step that depends on the previous key and the
// index of the byte just processed.
struct RunningKey {
  uint8_t start;
  uint8_t multiplier;
  uint8_t increment;
  uint8_t Next(uint8_t key, size_t index) const {
    return static_cast<uint8_t>(key * multiplier + increment + static_cast<uint8_t>(index));
  }
};
// Archive directory, second pass.
inline constexpr RunningKey kDirectoryKey{0xA5, 13, 0x5F};
// Converted tables.
inline constexpr RunningKey kTableKey{0x7E, 17, 0x35};

inline void ApplyRunningKey(const RunningKey& rule, uint8_t* bytes, size_t count) {
  uint8_t key = rule.start;
  for (size_t i = 0; i < count; ++i) {
    bytes[i] ^= key;
    key = rule.Next(key, i);
  }
}

// Both directory passes. Each is its own inverse, and their order does not matter, so the
// packer and the reader call the same function. Reseeds the process-wide generator.
inline void ScrambleDirectory(uint8_t* bytes, uint32_t size) {
  SeedRandom(DirectorySeed(size));
  for (uint32_t i = 0; i < size; ++i) bytes[i] ^= static_cast<uint8_t>(GenerateRandom() & 0xFF);
  ApplyRunningKey(kDirectoryKey, bytes, size);
}

// The one-byte key of an archive entry, from the offset of its first byte; never 0, so that
// no entry is stored plain.
inline uint8_t EntryKey(uint32_t offset) {
  uint32_t mixed = offset * 0x2F + (offset >> 8) * 0x61 + (offset >> 16) * 0x13 + (offset >> 24);
  uint8_t key = static_cast<uint8_t>(mixed ^ 0xC7);
  return key != 0 ? key : 0x5A;
}

// XORs every byte with the key. Entry reads are the engine's hot path, so this is wide
// vector code, picked for the processor at load time (scramble.cpp).
void ApplyEntryKey(uint8_t key, uint8_t* bytes, size_t count);
// Copies count bytes, XORing each with the key, in one pass.
void CopyWithEntryKey(uint8_t key, uint8_t* to, const uint8_t* from, size_t count);

// Converted tables: the same call scrambles and unscrambles.
inline void ScrambleTable(uint8_t* bytes, size_t count) { ApplyRunningKey(kTableKey, bytes, count); }

}  // namespace scramble
