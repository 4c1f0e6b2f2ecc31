#pragma once
// A linked mesh root: the distances of its three level-of-detail bands.
class CMeshRootEx {
 public:
  float lodNear0 = 0, lodNear1 = 0, lodNear2 = 0;
  float lodFar0 = 0, lodFar1 = 0, lodFar2 = 0;
};
