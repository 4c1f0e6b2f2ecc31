#pragma once
// The C runtime behaviour that scripts can see, reproduced as the game's runtime (the
// Microsoft C runtime of the VS2005/2008 era) shows it rather than as glibc does:
// printf-style number formatting (3-digit exponents, 1.#INF / -1.#IND / 1.#QNAN, 17
// significant digits then zeros, round-half-up on the digit string), rand/srand and clock.
#include <cstdint>
#include <string>
#include <string_view>

namespace sqcrt {

// One printf conversion: flags, width, precision and the conversion character.
struct FormatSpec {
  bool left = false;      // '-'
  bool plus = false;      // '+'
  bool space = false;     // ' '
  bool alternate = false; // '#'
  bool zero = false;      // '0'
  int width = 0;
  int precision = -1;     // -1 = not given
  char conversion = 0;
};

// Parses "%[flags][width][.precision]conv" (no length modifiers, no '*'). Returns false if
// the text is not exactly one such conversion.
bool ParseSpec(std::string_view text, FormatSpec& conv);

// d i u o x X c: the 32-bit integer as the runtime prints it.
std::string FormatInteger(const FormatSpec& conv, int32_t value);
// f e E g G: the double as the runtime prints it.
std::string FormatDouble(const FormatSpec& conv, double value);
// s: at most `precision` bytes of the string, stopping at a NUL byte, padded to the width.
std::string FormatString(const FormatSpec& conv, std::string_view value);

// The float's tostring: "%g" of the value widened to double.
std::string FormatFloatG(float value);
// "%.14g", used where error messages and call-stack dumps show a float.
std::string FormatFloat14G(float value);

// The runtime's pseudo-random generator: one LCG state per thread, starting at 1.
constexpr int32_t kRandMax = 32767;
int32_t Rand();
void Srand(uint32_t seed);

// Milliseconds of wall time since the program started, as clock() counts it.
constexpr int32_t kClocksPerSec = 1000;
int32_t Clock();

}  // namespace sqcrt
