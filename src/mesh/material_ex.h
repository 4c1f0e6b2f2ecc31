#pragma once
// A material: its collision attribute and collision material.
#include <cstdint>

class CMaterialEx {
 public:
  int32_t collisionAttr = 0;
  int32_t collisionMaterial = 0;
};
