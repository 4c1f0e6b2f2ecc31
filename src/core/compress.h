#pragma once
// zlib wrappers of the binary table files.
#include <cstdint>

// Output capacity of UncompressBuffer: its destination must hold this many bytes.
constexpr uint32_t kUncompressLimit = 1024000;

// Compresses `sourceLength` bytes into a zlib stream; returns its length, 0 on failure
// (including a destination that is too small).
uint32_t CompressBuffer(uint32_t destinationCapacity, const void* source, uint32_t sourceLength, void* destination);
// Decompresses a whole zlib stream into `destination` (kUncompressLimit bytes); returns the
// length, 0 when the stream is corrupt, truncated or larger than the limit.
uint32_t UncompressBuffer(const void* source, uint32_t sourceLength, void* destination);
