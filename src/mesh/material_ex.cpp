/*
 * Extends the base material record with schema properties that come before it, and keeps a copy of
 * the texture names as read. ApplyLightMapVariant starts from that copy, so variants can be
 * switched repeatedly without suffixes piling up.
 */
#include "mesh/material_ex.h"

#include <cstdio>

#include "mesh/mesh_schemas.h"

using namespace NamespaceProperty;

bool CMaterialEx::Read(IByteReader* stream, int version) {
  if (!stream) return false;
  if (TUserData<CMaterialEx>* schema = MaterialValueSchema(version)) {
    if (!schema->ReadProperties(stream, this)) return false;
  } else {
    collisionAttr = 0;
    collisionMaterial = 0;
  }
  const bool ok = CMaterial::Read(stream, version);
  for (int slot = 0; slot < kSlotCount; ++slot) loadedTextureNames[slot] = textureNames[slot];
  // A stored 1 becomes 0; versions before 16 store no factor and end at -1.
  specularFactor -= 1.0f;
  return ok;
}

void CMaterialEx::ApplyLightMapVariant(const std::string& directory, int variant) {
  char suffix[16] = "";
  if (variant > 0) std::snprintf(suffix, sizeof(suffix), ".%02d", variant);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    std::string name = loadedTextureNames[slot];
    const size_t at = name.find("LightingMap");
    if (at != std::string::npos) {
      // With directory "maps" and variant 3, "a/roomLightingMap" becomes "a/room.03LightingMap"
      // and then "maps/room.03LightingMap".
      name.insert(at, suffix);
      const size_t slash = name.rfind('/');
      name = directory + (slash == std::string::npos ? "/" + name : name.substr(slash));
    }
    textureNames[slot] = name;
  }
}
