#include "script/table_file.h"

#include <algorithm>
#include <cstring>

#include "core/compress.h"
#include "io/file_reader.h"
#include "script/saved_file.h"

namespace {

class StreamWriter {
 public:
  explicit StreamWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Bytes(const void* p, size_t n) {
    if (out_.size() + n > kTableStreamLimit) {
      full_ = true;
      return;
    }
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void U32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Bytes(b, 4);
  }
  // Up to the first zero byte, as the string's text.
  void String(const char* s, size_t size) {
    size_t n = strnlen(s, size);
    U32(static_cast<uint32_t>(n));
    Bytes(s, n);
  }
  bool Full() const { return full_; }

 private:
  std::vector<uint8_t>& out_;
  bool full_ = false;
};

// The deepest container body a table file holds (the saved object's own body is at 0); the
// reader refuses anything deeper as damage, so the writer never writes it.
constexpr size_t kTableDepthLimit = 256;

// The containers whose bodies are being written, outermost first.
using ContainerPath = std::vector<const SQRefCounted*>;

bool WriteBody(HSQUIRRELVM vm, SQInteger idx, StreamWriter& w, ContainerPath& path);

void WriteString(HSQUIRRELVM vm, SQInteger idx, StreamWriter& w) {
  const SQChar* s = "";
  sq_getstring(vm, idx, &s);
  w.String(s, static_cast<size_t>(sq_getsize(vm, idx)));
}

// False when the stream would pass its limit, or the container holds itself or nests deeper
// than a table file holds (a file that could never be read back).
bool WriteBody(HSQUIRRELVM vm, SQInteger idx, StreamWriter& w, ContainerPath& path) {
  SQObjectType type = sq_gettype(vm, idx);
  if (type != OT_TABLE && type != OT_ARRAY) {
    w.U32(kTableTagNull);
    return !w.Full();
  }
  HSQOBJECT self;
  sq_getstackobj(vm, idx, &self);
  if (path.size() > kTableDepthLimit || std::find(path.begin(), path.end(), self._unVal.pRefCounted) != path.end())
    return false;
  path.push_back(self._unVal.pRefCounted);
  bool ok = true;
  SQInteger top = sq_gettop(vm);
  sq_push(vm, idx);
  sq_pushnull(vm);
  while (ok && !w.Full() && SQ_SUCCEEDED(sq_next(vm, -2))) {
    SQInteger key = sq_gettop(vm) - 1, value = sq_gettop(vm);
    SQObjectType keyType = sq_gettype(vm, key);
    if (keyType == OT_INTEGER) {
      SQInteger i = 0;
      sq_getinteger(vm, key, &i);
      w.U32(kTableTagInteger);
      w.U32(static_cast<uint32_t>(i));
    } else if (keyType == OT_STRING) {
      w.U32(kTableTagString);
      WriteString(vm, key, w);
    } else {
      sq_pop(vm, 2);
      continue;
    }
    SQObjectType valueType = sq_gettype(vm, value);
    w.U32(static_cast<uint32_t>(valueType));
    switch (valueType) {
      case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(vm, value, &b);
        uint8_t byte = b ? 1 : 0;
        w.Bytes(&byte, 1);
        break;
      }
      case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(vm, value, &i);
        w.U32(static_cast<uint32_t>(i));
        break;
      }
      case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(vm, value, &f);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        w.U32(bits);
        break;
      }
      case OT_STRING:
        WriteString(vm, value, w);
        break;
      case OT_ARRAY: {
        SQInteger n = sq_getsize(vm, value);
        w.U32(static_cast<uint32_t>(n));
        if (n != 0) ok = WriteBody(vm, value, w, path);
        break;
      }
      case OT_TABLE:
        ok = WriteBody(vm, value, w, path);
        break;
      default:
        break;
    }
    sq_pop(vm, 2);
  }
  sq_settop(vm, top);
  path.pop_back();
  w.U32(kTableTagNull);
  return ok && !w.Full();
}

class StreamReader {
 public:
  StreamReader(const uint8_t* data, uint32_t size) : p_(data), end_(data + size) {}
  bool U32(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
    p_ += 4;
    return true;
  }
  bool U8(uint8_t& v) {
    if (end_ - p_ < 1) return false;
    v = *p_++;
    return true;
  }
  // A counted string; the count is checked against the bytes left.
  bool String(const char*& s, uint32_t& n) {
    if (!U32(n) || static_cast<uint32_t>(end_ - p_) < n) return false;
    s = reinterpret_cast<const char*>(p_);
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// One container body. `vm` null: only checks the structure. With a VM: the container is at
// `container` and receives every entry by raw set.
bool ReadBody(StreamReader& r, HSQUIRRELVM vm, SQInteger container, int depth) {
  if (depth > int(kTableDepthLimit)) return false;  // deeper than any saved table: a damaged stream
  for (;;) {
    uint32_t keyTag;
    if (!r.U32(keyTag)) return false;
    SQInteger top = vm ? sq_gettop(vm) : 0;
    if (keyTag == kTableTagInteger) {
      uint32_t k;
      if (!r.U32(k)) return false;
      if (vm) sq_pushinteger(vm, static_cast<int32_t>(k));
    } else if (keyTag == kTableTagString) {
      const char* s;
      uint32_t n;
      if (!r.String(s, n)) return false;
      if (vm) sq_pushstring(vm, s, static_cast<SQInteger>(n));
    } else {
      return true;  // the end tag
    }
    uint32_t valueTag;
    if (!r.U32(valueTag)) return false;
    bool nested = false;
    uint32_t arrayCount = 0;
    switch (valueTag) {
      case kTableTagBool: {
        uint8_t b;
        if (!r.U8(b)) return false;
        if (vm) sq_pushbool(vm, b ? SQTrue : SQFalse);
        break;
      }
      case kTableTagInteger: {
        uint32_t v;
        if (!r.U32(v)) return false;
        if (vm) sq_pushinteger(vm, static_cast<int32_t>(v));
        break;
      }
      case kTableTagFloat: {
        uint32_t bits;
        if (!r.U32(bits)) return false;
        float f;
        std::memcpy(&f, &bits, 4);
        if (vm) sq_pushfloat(vm, f);
        break;
      }
      case kTableTagString: {
        const char* s;
        uint32_t n;
        if (!r.String(s, n)) return false;
        if (vm) sq_pushstring(vm, s, static_cast<SQInteger>(n));
        break;
      }
      case kTableTagArray:
        if (!r.U32(arrayCount)) return false;
        // Every element takes at least nine bytes: a count beyond the stream is damage.
        if (arrayCount > kTableStreamLimit / 9) return false;
        if (vm) sq_newarray(vm, static_cast<SQInteger>(arrayCount));
        nested = arrayCount != 0;
        break;
      case kTableTagTable:
        if (vm) sq_newtable(vm);
        nested = true;
        break;
      default:
        if (vm) sq_settop(vm, top);
        continue;  // a value the format does not hold: nothing stored
    }
    if (!vm) {
      if (nested && !ReadBody(r, nullptr, 0, depth + 1)) return false;
      continue;
    }
    // Store the new value first, then fill it through a handle of its own.
    HSQOBJECT value;
    sq_getstackobj(vm, -1, &value);
    sq_addref(vm, &value);
    sq_rawset(vm, container);
    sq_settop(vm, top);
    bool ok = true;
    if (nested) {
      sq_pushobject(vm, value);
      ok = ReadBody(r, vm, sq_gettop(vm), depth + 1);
      sq_settop(vm, top);
    }
    sq_release(vm, &value);
    if (!ok) return false;
  }
}

}  // namespace

bool WriteTableTags(HSQUIRRELVM vm, SQInteger idx, std::vector<uint8_t>& stream) {
  StreamWriter w(stream);
  ContainerPath path;
  return WriteBody(vm, idx, w, path);
}

bool CheckTableTags(const uint8_t* data, uint32_t size) {
  StreamReader r(data, size);
  return ReadBody(r, nullptr, 0, 0);
}

bool SaveTable(const char* path, Sqrat::Object source) {
  HSQUIRRELVM vm = source.GetVM();
  if (!vm) return false;
  std::vector<uint8_t> stream;
  SQInteger top = sq_gettop(vm);
  source.Push();
  bool fits = WriteTableTags(vm, sq_gettop(vm), stream);
  sq_settop(vm, top);
  if (!fits) return false;  // too large, too deep or holding itself: the old file stays
  std::vector<uint8_t> packed(stream.size() + 1024 + 4);
  uint32_t n = CompressBuffer(static_cast<uint32_t>(stream.size() + 1024), stream.data(),
                              static_cast<uint32_t>(stream.size()), packed.data() + 4);
  if (n == 0) return false;
  packed[0] = uint8_t(n);
  packed[1] = uint8_t(n >> 8);
  packed[2] = uint8_t(n >> 16);
  packed[3] = uint8_t(n >> 24);
  return WriteSavedFile(path, packed.data(), n + 4);
}

bool LoadTable(const char* path, Sqrat::Object target) {
  HSQUIRRELVM vm = target.GetVM();
  if (!vm || (target.GetType() != OT_TABLE && target.GetType() != OT_ARRAY)) return false;
  CFileReader file;
  if (!file.Open(path)) return false;
  uint8_t head[4];
  if (!file.Read(head, 4) || file.GetTransferred() != 4) return false;
  uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  uint32_t size = file.GetSize();
  if (size == 0xFFFFFFFFu || n > size - 4) return false;  // a count beyond the file: truncated
  std::vector<uint8_t> packed(n);
  if (n > 0 && (!file.Read(packed.data(), n) || file.GetTransferred() != n)) return false;
  std::vector<uint8_t> stream(kUncompressLimit);
  uint32_t length = UncompressBuffer(packed.data(), n, stream.data());
  if (length == 0 || !CheckTableTags(stream.data(), length)) return false;
  SQInteger top = sq_gettop(vm);
  target.Push();
  StreamReader r(stream.data(), length);
  ReadBody(r, vm, sq_gettop(vm), 0);
  sq_settop(vm, top);
  return true;
}
