#pragma once
// The source compiler: Squirrel 2.2 text to a plain-data prototype.
#include <cstddef>
#include <string>

#include "squirrel/proto/sqproto.h"

namespace sqcompiler {

struct CompileError {
  std::string message;  // the compiler's own message text, e.g. "expression expected"
  std::string source;   // the source name given to the compiler
  int line = 0;
  int column = 0;
};

// Compiles `size` bytes of source. `consts` holds the VM's constant table (may be null:
// constants then live only for this compilation). `debugInfo` emits LINE instructions.
// Returns false with `error` filled on a syntax error; never throws, never overflows the
// native stack on deeply nested input.
bool Compile(const char* text, size_t size, const std::string& sourceName, bool debugInfo,
             sqproto::IConstTable* consts, sqproto::FunctionProto& out, CompileError& error);

}  // namespace sqcompiler
