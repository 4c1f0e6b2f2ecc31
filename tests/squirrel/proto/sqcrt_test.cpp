// Number formatting, rand and clock as the game's C runtime shows them to scripts. The
// expected texts are the original's outputs in the shared corpus (004-float-format,
// 007-format, 034-math).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "squirrel/proto/sqcrt.h"

namespace {

std::string Fmt(const char* conv, double v) {
  sqcrt::FormatSpec s;
  EXPECT_TRUE(sqcrt::ParseSpec(conv, s)) << conv;
  return sqcrt::FormatDouble(s, v);
}

std::string FmtInt(const char* conv, int32_t v) {
  sqcrt::FormatSpec s;
  EXPECT_TRUE(sqcrt::ParseSpec(conv, s)) << conv;
  return sqcrt::FormatInteger(s, v);
}

float Inf() { return std::numeric_limits<float>::infinity(); }
// The x86 default NaN (0.0/0.0, inf - inf): sign bit set.
float DefaultNaN() { return -std::numeric_limits<float>::quiet_NaN(); }

TEST(Crt, FloatToStringIsPercentG) {
  struct Case { float v; const char* text; } cases[] = {
      {0.0f, "0"}, {-0.0f, "-0"}, {0.1f, "0.1"}, {1.0f / 3, "0.333333"}, {100.0f / 7, "14.2857"},
      {123456.0f, "123456"}, {1234567.0f, "1.23457e+006"}, {999999.0f, "999999"},
      {9999999.0f, "1e+007"}, {0.0001f, "0.0001"}, {0.00001f, "1e-005"}, {0.000123456f, "0.000123456"},
      {1.5e10f, "1.5e+010"}, {-2.5e-3f, "-0.0025"}, {3.4e38f, "3.4e+038"}, {1.17549e-38f, "1.17549e-038"},
      {1.0e-40f, "9.99995e-041"}, {16777217.0f, "1.67772e+007"}, {1.0e5f + 0.25f, "100000"},
      {2147483647.0f, "2.14748e+009"}, {1.0e20f, "1e+020"},
      {Inf(), "1.#INF"}, {-Inf(), "-1.#INF"}, {DefaultNaN(), "-1.#IND"}, {-DefaultNaN(), "1.#QNAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqcrt::FormatFloatG(c.v), c.text) << c.text;
}

TEST(Crt, FloatConversions) {
  struct Case { const char* conv; double v; const char* text; } cases[] = {
      {"%.9g", 0.1f, "0.100000001"}, {"%.9g", 0.0001f, "9.99999975e-005"}, {"%.9g", 1.0e10f, "1e+010"},
      {"%.9g", 9.99999e-41f, "9.9999461e-041"}, {"%.9g", -0.0, "-0"},
      {"%f", 3.14159f, "3.141590"}, {"%.0f", 3.14159f, "3"}, {"%.1f", 3.14159f, "3.1"},
      {"%10.3f", 3.14159f, "     3.142"}, {"%-10.2f", 3.14159f, "3.14      "}, {"%+.2f", 3.14159f, "+3.14"},
      {"%010.4f", -3.14159f, "-0003.1416"}, {"%.2f", -7, "-7.00"}, {"%.10f", 0.1f, "0.1000000015"},
      {"%.3f", 100000008.0f, "100000008.000"}, {"%.1f", 2147483648.0f, "2147483648.0"},
      {"%.20f", 1.0, "1.00000000000000000000"},
      {"%e", 31415.9f, "3.141590e+004"}, {"%.3e", 0.000123f, "1.230e-004"}, {"%E", 1.0e-10f, "1.000000E-010"},
      {"%.0e", 5.0e20f, "5e+020"}, {"%12.4e", -2.5, "-2.5000e+000"}, {"%e", 100, "1.000000e+002"},
      {"%.8e", 2.0f / 3, "6.66666687e-001"},
      {"%g", 100000.0, "100000"}, {"%g", 1000000.0, "1e+006"}, {"%G", 1.0e-10f, "1E-010"},
      {"%.3g", 3.14159f, "3.14"}, {"%10.4g", 2.0f / 3, "    0.6667"}, {"%-8g", 0.5, "0.5     "},
      {"%.12g", 1.0f / 3, "0.333333343267"},
      // 17 correctly rounded significant digits, then zeros.
      {"%f", 1.0e20f, "100000002004087730000.000000"},
      // Ties on the digit string round up.
      {"%.0f", 0.5, "1"}, {"%.0f", 2.5, "3"}, {"%.2f", 0.125, "0.13"}, {"%.2f", 0.006, "0.01"},
      {"%.2f", 0.0004, "0.00"}, {"%.0f", 9.5, "10"}, {"%.1e", 9.96, "1.0e+001"},
      // Specials go through the same layout as digit strings.
      {"%f", Inf(), "1.#INF00"}, {"%e", Inf(), "1.#INF00e+000"}, {"%.1f", Inf(), "1.$"},
      {"%.2f", Inf(), "1.#J"}, {"%f", DefaultNaN(), "-1.#IND00"}, {"%g", -DefaultNaN(), "1.#QNAN"},
      {"%#g", 1.0, "1.00000"}, {"%#.0f", 1.0, "1."}, {"% g", 2.0, " 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fmt(c.conv, c.v), c.text) << c.conv << " " << c.text;
}

// Away from ties and beyond-17-digit cases the runtime prints what an exact formatter prints,
// apart from the exponent's width. Random floats over the whole range catch layout, carry and
// %g switching faults.
std::string Exact(const char* conv, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, conv, v);
  std::string s = buf;
  size_t e = s.find_first_of("eE");
  if (e != std::string::npos && s.size() - e == 4) s.insert(e + 2, "0");  // e+05 -> e+005
  return s;
}

// Significant digits of |v|: the exact expansion and the 17-digit one, with v's decimal exponent.
void Digits(double v, std::string& exact, std::string& seventeen, int& exponent) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.150e", std::fabs(v));
  exact = std::string(1, buf[0]) + std::string(buf + 2, std::strchr(buf, 'e'));
  exponent = std::atoi(std::strchr(buf, 'e') + 1);
  std::snprintf(buf, sizeof buf, "%.16e", std::fabs(v));
  seventeen = std::string(1, buf[0]) + std::string(buf + 2, std::strchr(buf, 'e'));
}

// True if cutting after k digits sits on a tie of either expansion ("5" then zeros).
bool TieAt(const std::string& digits, int k) {
  if (k < 0 || k >= int(digits.size()) || digits[k] != '5') return false;
  return digits.find_first_not_of('0', k + 1) == std::string::npos;
}

TEST(Crt, AgreesWithAnExactFormatterAwayFromTies) {
  std::mt19937 rng(20081023);
  struct Conversion { const char* text; char kind; int precision; } conversions[] = {
      {"%e", 'e', 6}, {"%.3e", 'e', 3}, {"%.0e", 'e', 0}, {"%.9e", 'e', 9},
      {"%f", 'f', 6}, {"%.2f", 'f', 2}, {"%.0f", 'f', 0}, {"%.10f", 'f', 10},
      {"%g", 'g', 6}, {"%.9g", 'g', 9}, {"%.1g", 'g', 1}, {"%#g", 'g', 6}, {"%.14g", 'g', 14},
      {"%+.4e", 'e', 4}, {"%-.3g", 'g', 3}, {"% .3f", 'f', 3}, {"%#.0e", 'e', 0},
  };
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, 4);
    if (!std::isfinite(f)) continue;
    std::string exact, seventeen;
    int exponent;
    Digits(f, exact, seventeen, exponent);
    for (const auto& sp : conversions) {
      // Digits kept: for %g the rounding to P digits decides the style, so check at P.
      int kept = sp.kind == 'e' ? sp.precision + 1 : sp.kind == 'g' ? sp.precision : exponent + 1 + sp.precision;
      if (f == 0.0f) kept = 1;
      if (kept > 17) continue;
      if (TieAt(exact, kept) || TieAt(seventeen, kept)) continue;
      if (sp.kind == 'g') {
        // %g may switch to fixed notation with fewer digits after the point: also skip those cuts.
        bool tie = false;
        for (int k = 0; k <= sp.precision; ++k) tie = tie || TieAt(exact, k) || TieAt(seventeen, k);
        if (tie) continue;
      }
      sqcrt::FormatSpec conv;
      ASSERT_TRUE(sqcrt::ParseSpec(sp.text, conv));
      ASSERT_EQ(sqcrt::FormatDouble(conv, f), Exact(sp.text, f)) << sp.text << " of " << exact << "e" << exponent;
      ++compared;
    }
  }
  EXPECT_GT(compared, 100000);
}

TEST(Crt, IntegerAndStringConversions) {
  struct Case { const char* conv; int32_t v; const char* text; } cases[] = {
      {"%5d", 42, "   42"}, {"%-5d", 42, "42   "}, {"%05d", 42, "00042"}, {"%+05d", 42, "+0042"},
      {"% d", 42, " 42"}, {"%u", -42, "4294967254"}, {"%x", -42, "ffffffd6"}, {"%o", -42, "37777777726"},
      {"%#X", 255, "0XFF"}, {"%03c", 'x', "00x"}, {"%-03c", 'x', "x  "}, {"%#o", 8, "010"}, {"%.4x", 10, "000a"}, {"%3c", 65, "  A"},
      {"%d", -2147483647 - 1, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(FmtInt(c.conv, c.v), c.text) << c.conv;
  EXPECT_EQ(FmtInt("%c", 0), std::string(1, '\0'));

  sqcrt::FormatSpec s;
  ASSERT_TRUE(sqcrt::ParseSpec("%5.1s", s));
  EXPECT_EQ(sqcrt::FormatString(s, "abc"), "    a");
  ASSERT_TRUE(sqcrt::ParseSpec("%05s", s));
  EXPECT_EQ(sqcrt::FormatString(s, "ab"), "000ab");
  ASSERT_TRUE(sqcrt::ParseSpec("%-10s", s));
  EXPECT_EQ(sqcrt::FormatString(s, std::string_view("ab\0cd", 5)), "ab        ");
  for (const char* bad : {"%ld", "%z", "%", "d", "%5.2dx", "%*d"}) EXPECT_FALSE(sqcrt::ParseSpec(bad, s)) << bad;
}

TEST(Crt, RandIsTheRuntimeLcg) {
  sqcrt::Srand(1);
  EXPECT_EQ(sqcrt::Rand(), 41);
  EXPECT_EQ(sqcrt::Rand(), 18467);
  EXPECT_EQ(sqcrt::Rand(), 6334);
  sqcrt::Srand(12345);
  int32_t first = sqcrt::Rand();
  sqcrt::Srand(12345);
  EXPECT_EQ(sqcrt::Rand(), first);
  for (int i = 0; i < 1000; ++i) {
    int32_t r = sqcrt::Rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, sqcrt::kRandMax);
  }
}

TEST(Crt, ClockCountsMilliseconds) {
  int32_t a = sqcrt::Clock();
  EXPECT_GE(a, 0);
  EXPECT_GE(sqcrt::Clock(), a);
}

}  // namespace
