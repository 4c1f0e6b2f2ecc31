#pragma once
// The system library: getenv, system, clock, time, date, remove, rename.
#include "squirrel/squirrel.h"

SQInteger sqstd_register_systemlib(HSQUIRRELVM v);
