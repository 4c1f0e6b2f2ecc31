/*
 * Gives scripts a set of math functions as native closures. Two templates adapt plain double
 * functions to the calling convention of the VM: arguments start at stack slot 2, because slot 1
 * holds `this`, and the return value tells the VM how many results were pushed.
 * sqstd_register_mathlib installs the function table and two constants. The random functions and
 * RAND_MAX come from sqcrt, so the limit scripts see belongs to the same generator that they draw
 * from.
 */
#include "squirrel/stdlib/sqstdmath.h"

#include <cmath>

#include "squirrel/proto/sqcrt.h"
#include "squirrel/stdlib/sqstdstream.h"

namespace {

// Each function takes its arguments as floats, computes in double and rounds the result.
template <double (*F)(double)>
SQInteger OneArg(HSQUIRRELVM v) {
  SQFloat f = 0;
  sq_getfloat(v, 2, &f);
  sq_pushfloat(v, static_cast<SQFloat>(F(f)));
  return 1;
}

template <double (*F)(double, double)>
SQInteger TwoArgs(HSQUIRRELVM v) {
  SQFloat a = 0, b = 0;
  sq_getfloat(v, 2, &a);
  sq_getfloat(v, 3, &b);
  sq_pushfloat(v, static_cast<SQFloat>(F(a, b)));
  return 1;
}

// These named functions pin the overloaded std functions to one double signature, which the
// templates need as their argument.
double Sqrt(double x) { return std::sqrt(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Tan(double x) { return std::tan(x); }
double Atan(double x) { return std::atan(x); }
// The order is y first: slot 2 of the call is y and slot 3 is x, so atan2(1, 0) gives PI/2.
double Atan2(double y, double x) { return std::atan2(y, x); }
double Pow(double x, double y) { return std::pow(x, y); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Exp(double x) { return std::exp(x); }
double Fabs(double x) { return std::fabs(x); }

SQInteger Srand(HSQUIRRELVM v) {
  SQInteger seed = 0;
  sq_getinteger(v, 2, &seed);
  sqcrt::Srand(static_cast<uint32_t>(seed));
  return 0;
}

SQInteger Rand(HSQUIRRELVM v) {
  sq_pushinteger(v, sqcrt::Rand());
  return 1;
}

SQInteger Abs(HSQUIRRELVM v) {
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  // Negating in unsigned arithmetic wraps instead of overflowing. For -5, u is 4294967291 and 0 -
  // u is 5.
  uint32_t u = static_cast<uint32_t>(n);
  sq_pushinteger(v, static_cast<SQInteger>(n < 0 ? 0u - u : u));  // abs(INT_MIN) stays INT_MIN
  return 1;
}

const SQRegFunction kMathFunctions[] = {
    {"sqrt", OneArg<Sqrt>, 2, ".n"},
    {"sin", OneArg<Sin>, 2, ".n"},
    {"cos", OneArg<Cos>, 2, ".n"},
    {"asin", OneArg<Asin>, 2, ".n"},
    {"acos", OneArg<Acos>, 2, ".n"},
    {"log", OneArg<Log>, 2, ".n"},
    {"log10", OneArg<Log10>, 2, ".n"},
    {"tan", OneArg<Tan>, 2, ".n"},
    {"atan", OneArg<Atan>, 2, ".n"},
    {"atan2", TwoArgs<Atan2>, 3, ".nn"},
    {"pow", TwoArgs<Pow>, 3, ".nn"},
    {"floor", OneArg<Floor>, 2, ".n"},
    {"ceil", OneArg<Ceil>, 2, ".n"},
    {"exp", OneArg<Exp>, 2, ".n"},
    {"srand", Srand, 2, ".n"},
    {"rand", Rand, 1, nullptr},
    {"fabs", OneArg<Fabs>, 2, ".n"},
    {"abs", Abs, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Expects the target table on top of the stack. With a key and a value pushed above it the table
// is at -3, and sq_newslot pops both, so the table is back on top for the next entry.
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
  sqstd::RegisterFunctions(v, kMathFunctions);
  sq_pushstring(v, "RAND_MAX", -1);
  sq_pushinteger(v, sqcrt::kRandMax);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "PI", -1);
  sq_pushfloat(v, static_cast<SQFloat>(3.14159265358979323846));
  sq_newslot(v, -3, SQFalse);
  return SQ_OK;
}
