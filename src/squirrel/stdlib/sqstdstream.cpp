/*
 * Implements the script methods shared by stream classes and the helpers that register native
 * functions and classes. A script call lands in a native function, which recovers its SQStream
 * through Self and then works through the virtual interface, so the same code serves files and
 * blobs. DeclareStream derives a concrete class from the common stream class; both are kept in the
 * VM's registry table, where later calls find them again instead of making new ones. LocalPath
 * separately maps script file names to names that can be opened, through a hook if one is
 * installed.
 */
#include "squirrel/stdlib/sqstdstream.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "squirrel/stdlib/sqstdblob.h"

namespace sqstd {
namespace {

// Checks slot 1 before a method touches it. The tag lookup also accepts classes derived from the
// stream class, and IsValid rejects an object that no longer has a usable stream. On failure
// `error` holds the value that the native function must return to raise the script error.
SQStream* Self(HSQUIRRELVM v, SQInteger& error) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, Tag(SQSTD_STREAM_TYPE_TAG)))) {
    error = sq_throwerror(v, "invalid type tag");
    return nullptr;
  }
  auto* self = static_cast<SQStream*>(p);
  if (!self || !self->IsValid()) {
    error = sq_throwerror(v, "the stream is invalid");
    return nullptr;
  }
  return self;
}

// Declares `self` and returns from the enclosing function on failure, so it has to be the first
// statement of a method and can't be wrapped in a block.
#define SETUP_STREAM(v)                  \
  SQInteger setupError = 0;              \
  SQStream* self = Self(v, setupError);  \
  if (!self) return setupError

SQInteger StreamReadBlob(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger size = 0;
  sq_getinteger(v, 2, &size);
  // The request is capped before the buffer is allocated, so a huge argument can't cause a huge
  // allocation. The cap is the whole length, not what remains: with 10 bytes and the position at
  // 8, a request for 100 becomes 10, and the blob is then sized by what Read actually returned.
  if (size > self->Len()) size = self->Len();
  if (size < 0) size = 0;
  std::vector<unsigned char> data(size > 0 ? size : 1);
  SQInteger got = size > 0 ? self->Read(data.data(), size) : 0;
  if (got <= 0) return sq_throwerror(v, "no data left to read");
  SQUserPointer blob = sqstd_createblob(v, got);
  if (!blob) return SQ_ERROR;
  std::memcpy(blob, data.data(), got);
  return 1;
}

// A short read counts as failure, so a value is never built from partly filled bytes.
bool SafeRead(SQStream* self, void* dst, SQInteger size) { return self->Read(dst, size) == size; }

SQInteger StreamReadN(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger format = 0;
  sq_getinteger(v, 2, &format);
  unsigned char b[8];
  switch (format) {
    case 'l': case 'i': {
      if (!SafeRead(self, b, 4)) return sq_throwerror(v, "io error");
      // Assembles the bytes as little-endian whatever the host order. The casts come before the
      // shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
      uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      sq_pushinteger(v, static_cast<SQInteger>(u));
      break;
    }
    case 's': case 'w': {
      if (!SafeRead(self, b, 2)) return sq_throwerror(v, "io error");
      uint16_t u = uint16_t(b[0] | b[1] << 8);
      // The format letter picks the sign: bytes FF FF give -1 for 's' and 65535 for 'w'. The
      // one-byte formats 'c' and 'b' differ in the same way.
      sq_pushinteger(v, format == 's' ? SQInteger(int16_t(u)) : SQInteger(u));
      break;
    }
    case 'c': case 'b': {
      if (!SafeRead(self, b, 1)) return sq_throwerror(v, "io error");
      sq_pushinteger(v, format == 'c' ? SQInteger(int8_t(b[0])) : SQInteger(b[0]));
      break;
    }
    case 'f': {
      if (!SafeRead(self, b, 4)) return sq_throwerror(v, "io error");
      float f;
      std::memcpy(&f, b, 4);
      sq_pushfloat(v, f);
      break;
    }
    case 'd': {
      if (!SafeRead(self, b, 8)) return sq_throwerror(v, "io error");
      double d;
      std::memcpy(&d, b, 8);
      // Eight bytes are consumed, but the script receives the value rounded to SQFloat.
      sq_pushfloat(v, static_cast<SQFloat>(d));
      break;
    }
    default: return sq_throwerror(v, "invalid format");
  }
  return 1;
}

SQInteger StreamWriteBlob(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQUserPointer data = nullptr;
  if (SQ_FAILED(sqstd_getblob(v, 2, &data))) return sq_throwerror(v, "invalid parameter");
  SQInteger size = sqstd_getblobsize(v, 2);
  if (size > 0 && self->Write(data, size) != size) return sq_throwerror(v, "io error");
  sq_pushinteger(v, size);
  return 1;
}

// Takes the value in slot 2 and the format in slot 3, and returns nothing to the script.
SQInteger StreamWriteN(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger format = 0;
  sq_getinteger(v, 3, &format);
  unsigned char b[8];
  SQInteger size = 0;
  switch (format) {
    case 'l': case 'i': case 's': case 'w': case 'c': case 'b': {
      SQInteger i = 0;
      sq_getinteger(v, 2, &i);
      uint32_t u = static_cast<uint32_t>(i);
      // All four low bytes are laid out little-endian and `size` then selects how many are
      // written, so larger values are cut, not rejected: 258 as 's' writes 02 01, and 300 as 'b'
      // writes 44.
      b[0] = uint8_t(u); b[1] = uint8_t(u >> 8); b[2] = uint8_t(u >> 16); b[3] = uint8_t(u >> 24);
      size = (format == 'l' || format == 'i') ? 4 : (format == 's' || format == 'w') ? 2 : 1;
      break;
    }
    case 'f': {
      SQFloat f = 0;
      sq_getfloat(v, 2, &f);
      std::memcpy(b, &f, 4);
      size = 4;
      break;
    }
    case 'd': {
      SQFloat f = 0;
      sq_getfloat(v, 2, &f);
      double d = f;
      std::memcpy(b, &d, 8);
      size = 8;
      break;
    }
    default: return sq_throwerror(v, "invalid format");
  }
  if (self->Write(b, size) != size) return sq_throwerror(v, "io error");
  return 0;
}

// Without a third argument the offset counts from the beginning. The optional origin is a
// character code, 'b', 'e' or 'c', and the result of Seek is passed to the script unchanged.
SQInteger StreamSeek(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger offset = 0, origin = SQ_SEEK_SET;
  sq_getinteger(v, 2, &offset);
  if (sq_gettop(v) > 2) {
    SQInteger t = 0;
    sq_getinteger(v, 3, &t);
    switch (t) {
      case 'b': origin = SQ_SEEK_SET; break;
      case 'e': origin = SQ_SEEK_END; break;
      case 'c': origin = SQ_SEEK_CUR; break;
      default: return sq_throwerror(v, "invalid origin");
    }
  }
  sq_pushinteger(v, self->Seek(offset, origin));
  return 1;
}

SQInteger StreamTell(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Tell());
  return 1;
}

SQInteger StreamLen(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Len());
  return 1;
}

SQInteger StreamFlush(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  // Flush reports success as 0, so the test is inverted: the script gets 1 on success and null,
  // which is false in a condition, on failure.
  if (!self->Flush())
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger StreamEos(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  if (self->EOS())
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

// A positive count demands exactly that many arguments including `this`, a negative one at least
// that many. In the masks 'x' is an instance and 'n' a number. The null name ends the list.
const SQRegFunction kStreamMethods[] = {
    {"readblob", StreamReadBlob, 2, "xn"},
    {"readn", StreamReadN, 2, "xn"},
    {"writeblob", StreamWriteBlob, -2, "xx"},
    {"writen", StreamWriteN, 3, "xnn"},
    {"seek", StreamSeek, -2, "xnn"},
    {"tell", StreamTell, 1, "x"},
    {"len", StreamLen, 1, "x"},
    {"eos", StreamEos, 1, "x"},
    {"flush", StreamFlush, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// Pushes the stream base class, creating it (and its registry and global entries) on first use.
// The table to receive the global is just below the top on entry.
void PushStreamClass(HSQUIRRELVM v) {
  if (PushRegistryClass(v, "std_stream")) return;
  // Kept as an absolute index, since the pushes below would shift a relative one.
  SQInteger table = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_stream", -1);
  sq_newclass(v, SQFalse);
  // Self looks for this tag, so it must be set for any method of the class to accept its instance.
  sq_settypetag(v, -1, Tag(SQSTD_STREAM_TYPE_TAG));
  RegisterFunctions(v, kStreamMethods);
  sq_newslot(v, -3, SQFalse);  // registry.std_stream = class
  sq_pop(v, 1);                // registry
  sq_pushstring(v, "stream", -1);
  // sq_newslot consumed the class, so it is fetched once for the global and once more as the
  // result left on the stack.
  PushRegistryClass(v, "std_stream");
  sq_newslot(v, table, SQFalse);
  PushRegistryClass(v, "std_stream");
}

}  // namespace

// Adds one closure to the table or class on top of the stack and leaves that container on top.
void RegisterFunction(HSQUIRRELVM v, const SQRegFunction& f) {
  sq_pushstring(v, f.name, -1);
  sq_newclosure(v, f.f, 0);
  sq_setparamscheck(v, f.nparamscheck, f.typemask);
  sq_setnativeclosurename(v, -1, f.name);
  sq_newslot(v, -3, SQFalse);
}

void RegisterFunctions(HSQUIRRELVM v, const SQRegFunction* list) {
  for (; list && list->name; ++list) RegisterFunction(v, *list);
}

// Pushes the class and returns true, or returns false with the stack height unchanged. An entry
// that isn't a class counts as absent.
bool PushRegistryClass(HSQUIRRELVM v, const SQChar* regName) {
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, regName, -1);
  if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_CLASS) {
    sq_remove(v, -2);  // registry
    return true;
  }
  sq_settop(v, top);
  return false;
}

// registry[regName] = class : stream { methods }, made once per VM. The target table is at
// `table`, for the stream class's global.
static bool MakeStreamClass(HSQUIRRELVM v, SQInteger table, SQUserPointer typetag, const SQChar* regName,
                            const SQRegFunction* methods) {
  SQInteger top = sq_gettop(v);
  if (PushRegistryClass(v, regName)) {
    sq_settop(v, top);
    return true;
  }
  sq_pushregistrytable(v);
  sq_pushstring(v, regName, -1);
  // PushStreamClass expects the target table on top, so a second reference is pushed for it and
  // removed afterwards. That leaves registry, name and base class; sq_newclass replaces the base
  // with the derived class, ready for the slot at -3.
  sq_push(v, table);
  PushStreamClass(v);
  sq_remove(v, -2);
  if (SQ_FAILED(sq_newclass(v, SQTrue))) {
    sq_settop(v, top);
    return false;
  }
  sq_settypetag(v, -1, typetag);
  RegisterFunctions(v, methods);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
  return true;
}

// Needs the target table on top and leaves it there on success. The class is built once, but its
// global name and the functions in `globals` are set on every call, so another table can receive
// them too.
SQRESULT DeclareStream(HSQUIRRELVM v, const SQChar* name, SQUserPointer typetag, const SQChar* regName,
                       const SQRegFunction* methods, const SQRegFunction* globals) {
  if (sq_gettype(v, -1) != OT_TABLE) return sq_throwerror(v, "table expected");
  SQInteger top = sq_gettop(v);
  if (!MakeStreamClass(v, top, typetag, regName, methods)) return SQ_ERROR;
  sq_pushstring(v, name, -1);
  PushRegistryClass(v, regName);
  sq_newslot(v, top, SQFalse);
  RegisterFunctions(v, globals);
  sq_settop(v, top);
  return SQ_OK;
}

namespace {
SQFileNameHook g_fileNameHook = nullptr;

// The gap from 0xA0 to 0xDF holds single-byte characters in code page 932.
bool IsCp932LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
}  // namespace

std::string LocalPath(const SQChar* path) {
  if (!path) return std::string();
  if (g_fileNameHook) return g_fileNameHook(path);
  // No host rules: the name as given, with either separator (the second byte of a
  // double-byte character is never one).
  std::string name;
  for (const char* p = path; *p;) {
    // A trail byte may equal '\': the pair 83 5C is copied whole, where a bytewise loop would turn
    // 5C into '/'. The p[1] test keeps a lone lead byte at the end from carrying the loop past the
    // terminator.
    if (IsCp932LeadByte(static_cast<unsigned char>(*p)) && p[1]) {
      name.append(p, 2);
      p += 2;
      continue;
    }
    name.push_back(*p == '\\' ? '/' : *p);
    ++p;
  }
  return name;
}

}  // namespace sqstd

// Passing null brings back the plain separator conversion in LocalPath.
void sqstd_setfilenamehook(SQFileNameHook hook) { sqstd::g_fileNameHook = hook; }
