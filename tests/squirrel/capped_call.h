#pragma once
// Running a script with a cap on the memory it may take, for tests of memory running out.
#include <string>

#include "squirrel/squirrel.h"
#include "support/allocation_cap.h"

namespace sqtest {

// Compiles `src` without a cap, then calls it (the root table as this) with at most `bytes` more
// memory than is held now. `refused` gets the allocations the cap refused.
inline SQRESULT CallCapped(HSQUIRRELVM v, const std::string& src, size_t bytes, size_t* refused = nullptr) {
  if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "test", SQFalse))) return SQ_ERROR;
  sq_pushroottable(v);
  SQRESULT r;
  {
    testsupport::AllocationCap cap(bytes);
    r = sq_call(v, 1, SQFalse, SQFalse);
    if (refused) *refused = cap.Refused();
  }
  sq_pop(v, 1);
  return r;
}

}  // namespace sqtest
