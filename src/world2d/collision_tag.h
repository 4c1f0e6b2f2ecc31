#pragma once
// The user record of every collision object of the 2D collision world: what the object is and
// whom it belongs to. The 3D world's body tags share the layout, so the contact-added
// callback reads either.
#include <cstdint>

struct CollisionTag {
  enum : int32_t { kActorBox = 1, kMapChip = 7 };
  // A map chip of this bound type is a one-way platform.
  static constexpr int32_t kOneWayPlatform = 5;

  int32_t kind = 0;
  int32_t index = 0;    // an actor box's position in its list; a map chip's bound type
  void* owner = nullptr;  // the actor, or the chip record
};

// Filter groups and masks of the collision world are 16-bit: only the low bits take part
// (sign-extended, so that "all bits" stays -1).
inline int Filter16(int32_t bits) { return int(int16_t(uint16_t(bits & 0xFFFF))); }
inline constexpr int kAllFilterBits = -1;
