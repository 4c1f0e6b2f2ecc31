#pragma once
// A cap on the memory the current thread takes through operator new, so that a test can run
// a loop into exhaustion without needing the machine's memory. Past the cap, new throws
// std::bad_alloc (the nothrow forms give null) as it would when memory runs out. Only test
// executables that compile allocation_cap.cpp (which replaces the global operator new) have it.
#include <cstddef>

namespace testsupport {

class AllocationCap {
 public:
  // Allows this thread `bytes` more than it holds now.
  explicit AllocationCap(size_t bytes);
  ~AllocationCap();
  AllocationCap(const AllocationCap&) = delete;
  AllocationCap& operator=(const AllocationCap&) = delete;

  // Allocations refused since the cap was set.
  size_t Refused() const;
};

}  // namespace testsupport
