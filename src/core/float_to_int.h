#pragma once
// Float-to-integer conversions of values that come from files and scripts. A plain cast of an
// out-of-range or NaN value is undefined; these give 0 for NaN and saturate at the range's ends.
#include <cstdint>
#include <limits>

// Truncates toward zero into int32_t: NaN gives 0, values beyond the range give its ends.
inline int32_t TruncateToInt(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Truncates, then clamps into [low, high] (a colour channel, a byte).
inline int32_t TruncateToRange(double value, int32_t low, int32_t high) {
  const int32_t v = TruncateToInt(value);
  return v < low ? low : v > high ? high : v;
}

// A 0..1 level as a 0..255 byte (alpha): truncated in double precision, then clamped.
inline uint32_t LevelToByte(double level) { return static_cast<uint32_t>(TruncateToRange(level * 255.0, 0, 255)); }

