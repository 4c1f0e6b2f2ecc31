// The global operator new of a test executable, counting what each thread holds, so that
// AllocationCap can refuse what passes its cap. Each block carries a header naming the thread
// that took it, so that a block given back on another thread (a command buffer the render
// thread drains, say) still lowers the count of the thread that took it.
#include "support/allocation_cap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Counts of the threads, never freed: a block may outlive the thread that took it.
constexpr size_t kCounters = 1024;
std::atomic<size_t> counters[kCounters];
std::atomic<size_t> nextCounter{0};

std::atomic<size_t>& ThisThreadCount() {
  thread_local std::atomic<size_t>* mine = &counters[nextCounter.fetch_add(1) % kCounters];
  return *mine;
}

thread_local size_t limit = 0;  // 0: no cap
thread_local size_t refused = 0;

struct alignas(std::max_align_t) Header {
  std::atomic<size_t>* owner;
  size_t size;
  size_t offset;  // from the start of the block the C allocator gave
};

void* Take(size_t size, size_t align, bool nothrow) {
  if (size == 0) size = 1;
  std::atomic<size_t>& count = ThisThreadCount();
  if (limit != 0 && (size > limit || count.load() > limit - size)) {
    ++refused;
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
  const size_t front = (sizeof(Header) + align - 1) / align * align;
  void* block = nullptr;
  if (size <= SIZE_MAX - front) {
    if (align == alignof(std::max_align_t)) block = std::malloc(front + size);
    else if (posix_memalign(&block, align, front + size) != 0) block = nullptr;
  }
  if (!block) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  char* user = static_cast<char*>(block) + front;
  Header* header = reinterpret_cast<Header*>(user) - 1;
  header->owner = &count;
  header->size = size;
  header->offset = front;
  count.fetch_add(size);
  return user;
}

void Give(void* p) {
  if (!p) return;
  Header* header = static_cast<Header*>(p) - 1;
  header->owner->fetch_sub(header->size);
  std::free(static_cast<char*>(p) - header->offset);
}

}  // namespace

namespace testsupport {

AllocationCap::AllocationCap(size_t bytes) {
  refused = 0;
  limit = ThisThreadCount().load() + bytes;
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
