/*
 * Gives scripts a byte buffer held as a native object inside a class instance, plus functions that
 * reinterpret or reorder the bytes of single numbers. The constructor and _cloned attach an SQBlob
 * to the instance and set a release hook that deletes it; the other methods that touch the bytes
 * fetch it back through a type tag check. Host code reaches the same object through the sqstd_
 * functions, which hand out pointers straight into its storage. Such a pointer lasts only until
 * the allocation changes or the instance is released.
 */
#include "squirrel/stdlib/sqstdblob.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "squirrel/stdlib/sqstdstream.h"

namespace {

// A byte buffer with a read/write position. `buffer` is the allocation; `size` the length
// scripts see. Growing the allocation (resize(), or writes past the end) zero-fills it, and
// resize() never lengthens the blob, only makes room.
class SQBlob : public SQStream {
 public:
  // The vector zero-fills itself, and the allocation starts out equal to the length.
  explicit SQBlob(SQInteger size) : buffer_(size), size_(size) {}

  SQInteger Write(void* data, SQInteger n) override {
    if (n <= 0) return 0;
    // Comparing with the room left, rather than adding first, keeps ptr_ + n from overflowing. A
    // refused write stores nothing, not a part.
    if (n > SQ_MAX_BLOB_SIZE - ptr_) return 0;  // the blob cannot grow that far
    if (ptr_ + n > size_) Grow(ptr_ + n - size_);
    std::memcpy(buffer_.data() + ptr_, data, n);
    ptr_ += n;
    return n;
  }
  SQInteger Read(void* data, SQInteger n) override {
    if (n <= 0) return 0;
    if (ptr_ + n > size_) {
      // A read across the end is cut short: with length 10 and position 8, asking for 5 bytes
      // returns 2. At the end it returns 0.
      if (size_ - ptr_ <= 0) return 0;
      n = size_ - ptr_;
    }
    std::memcpy(data, buffer_.data() + ptr_, n);
    ptr_ += n;
    return n;
  }
  // Sets the allocation, and cuts length and position only when they no longer fit. With 8 bytes
  // allocated and length 6, Resize(4) gives length 4, while Resize(20) keeps length 6. A change
  // may move the storage, so earlier Buffer() pointers must not be used afterwards.
  bool Resize(SQInteger n) {
    if (n < 0 || n > SQ_MAX_BLOB_SIZE) return false;
    if (n != SQInteger(buffer_.size())) {
      buffer_.resize(n, 0);
      if (size_ > n) size_ = n;
      if (ptr_ > n) ptr_ = n;
    }
    return true;
  }
  // Swaps whole pairs only, so an odd last byte stays: 01 02 03 04 05 becomes 02 01 04 03 05.
  void Swap2() {
    for (SQInteger i = 0; i + 1 < size_; i += 2) std::swap(buffer_[i], buffer_[i + 1]);
  }
  // Reverses each whole group of four; one to three bytes left over at the end stay as they are.
  void Swap4() {
    for (SQInteger i = 0; i + 3 < size_; i += 4) {
      std::swap(buffer_[i], buffer_[i + 3]);
      std::swap(buffer_[i + 1], buffer_[i + 2]);
    }
  }
  SQInteger Flush() override { return 0; }
  SQInteger Tell() override { return ptr_; }
  SQInteger Len() override { return size_; }
  // The target is worked out in 64 bits so that position plus offset cannot wrap. The end itself
  // is allowed, anything past it is not, and a failed seek leaves the position alone. With length
  // 10, offset -3 from the end lands on 7.
  SQInteger Seek(SQInteger offset, SQInteger origin) override {
    int64_t target;
    switch (origin) {
      case SQ_SEEK_SET: target = offset; break;
      case SQ_SEEK_CUR: target = int64_t(ptr_) + offset; break;
      case SQ_SEEK_END: target = int64_t(size_) + offset; break;
      default: return -1;
    }
    if (target < 0 || target > size_) return -1;
    ptr_ = static_cast<SQInteger>(target);
    return 0;
  }
  bool IsValid() override { return true; }
  bool EOS() override { return ptr_ == size_; }

  // Never null, so that an empty blob's buffer still tells success from failure.
  unsigned char* Buffer() { return buffer_.empty() ? &empty_ : buffer_.data(); }
  // Does no range check; callers compare the index with Len() first, since bytes between the
  // length and the allocation are not part of the blob.
  unsigned char& At(SQInteger i) { return buffer_[i]; }

 private:
  // Lengthens the blob by n bytes, enlarging the allocation if needed. With length and allocation
  // both 4, a 2-byte write at the end gives an allocation of 8 and a length of 6.
  void Grow(SQInteger n) {
    if (size_ + n > SQInteger(buffer_.size())) {
      // Double the allocation unless the write needs more.
      SQInteger want = size_ + n > size_ * 2 ? size_ + n : size_ * 2;
      // Capping the doubled size still leaves enough room, because Write has already checked that
      // the new length is within SQ_MAX_BLOB_SIZE.
      Resize(want < SQ_MAX_BLOB_SIZE ? want : SQ_MAX_BLOB_SIZE);
    }
    size_ += n;
  }

  std::vector<unsigned char> buffer_;
  // The order 0 <= ptr_ <= size_ <= buffer_.size() holds between calls; Read and Write rely on it
  // for their copies.
  SQInteger size_ = 0;
  SQInteger ptr_ = 0;
  unsigned char empty_ = 0;
};

// Returns null when the instance at index 1 has another type tag, and also when it has no native
// object attached yet.
SQBlob* Self(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, sqstd::Tag(SQSTD_BLOB_TYPE_TAG)))) return nullptr;
  return static_cast<SQBlob*>(p);
}

// Declares self and may return from the enclosing function, so it belongs at the top of a native
// method that returns SQInteger.
#define SETUP_BLOB(v)         \
  SQBlob* self = Self(v);     \
  if (!self) return sq_throwerror(v, "invalid type tag")

SQInteger BlobResize(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger size = 0;
  sq_getinteger(v, 2, &size);
  if (!self->Resize(size)) return sq_throwerror(v, "resize failed");
  return 0;
}

SQInteger BlobSwap4(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  self->Swap4();
  return 0;
}

SQInteger BlobSwap2(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  self->Swap2();
  return 0;
}

SQInteger BlobSet(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger idx = 0, val = 0;
  sq_getinteger(v, 2, &idx);
  sq_getinteger(v, 3, &val);
  if (idx < 0 || idx >= self->Len()) return sq_throwerror(v, "index out of range");
  // Only the low 8 bits are kept, so 300 is stored as 44. The value pushed back is the original
  // argument, not the stored byte.
  self->At(idx) = static_cast<unsigned char>(val);
  sq_push(v, 3);
  return 1;
}

SQInteger BlobGet(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger idx = 0;
  sq_getinteger(v, 2, &idx);
  if (idx < 0 || idx >= self->Len()) return sq_throwerror(v, "index out of range");
  sq_pushinteger(v, self->At(idx));
  return 1;
}

SQInteger BlobNextI(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  // Iteration always starts at byte 0, so a foreach over an empty blob fails on its first key.
  if (sq_gettype(v, 2) == OT_NULL) {
    sq_pushinteger(v, 0);
    return 1;
  }
  SQInteger idx = 0;
  if (SQ_SUCCEEDED(sq_getinteger(v, 2, &idx))) {
    // For length 3 the keys run 0, 1, 2, and the null that follows 2 ends the foreach.
    if (idx + 1 < self->Len()) {
      sq_pushinteger(v, idx + 1);
      return 1;
    }
    sq_pushnull(v);
    return 1;
  }
  return sq_throwerror(v, "internal error (_nexti) wrong argument type");
}

SQInteger BlobTypeOf(HSQUIRRELVM v) {
  sq_pushstring(v, "blob", -1);
  return 1;
}

SQInteger BlobReleaseHook(SQUserPointer p, SQInteger) {
  delete static_cast<SQBlob*>(p);
  return 1;
}

SQInteger BlobConstructor(HSQUIRRELVM v) {
  SQInteger size = 0;
  if (sq_gettop(v) >= 2) sq_getinteger(v, 2, &size);
  if (size < 0) return sq_throwerror(v, "cannot create blob with negative size");
  if (size > SQ_MAX_BLOB_SIZE) return sq_throwerror(v, "cannot create blob");
  SQBlob* b = nullptr;
  // An allocation failure becomes a script error here instead of an exception passing through the
  // VM.
  try {
    b = new SQBlob(size);
  } catch (const std::bad_alloc&) {
    return sq_throwerror(v, "cannot create blob");
  }
  if (SQ_FAILED(sq_setinstanceup(v, 1, b))) {
    // No release hook is set yet, so a blob the instance did not accept has to be deleted here.
    delete b;
    return sq_throwerror(v, "cannot create blob");
  }
  sq_setreleasehook(v, 1, BlobReleaseHook);
  return 0;
}

// Index 1 is the new instance and index 2 the one being cloned. Only the visible length is copied,
// without spare allocation, and the copy's position starts at 0.
SQInteger BlobCloned(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 2, &p, sqstd::Tag(SQSTD_BLOB_TYPE_TAG)))) return SQ_ERROR;
  auto* other = static_cast<SQBlob*>(p);
  SQBlob* copy = new SQBlob(other->Len());
  if (other->Len() > 0) std::memcpy(copy->Buffer(), other->Buffer(), other->Len());
  if (SQ_FAILED(sq_setinstanceup(v, 1, copy))) {
    delete copy;
    return SQ_ERROR;
  }
  sq_setreleasehook(v, 1, BlobReleaseHook);
  return 0;
}

// Copies the bits rather than converting the number: 0x3F800000 becomes 1.0. CastF2I is the
// reverse.
SQInteger CastI2F(HSQUIRRELVM v) {
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  SQFloat f;
  std::memcpy(&f, &i, 4);
  sq_pushfloat(v, f);
  return 1;
}

SQInteger CastF2I(HSQUIRRELVM v) {
  SQFloat f = 0;
  sq_getfloat(v, 2, &f);
  SQInteger i;
  std::memcpy(&i, &f, 4);
  sq_pushinteger(v, i);
  return 1;
}

// Not a clean 16-bit swap: the low half as a signed short s gives (s << 8) | ((s >> 8) & 0xFF),
// as scripts have always seen it.
SQInteger Swap2(HSQUIRRELVM v) {
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  int32_t s = static_cast<int16_t>(static_cast<uint16_t>(i));
  // The bits above the low 16 are not masked off, so 0x1234 gives 0x123412.
  uint32_t r = (static_cast<uint32_t>(s) << 8) | (static_cast<uint32_t>(s >> 8) & 0xFF);
  sq_pushinteger(v, static_cast<SQInteger>(r));
  return 1;
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211. Unsigned shifts keep the sign bit from
// spreading.
uint32_t Reverse4(uint32_t u) { return (u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24); }

SQInteger Swap4(HSQUIRRELVM v) {
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  sq_pushinteger(v, static_cast<SQInteger>(Reverse4(static_cast<uint32_t>(i))));
  return 1;
}

SQInteger SwapFloat(HSQUIRRELVM v) {
  SQFloat f = 0;
  sq_getfloat(v, 2, &f);
  uint32_t u;
  std::memcpy(&u, &f, 4);
  u = Reverse4(u);
  std::memcpy(&f, &u, 4);
  sq_pushfloat(v, f);
  return 1;
}

// Counts include this, and a negative one is a minimum, so the constructor's size is optional. In
// the masks x is an instance, n a number and a dot any type; the null row ends the table.
const SQRegFunction kBlobMethods[] = {
    {"constructor", BlobConstructor, -1, "xn"},
    {"resize", BlobResize, 2, "xn"},
    {"swap2", BlobSwap2, 1, "x"},
    {"swap4", BlobSwap4, 1, "x"},
    {"_set", BlobSet, 3, "xnn"},
    {"_get", BlobGet, 2, "xn"},
    {"_typeof", BlobTypeOf, 1, "x"},
    {"_nexti", BlobNextI, 2, "x"},
    {"_cloned", BlobCloned, 2, "xx"},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kBlobGlobals[] = {
    {"casti2f", CastI2F, 2, ".n"},
    {"castf2i", CastF2I, 2, ".n"},
    {"swap2", Swap2, 2, ".n"},
    {"swap4", Swap4, 2, ".n"},
    {"swapfloat", SwapFloat, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The pointer still belongs to the blob. On failure *ptr is left untouched.
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, sqstd::Tag(SQSTD_BLOB_TYPE_TAG))) || !p) return SQ_ERROR;
  *ptr = static_cast<SQBlob*>(p)->Buffer();
  return SQ_OK;
}

SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, sqstd::Tag(SQSTD_BLOB_TYPE_TAG))) || !p) return -1;
  return static_cast<SQBlob*>(p)->Len();
}

SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
  SQInteger top = sq_gettop(v);
  if (!sqstd::PushRegistryClass(v, "std_blob")) return nullptr;
  sq_pushroottable(v);
  // The call takes two arguments, the root table as this and the size, and leaves the class below
  // the new instance. Removing the class leaves just the instance, which keeps the returned buffer
  // alive.
  sq_pushinteger(v, size);
  if (SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse))) {
    sq_remove(v, -2);  // the class
    SQUserPointer p = nullptr;
    if (SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, sqstd::Tag(SQSTD_BLOB_TYPE_TAG))) && p)
      return static_cast<SQBlob*>(p)->Buffer();
  }
  // Drops whatever the failed attempt left, so null always means an unchanged stack height.
  sq_settop(v, top);
  return nullptr;
}

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
  return sqstd::DeclareStream(v, "blob", sqstd::Tag(SQSTD_BLOB_TYPE_TAG), "std_blob", kBlobMethods, kBlobGlobals);
}
