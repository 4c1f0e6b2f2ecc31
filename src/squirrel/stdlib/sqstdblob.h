#pragma once
// The blob library: a growable byte buffer class on the stream interface, and the bit-cast
// and byte-swap helpers.
#include "squirrel/squirrel.h"

// Pushes a new blob of `size` zero bytes and returns its buffer (null on failure).
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr);
SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);

// Registers blob, stream and the cast/swap functions into the table at the top of the stack.
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);
