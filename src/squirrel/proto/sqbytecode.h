#pragma once
// Bytecode streams of 32-bit 2.2 builds: the closure record (from its "RIQS" head tag to its
// "LIAT" tail tag) for a plain-data prototype. The 0xFAFA file tag in front of it belongs to
// the file loader and writer, not to this record.
#include <cstdint>
#include <functional>
#include <string>

#include "squirrel/proto/sqproto.h"

namespace sqbytecode {

// Callbacks transfer up to `size` bytes and return the number transferred.
using ReadFn = std::function<int32_t(void* buffer, int32_t size)>;
using WriteFn = std::function<int32_t(const void* buffer, int32_t size)>;

// Reads one closure record. On failure returns false and sets `error` to the VM's message
// ("invalid or corrupted closure stream", "io error, read function failure, ...").
bool ReadClosure(const ReadFn& read, sqproto::FunctionProto& out, std::string& error);
// Writes one closure record.
bool WriteClosure(const WriteFn& write, const sqproto::FunctionProto& proto, std::string& error);

}  // namespace sqbytecode
