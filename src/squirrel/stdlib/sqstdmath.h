#pragma once
// The math library: float functions computed in double, abs, rand/srand, PI and RAND_MAX.
#include "squirrel/squirrel.h"

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);
