#pragma once
// Shared pieces of the io and blob libraries: type tags, the stream base class and the
// registration of native functions.
#include <string>

#include "squirrel/squirrel.h"
#include "squirrel/stdlib/sqstdio.h"

#define SQSTD_FILE_TYPE_TAG (SQSTD_STREAM_TYPE_TAG | 0x00000001)
#define SQSTD_BLOB_TYPE_TAG (SQSTD_STREAM_TYPE_TAG | 0x00000002)

namespace sqstd {

inline SQUserPointer Tag(uint32_t tag) { return reinterpret_cast<SQUserPointer>(static_cast<uintptr_t>(tag)); }

// Creates a new slot `name` = native closure with its parameter check in the table or class
// at the top of the stack.
void RegisterFunction(HSQUIRRELVM v, const SQRegFunction& f);
// Registers a null-terminated list.
void RegisterFunctions(HSQUIRRELVM v, const SQRegFunction* list);

// Declares the stream class (once per VM, registry key "std_stream", global "stream") and a
// class `name` derived from it with the given type tag, kept in the registry under
// `regName`; the class and `globals` are added to the table at the top of the stack.
SQRESULT DeclareStream(HSQUIRRELVM v, const SQChar* name, SQUserPointer typetag, const SQChar* regName,
                       const SQRegFunction* methods, const SQRegFunction* globals);

// Pushes the class kept in the registry under `regName`; false if it is not there.
bool PushRegistryClass(HSQUIRRELVM v, const SQChar* regName);

// A path as scripts write it in the form the local file system takes: through the host's
// file-name hook when one is installed (sqstd_setfilenamehook), else with '\' read as '/'.
std::string LocalPath(const SQChar* path);

}  // namespace sqstd
