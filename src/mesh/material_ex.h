#pragma once
// The engine's material: collision values from the material file schema, the texture names
// as read (so that a light-map variant can be applied again) and the stored specular factor
// made relative to 1.
#include <cstdint>
#include <string>

#include "mesh/material.h"

class CMaterialEx : public CMaterial {
 public:
  ~CMaterialEx() override = default;
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  // Resets the texture names to the names read, then points every name that contains
  // "LightingMap" at that light map's variant in directory (".NN" before "LightingMap" for
  // a variant above 0).
  void ApplyLightMapVariant(const std::string& directory, int variant);

  std::string loadedTextureNames[kSlotCount];
  int32_t collisionAttr = 0;
  int32_t collisionMaterial = 0;
};
