#pragma once
// A mesh with geometry: its level-of-detail level and use flag.
#include <cstdint>

class CMeshEx {
 public:
  char lodLevel = 0;
  int32_t useFlag = 0;
};
