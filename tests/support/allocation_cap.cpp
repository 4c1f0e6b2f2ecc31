// The global operator new of a test executable, counting what each thread holds, so that
// AllocationCap can refuse what passes its cap. Sizes come from the C allocator
// (malloc_usable_size), which the address sanitizer's allocator answers as well.
#include "support/allocation_cap.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

thread_local size_t held = 0;         // bytes this thread took and has not given back
thread_local size_t limit = 0;        // 0: no cap
thread_local size_t refused = 0;

void* Take(size_t size, size_t align, bool nothrow) {
  if (size == 0) size = 1;
  if (limit != 0 && (size > limit || held > limit - size)) {
    ++refused;
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, align, size) != 0) {
    p = nullptr;
  }
  if (!p) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  held += malloc_usable_size(p);
  return p;
}

void Give(void* p) {
  if (!p) return;
  // Memory given back on another thread than took it only lowers that thread's count.
  const size_t size = malloc_usable_size(p);
  held = held > size ? held - size : 0;
  std::free(p);
}

}  // namespace

namespace testsupport {

AllocationCap::AllocationCap(size_t bytes) {
  refused = 0;
  limit = held + bytes;
}

AllocationCap::~AllocationCap() { limit = 0; }

size_t AllocationCap::Refused() const { return refused; }

}  // namespace testsupport

void* operator new(size_t size) { return Take(size, 0, false); }
void* operator new[](size_t size) { return Take(size, 0, false); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Take(size, 0, true); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Take(size, 0, true); }
void* operator new(size_t size, std::align_val_t align) { return Take(size, size_t(align), false); }
void* operator new[](size_t size, std::align_val_t align) { return Take(size, size_t(align), false); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Take(size, size_t(align), true);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Take(size, size_t(align), true);
}
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
