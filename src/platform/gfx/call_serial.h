#pragma once
// The count of calls a device of this layer has been given (every call that records, and the
// clearing of the record), unique among devices. A caller that finds it as it left it after
// its own last call knows that no one has used the device since: its states are still the
// ones that caller set.
#include <cstdint>

#include "platform/gfx/d3d9.h"

namespace platform {

// 0 for no device.
uint64_t GfxCallSerial(IDirect3DDevice9* device);

}  // namespace platform
