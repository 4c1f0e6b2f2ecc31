/*
 * Reads and writes compiled Squirrel functions as a little-endian byte stream through
 * caller-supplied read and write callbacks. ReadClosure and WriteClosure frame the data with a
 * head tag, a character size and a tail tag, and Proto in between handles one function and
 * recurses into its nested ones. The Reader and Writer mirror each other step for step, so a
 * change to the layout has to be made in both. Failures travel as StreamError and become a false
 * result with a message at the two entry points.
 */
#include "squirrel/proto/sqbytecode.h"

#include <cstring>

namespace sqbytecode {
namespace {

constexpr uint32_t kTagHead = 0x53514952;  // "RIQS" on disk
constexpr uint32_t kTagTail = 0x5441494C;  // "LIAT" on disk
constexpr uint32_t kTagPart = 0x50415254;  // "TRAP" on disk
constexpr uint32_t kCharSize = 1;

// The four value types that can appear in a stream; another tag makes Reader::Object fail with the
// type's name in the message.
constexpr uint32_t kTypeNull = 0x01000001;
constexpr uint32_t kTypeInteger = 0x05000002;
constexpr uint32_t kTypeFloat = 0x05000004;
constexpr uint32_t kTypeString = 0x08000010;

// Nested functions are read recursively; a corrupted stream must not be able to nest them
// deeply enough to exhaust the native stack. Real scripts nest a handful of levels.
constexpr int kMaxNesting = 200;
// Strings are read in pieces, so a corrupted length cannot make us allocate more than the
// stream actually holds.
constexpr int32_t kStringChunk = 64 * 1024;

const char kCorrupted[] = "invalid or corrupted closure stream";
const char kReadFailure[] = "io error, read function failure, the origin stream could be corrupted/trucated";
const char kWriteFailure[] = "io error (write function failure)";

// Type names of the full type tags, for the "cannot serialize" message.
const char* TypeName(uint32_t tag) {
  switch (tag) {
    case 0x01000001: return "null";
    case 0x05000002: return "integer";
    case 0x05000004: return "float";
    case 0x01000008: return "bool";
    case 0x08000010: return "string";
    case 0x0A000020: return "table";
    case 0x08000040: return "array";
    case 0x0A000080: return "userdata";
    case 0x08000100: return "function";
    case 0x08000200: return "function";
    case 0x08000400: return "generator";
    case 0x00000800: return "userdata";
    case 0x08001000: return "thread";
    case 0x08002000: return "function";
    case 0x08004000: return "class";
    case 0x0A008000: return "instance";
    case 0x08010000: return "weakref";
    default: return "unknown";
  }
}

// Thrown inside the reader and writer, turned into the error string at the entry points.
struct StreamError {
  std::string message;
};

class Reader {
 public:
  explicit Reader(const ReadFn& read) : read_(read) {}

  // A short read counts as failure and is not retried, so the callback must deliver the full size
  // in one call. Zero sizes, as for an empty string, never reach it.
  void Bytes(void* dst, int32_t size) {
    if (size == 0) return;
    if (read_(dst, size) != size) throw StreamError{kReadFailure};
  }
  uint32_t U32() {
    uint8_t b[4];
    Bytes(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint8_t U8() {
    uint8_t b;
    Bytes(&b, 1);
    return b;
  }
  void Tag(uint32_t expected) {
    if (U32() != expected) throw StreamError{kCorrupted};
  }
  // Counts are stored as signed 32-bit values; 0xFFFFFFFF reads as -1 and is refused, which keeps
  // loop bounds and string lengths non-negative.
  int32_t Count() {
    int32_t n = I32();
    if (n < 0) throw StreamError{kCorrupted};
    return n;
  }

  sqproto::Value Object() {
    uint32_t type = U32();
    switch (type) {
      case kTypeNull: return sqproto::Value::Null();
      case kTypeInteger: return sqproto::Value::Int(I32());
      case kTypeFloat: {
        uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return sqproto::Value::Float(f);
      }
      case kTypeString: {
        int32_t len = Count();
        std::string s;
        // A length of 150000 is read as 65536, 65536 and 18928 bytes, and the string grows only by
        // the piece about to be read.
        while (len > 0) {
          int32_t piece = len < kStringChunk ? len : kStringChunk;
          size_t at = s.size();
          s.resize(at + piece);
          Bytes(&s[at], piece);
          len -= piece;
        }
        return sqproto::Value::Str(std::move(s));
      }
      default: throw StreamError{std::string("cannot serialize a ") + TypeName(type)};
    }
  }

  // Stricter than Object(): a local variable's name must be a string, whereas the function's own
  // name and source name may be null.
  std::string Name() {
    sqproto::Value v = Object();
    if (v.kind != sqproto::Value::Kind::String) throw StreamError{kCorrupted};
    return std::move(v.s);
  }

  void Proto(sqproto::FunctionProto& p, int depth) {
    // The outermost function has depth 0, so depth 200 still loads and 201 is refused.
    if (depth > kMaxNesting) throw StreamError{kCorrupted};
    Tag(kTagPart);
    p.sourceName = Object();
    p.name = Object();
    Tag(kTagPart);
    // The eight counts come together ahead of the sections and must be read in exactly this order,
    // the one the Writer uses. A part tag that fails to match later on shows that reader and
    // stream have fallen out of step.
    int32_t nliterals = Count();
    int32_t nparameters = Count();
    int32_t noutervalues = Count();
    int32_t nlocalvarinfos = Count();
    int32_t nlineinfos = Count();
    int32_t ndefaultparams = Count();
    int32_t ninstructions = Count();
    int32_t nfunctions = Count();

    // Elements are appended as they arrive rather than reserved from the counts, so a
    // corrupted count fails at the first short read instead of allocating.
    Tag(kTagPart);
    for (int32_t i = 0; i < nliterals; ++i) p.literals.push_back(Object());
    Tag(kTagPart);
    for (int32_t i = 0; i < nparameters; ++i) p.parameters.push_back(Object());
    Tag(kTagPart);
    for (int32_t i = 0; i < noutervalues; ++i) {
      sqproto::OuterValue o;
      uint32_t kind = U32();
      if (kind > uint32_t(sqproto::OuterKind::Outer)) throw StreamError{kCorrupted};
      o.kind = static_cast<sqproto::OuterKind>(kind);
      o.src = Object();
      o.name = Object();
      p.outerValues.push_back(std::move(o));
    }
    Tag(kTagPart);
    for (int32_t i = 0; i < nlocalvarinfos; ++i) {
      sqproto::LocalVarInfo l;
      l.name = Name();
      l.pos = U32();
      l.startOp = U32();
      l.endOp = U32();
      p.localVarInfos.push_back(std::move(l));
    }
    Tag(kTagPart);
    for (int32_t i = 0; i < nlineinfos; ++i) {
      sqproto::LineInfo li;
      li.line = I32();
      li.op = I32();
      p.lineInfos.push_back(li);
    }
    Tag(kTagPart);
    for (int32_t i = 0; i < ndefaultparams; ++i) p.defaultParams.push_back(I32());
    Tag(kTagPart);
    for (int32_t i = 0; i < ninstructions; ++i) {
      uint8_t b[8];
      // Eight bytes per instruction with arg1 first, not in argument order: 05 00 00 00 0A 02 00
      // 00 means arg1 5, op 10, arg0 2, arg2 0 and arg3 0.
      Bytes(b, 8);
      sqproto::Instruction ins;
      ins.arg1 = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                      uint32_t(b[3]) << 24);
      ins.op = b[4];
      ins.arg0 = b[5];
      ins.arg2 = b[6];
      ins.arg3 = b[7];
      p.instructions.push_back(ins);
    }
    Tag(kTagPart);
    for (int32_t i = 0; i < nfunctions; ++i) {
      auto child = std::make_unique<sqproto::FunctionProto>();
      // A child is read completely, including its own trailing fields, before the next one starts;
      // the parent's stack size and flags follow the last child.
      Proto(*child, depth + 1);
      p.functions.push_back(std::move(child));
    }
    p.stackSize = I32();
    p.isGenerator = U8() != 0;
    p.hasVarargs = U8() != 0;
  }

 private:
  const ReadFn& read_;
};

class Writer {
 public:
  explicit Writer(const WriteFn& write) : write_(write) {}

  void Bytes(const void* src, int32_t size) {
    if (size == 0) return;
    if (write_(src, size) != size) throw StreamError{kWriteFailure};
  }
  void U32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Bytes(b, 4);
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U8(uint8_t v) { Bytes(&v, 1); }
  // The limit matches the signed count in the Reader, which would take a larger value for a
  // negative one.
  void Count(size_t n) {
    if (n > 0x7FFFFFFF) throw StreamError{kWriteFailure};
    I32(static_cast<int32_t>(n));
  }

  void Object(const sqproto::Value& v) {
    switch (v.kind) {
      case sqproto::Value::Kind::Null: U32(kTypeNull); break;
      case sqproto::Value::Kind::Integer: U32(kTypeInteger); I32(v.i); break;
      case sqproto::Value::Kind::Float: {
        uint32_t bits;
        // Copies the bit pattern rather than converting the number, so 1.0f is stored as
        // 0x3F800000 and reads back bit for bit.
        std::memcpy(&bits, &v.f, 4);
        U32(kTypeFloat);
        U32(bits);
        break;
      }
      case sqproto::Value::Kind::String:
        U32(kTypeString);
        Count(v.s.size());
        Bytes(v.s.data(), static_cast<int32_t>(v.s.size()));
        break;
    }
  }

  void Proto(const sqproto::FunctionProto& p) {
    U32(kTagPart);
    Object(p.sourceName);
    Object(p.name);
    U32(kTagPart);
    Count(p.literals.size());
    Count(p.parameters.size());
    Count(p.outerValues.size());
    Count(p.localVarInfos.size());
    Count(p.lineInfos.size());
    Count(p.defaultParams.size());
    Count(p.instructions.size());
    Count(p.functions.size());
    U32(kTagPart);
    for (const auto& v : p.literals) Object(v);
    U32(kTagPart);
    for (const auto& v : p.parameters) Object(v);
    U32(kTagPart);
    for (const auto& o : p.outerValues) {
      U32(static_cast<uint32_t>(o.kind));
      Object(o.src);
      Object(o.name);
    }
    U32(kTagPart);
    for (const auto& l : p.localVarInfos) {
      // Wrapped in a Value so that the string type tag is written too, which Name() in the Reader
      // expects.
      Object(sqproto::Value::Str(l.name));
      U32(l.pos);
      U32(l.startOp);
      U32(l.endOp);
    }
    U32(kTagPart);
    for (const auto& li : p.lineInfos) {
      I32(li.line);
      I32(li.op);
    }
    U32(kTagPart);
    for (int32_t d : p.defaultParams) I32(d);
    U32(kTagPart);
    for (const auto& ins : p.instructions) {
      // Going through unsigned gives negative arguments a defined byte form: -1 is stored as four
      // FF bytes.
      uint32_t a1 = static_cast<uint32_t>(ins.arg1);
      uint8_t b[8] = {uint8_t(a1), uint8_t(a1 >> 8), uint8_t(a1 >> 16), uint8_t(a1 >> 24),
                      ins.op, ins.arg0, ins.arg2, ins.arg3};
      Bytes(b, 8);
    }
    U32(kTagPart);
    for (const auto& f : p.functions) Proto(*f);
    I32(p.stackSize);
    U8(p.isGenerator ? 1 : 0);
    U8(p.hasVarargs ? 1 : 0);
  }

 private:
  const WriteFn& write_;
};

}  // namespace

bool ReadClosure(const ReadFn& read, sqproto::FunctionProto& out, std::string& error) {
  try {
    Reader r(read);
    r.Tag(kTagHead);
    if (r.U32() != kCharSize) throw StreamError{kCorrupted};
    // Filled in a local and moved to out only after the tail tag matches, so a failed read leaves
    // out as it was.
    sqproto::FunctionProto proto;
    r.Proto(proto, 0);
    r.Tag(kTagTail);
    out = std::move(proto);
    return true;
  } catch (const StreamError& e) {
    // Only StreamError is turned into a result; an exception of another type, such as
    // std::bad_alloc, passes through to the caller.
    error = e.message;
    return false;
  }
}

// On failure the bytes already passed to write are not taken back, so the caller has to treat the
// output as incomplete.
bool WriteClosure(const WriteFn& write, const sqproto::FunctionProto& proto, std::string& error) {
  try {
    Writer w(write);
    w.U32(kTagHead);
    w.U32(kCharSize);
    w.Proto(proto);
    w.U32(kTagTail);
    return true;
  } catch (const StreamError& e) {
    error = e.message;
    return false;
  }
}

}  // namespace sqbytecode
