/*
 * Runs zlib's crc32 over a buffer in chunks of at most 0x40000000 bytes, as a size_t can exceed
 * its uInt length.
 */
#include "core/crc32.h"

#include <zlib.h>

uint32_t CalcCrc32(size_t count, const void* bytes) {
  if (bytes == nullptr) return 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(bytes);
  while (count > 0) {
    uInt chunk = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
    crc = crc32(crc, p, chunk);
    p += chunk;
    count -= chunk;
  }
  return static_cast<uint32_t>(crc);
}
