#pragma once
// CRC-32 as zlib computes it; keys archive entries and mesh controller ids.
#include <cstddef>
#include <cstdint>

uint32_t CalcCrc32(size_t count, const void* bytes);
