#pragma once
// Small helpers shared by the device's source files: rectangle checks, call-recording
// arguments and the recording macro.
#include "platform/gfx/device.h"

namespace platform::gfx::detail {

inline bool ValidRect(const RECT& r, uint32_t w, uint32_t h) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && uint32_t(r.right) <= w &&
         uint32_t(r.bottom) <= h;
}
inline RECT FullRect(uint32_t w, uint32_t h) { return RECT{0, 0, int32_t(w), int32_t(h)}; }

inline double Id(IUnknown* p) { return double(GfxObjectId(p)); }
inline double F(float f) { return double(f); }

}  // namespace platform::gfx::detail

// Counts a call (see GfxCallSerial) and records it with its arguments when the device records
// (inside CDevice methods, under the device's lock).
#define KN_REC(name, ...) \
  NoteCall();             \
  if (recording_) Record(name, {__VA_ARGS__})
