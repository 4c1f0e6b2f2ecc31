#pragma once
// Error reporting helpers: a runtime error handler that prints the error, the call stack and
// the locals through the VM's print function, and a compiler error printer.
#include "squirrel/squirrel.h"

void sqstd_seterrorhandlers(HSQUIRRELVM v);
void sqstd_printcallstack(HSQUIRRELVM v);
