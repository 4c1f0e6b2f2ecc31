#pragma once
// The process-wide world lock: the natives that create and release the 3D and 2D worlds hold
// it while they do, and the boot scene's draw step while it renders the worlds, so a world is
// never replaced while it is drawn.
#include "core/critical_section.h"

inline QZ::CCriticalSection& WorldLock() {
  static QZ::CCriticalSection lock;
  return lock;
}
