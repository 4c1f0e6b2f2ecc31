#pragma once
// A mesh node without geometry: its level-of-detail level.
class CMeshNodeEx {
 public:
  char lodLevel = 0;
};
