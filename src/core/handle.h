#pragma once
// The name of an object in a handle table: slot index and serial; {0, 0} is the null handle.
#include <cstdint>

struct Handle {
  int32_t index = 0;
  int32_t serial = 0;

  bool IsNull() const { return index == 0 && serial == 0; }
  bool operator==(const Handle&) const = default;
};
