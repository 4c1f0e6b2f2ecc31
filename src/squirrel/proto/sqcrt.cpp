/*
 * Formats numbers and strings for printf-style conversions by working on decimal digit strings
 * rather than leaving the layout of doubles to the host's printf. ParseSpec fills a FormatSpec,
 * and one of the Format functions turns it and a value into text. For doubles, Decompose yields
 * sign, digits and exponent, RoundDigits cuts the digits to length, a style function lays them out
 * and Pad adds sign and width. Integers other than characters go through the host's snprintf with
 * a rebuilt format. The random generator keeps its state per thread, and the clock counts from
 * static initialisation.
 */
#include "squirrel/proto/sqcrt.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sqcrt {
namespace {

// The runtime converts a double to at most 17 significant decimal digits, correctly rounded;
// any further digits print as zeros. Infinities and NaNs become the pseudo-digit strings
// "1#INF", "1#IND", "1#QNAN" and "1#SNAN" and then go through the same rounding and layout,
// which is where forms such as "1.#INF00" and "1.#J" come from.
constexpr int kMaxDigits = 17;

struct Decimal {
  bool negative = false;
  bool special = false;
  std::string digits;  // significant digits; value = d0.d1d2... x 10^exponent
  int exponent = 0;
};

Decimal Decompose(double v) {
  Decimal d;
  // signbit rather than a comparison with zero, so that -0.0 and NaNs with the sign bit set keep
  // their minus.
  d.negative = std::signbit(v);
  if (std::isinf(v)) {
    d.special = true;
    d.digits = "1#INF";
    return d;
  }
  if (std::isnan(v)) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    uint64_t mantissa = bits & 0x000FFFFFFFFFFFFFull;
    bool quiet = (mantissa & 0x0008000000000000ull) != 0;
    d.special = true;
    if (!quiet)
      d.digits = "1#SNAN";
    else if (d.negative && mantissa == 0x0008000000000000ull)
      d.digits = "1#IND";  // the x86 default NaN
    else
      d.digits = "1#QNAN";
    return d;
  }
  // Zero gets the single digit "0" with exponent 0; the readers of the digit string supply further
  // zeros on demand.
  if (v == 0.0) {
    d.digits = "0";
    return d;
  }
  char buf[64];
  // 17 significant digits are one before the point and 16 after. 1234.5 prints as
  // "1.2345000000000000e+03", which becomes the digits "12345000000000000" and exponent 3.
  std::snprintf(buf, sizeof buf, "%.*e", kMaxDigits - 1, std::fabs(v));
  // buf is "d.dddddddddddddddde[+-]XX"
  d.digits.push_back(buf[0]);
  const char* p = buf + 2;
  while (*p && *p != 'e') d.digits.push_back(*p++);
  if (*p == 'e') d.exponent = std::atoi(p + 1);
  return d;
}

// The first n significant characters, rounded half-up on the next one, as the runtime rounds
// its digit string. A carry out of the first digit gives "1" followed by n zeros and bumps
// the exponent. n <= 0 gives "" unless the first digit rounds up into a new leading 1.
std::string RoundDigits(const Decimal& d, int n, int& exponent) {
  exponent = d.exponent;
  // Positions past the stored digits read as '0', which is how a precision beyond 17 digits prints
  // zeros.
  auto at = [&](int k) { return k >= 0 && k < int(d.digits.size()) ? d.digits[k] : '0'; };
  if (n < 0) return std::string();
  std::string r;
  r.reserve(n + 1);
  for (int k = 0; k < n; ++k) r.push_back(at(k));
  // The comparison is on characters, so letters round up too: "1#INF" cut to three characters is
  // "1#I", the next one is 'N', and the result is "1#J".
  if (at(n) >= '5') {
    int k = n - 1;
    while (k >= 0 && r[k] == '9') r[k--] = '0';
    if (k >= 0) {
      ++r[k];
    } else {
      // Every kept digit was a 9, or none was kept. For 0.75 with precision 0, n is 0 and the next
      // digit is 7, so the result is "1" with the exponent going from -1 to 0.
      r.insert(r.begin(), '1');
      ++exponent;
    }
  }
  return r;
}

// At least three exponent digits: 5 gives "e+005" and -12 gives "e-012".
std::string Exponent(int e, char letter) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%c%03d", letter, e < 0 ? '-' : '+', e < 0 ? -e : e);
  return buf;
}

// Fixed notation of the rounded digits r whose first digit has decimal exponent e.
std::string Fixed(const std::string& r, int e, int precision, bool point) {
  auto at = [&](int k) { return k >= 0 && k < int(r.size()) ? r[k] : '0'; };
  std::string out;
  int intDigits = e + 1;
  if (intDigits <= 0 || r.empty()) {
    out.push_back('0');
  } else {
    for (int k = 0; k < intDigits; ++k) out.push_back(at(k));
  }
  if (precision > 0 || point) out.push_back('.');
  // For values below 0.1 the index starts negative and reads '0', which produces the zeros after
  // the point: "123" with exponent -3 and precision 5 gives "0.00123".
  for (int j = 0; j < precision; ++j) out.push_back(r.empty() ? '0' : at(intDigits + j));
  return out;
}

std::string FixedStyle(const Decimal& d, int precision, bool point) {
  int e;
  // Digits needed are those before the point plus the precision. A small value can make this zero
  // or negative, which RoundDigits accepts.
  std::string r = RoundDigits(d, d.exponent + 1 + precision, e);
  return Fixed(r, e, precision, point);
}

std::string ExpStyle(const Decimal& d, int precision, bool point, char letter) {
  int e;
  std::string r = RoundDigits(d, precision + 1, e);
  // A carry returns one digit too many. 9.996 with precision 2 rounds to "1000" and exponent 1;
  // cutting it to "100" gives "1.00e+001".
  r.resize(precision + 1);
  std::string out(1, r[0]);
  if (precision > 0 || point) out.push_back('.');
  out.append(r, 1, std::string::npos);
  return out + Exponent(d.digits == "0" ? 0 : e, letter);
}

// Trims zeros between the point and the exponent or the end, and the point too if nothing remains:
// "1.50000e+010" becomes "1.5e+010", "3.00000" becomes "3".
void StripFractionZeros(std::string& s) {
  size_t dot = s.find('.');
  if (dot == std::string::npos) return;
  size_t exp = s.find_first_of("eE", dot);
  size_t end = exp == std::string::npos ? s.size() : exp;
  size_t last = end;
  while (last > dot + 1 && s[last - 1] == '0') --last;
  if (last == dot + 1) --last;  // nothing left after the point
  s.erase(last, end - last);
}

std::string GeneralStyle(const Decimal& d, int precision, bool alternate, char letter) {
  int p = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
  int x;
  // A trial rounding, needed only for the exponent, since a carry can change the notation.
  // 999999.5 at precision 6 rounds up to exponent 6, so it prints as "1e+006".
  RoundDigits(d, p, x);
  if (d.digits == "0") x = 0;
  std::string out = (x < -4 || x >= p) ? ExpStyle(d, p - 1, alternate, letter)
                                       : FixedStyle(d, p - 1 - x, alternate);
  if (!alternate) StripFractionZeros(out);
  return out;
}

// Width padding: spaces, or zeros after the sign with the '0' flag (for every conversion, strings
// and characters included, as the runtime does).
std::string Pad(const FormatSpec& conv, std::string sign, std::string body) {
  size_t len = sign.size() + body.size();
  if (conv.width <= 0 || len >= size_t(conv.width)) return sign + body;
  size_t fill = conv.width - len;
  // Left alignment is tested before the zero flag and so overrides it; zeros are not added on the
  // right.
  if (conv.left) return sign + body + std::string(fill, ' ');
  if (conv.zero) return sign + std::string(fill, '0') + body;
  return std::string(fill, ' ') + sign + body;
}

std::string SpecPrefix(const FormatSpec& conv) {
  std::string f = "%";
  if (conv.left) f += '-';
  if (conv.plus) f += '+';
  if (conv.space) f += ' ';
  if (conv.alternate) f += '#';
  if (conv.zero) f += '0';
  if (conv.width > 0) f += std::to_string(conv.width);
  if (conv.precision >= 0) f += '.' + std::to_string(conv.precision);
  return f;
}

// The first call reports the full length even when the text was cut, so a result over 127
// characters is formatted again into a buffer of exact size. A formatting error gives an empty
// string.
template <typename T>
std::string Snprintf(const std::string& fmt, T value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
  if (n < 0) return std::string();
  if (n < int(sizeof small)) return std::string(small, n);
  std::vector<char> big(n + 1);
  std::snprintf(big.data(), big.size(), fmt.c_str(), value);
  return std::string(big.data(), n);
}

}  // namespace

bool ParseSpec(std::string_view text, FormatSpec& conv) {
  conv = FormatSpec();
  size_t i = 0;
  if (i >= text.size() || text[i] != '%') return false;
  ++i;
  // Leading zeros are taken as flags before the width is read, so "%05d" means zero flag and width
  // 5.
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '-') conv.left = true;
    else if (c == '+') conv.plus = true;
    else if (c == ' ') conv.space = true;
    else if (c == '#') conv.alternate = true;
    else if (c == '0') conv.zero = true;
    else break;
  }
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    conv.width = conv.width * 10 + (text[i++] - '0');
    // The cap keeps the accumulating product far from int overflow.
    if (conv.width > 100000) return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    // A point without digits means precision 0, which differs from the -1 of no precision at all.
    conv.precision = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      conv.precision = conv.precision * 10 + (text[i++] - '0');
      if (conv.precision > 100000) return false;
    }
  }
  // Exactly one character must be left, so "%5" and "%dx" both fail.
  if (i + 1 != text.size()) return false;
  conv.conversion = text[i];
  return std::strchr("diouxXcsfeEgG", conv.conversion) != nullptr;
}

std::string FormatInteger(const FormatSpec& conv, int32_t value) {
  std::string fmt = SpecPrefix(conv);
  switch (conv.conversion) {
    case 'd': case 'i': return Snprintf(fmt + 'd', int(value));
    case 'c': return Pad(conv, std::string(), std::string(1, static_cast<char>(value)));
    case 'u': case 'o': case 'x': case 'X':
      return Snprintf(fmt + conv.conversion, unsigned(static_cast<uint32_t>(value)));
    default: return std::string();
  }
}

std::string FormatDouble(const FormatSpec& conv, double value) {
  Decimal d = Decompose(value);
  std::string body;
  switch (conv.conversion) {
    case 'f':
      body = FixedStyle(d, conv.precision < 0 ? 6 : conv.precision, conv.alternate);
      break;
    case 'e': case 'E':
      body = ExpStyle(d, conv.precision < 0 ? 6 : conv.precision, conv.alternate, conv.conversion);
      break;
    case 'g': case 'G':
      body = GeneralStyle(d, conv.precision, conv.alternate, conv.conversion == 'g' ? 'e' : 'E');
      break;
    default: return std::string();
  }
  std::string sign = d.negative ? "-" : conv.plus ? "+" : conv.space ? " " : "";
  // The sign stays apart from the body so that zero padding falls between them: 3.14159 with
  // "%+08.2f" gives "+0003.14".
  return Pad(conv, sign, body);
}

std::string FormatString(const FormatSpec& conv, std::string_view value) {
  size_t len = 0;
  while (len < value.size() && value[len] != '\0') ++len;
  if (conv.precision >= 0 && size_t(conv.precision) < len) len = conv.precision;
  return Pad(conv, std::string(), std::string(value.substr(0, len)));
}

std::string FormatFloatG(float value) {
  FormatSpec conv;
  conv.conversion = 'g';
  return FormatDouble(conv, value);
}

std::string FormatFloat14G(float value) {
  FormatSpec conv;
  conv.conversion = 'g';
  conv.precision = 14;
  return FormatDouble(conv, value);
}

namespace {
thread_local uint32_t randState = 1;
const auto startTime = std::chrono::steady_clock::now();
}  // namespace

int32_t Rand() {
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From state 1 the new
  // state is 2745024, and its bits 16 to 30 give 41.
  randState = randState * 214013u + 2531011u;
  return static_cast<int32_t>((randState >> 16) & 0x7FFF);
}

void Srand(uint32_t seed) { randState = seed; }

int32_t Clock() {
  auto elapsed = std::chrono::steady_clock::now() - startTime;
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace sqcrt
