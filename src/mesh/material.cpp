/*
 * Reads and writes material records and holds one texture reference per loaded slot. The record's
 * version decides which names, colours and factors it contains. Read fills in names only; Load
 * then turns the names into handles from the shared texture manager, and the release methods and
 * the destructor give these back. An empty Handle marks a slot with no texture, and loading,
 * releasing and the ready check all rely on that.
 */
#include "mesh/material.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "io/file_reader.h"
#include "mesh/mesh_node.h"
#include "property/file_byte_stream.h"
#include "render/texture_manager.h"

using namespace NamespaceProperty;

namespace {
constexpr const char* kTextureExtensions[] = {".dds", ".png", ".bmp"};
constexpr uint32_t kFirstUnreadableVersion = 18;

// Fills four colours of four channels, in the order of the pointers. Bytes are scaled to the range
// 0 to 1, so a stored 51 becomes 0.2 and 255 becomes 1.
bool ReadColours(IByteReader& stream, float* const colours[4], bool asBytes) {
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 4; ++i) {
      if (asBytes) {
        uint8_t b;
        if (!ReadU8(stream, b)) return false;
        colours[c][i] = b / 255.0f;
      } else if (!ReadF32(stream, colours[c][i])) {
        return false;
      }
    }
  return true;
}

// A texture found under none of the extensions is reported once per name; its slot stays
// empty and the node draws with the techniques (and the renderer's fallback) that need none.
void ReportMissingTexture(const std::string& name) {
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> guard(lock);
  if (reported.insert(name).second) std::printf("Texture not found: %s\n", name.c_str());
}
}  // namespace

// A material that goes gives back its references to its textures.
CMaterial::~CMaterial() { ReleaseTextures(); }

void CMaterial::Load(const char* directory, bool async) {
  CTextureManager& textureManager = CTextureManager::Instance();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // Slots that hold a texture are skipped, so a repeated call takes no second reference; a
    // changed name is loaded only after its slot has been released.
    if (!(textures[slot] == Handle{}) || textureNames[slot].empty()) continue;
    for (const char* extension : kTextureExtensions) {
      // The directory is joined as given, with no separator added: "maps/" and "wall" try
      // maps/wall.dds, then .png, then .bmp.
      const std::string file = (directory ? std::string(directory) : std::string()) + textureNames[slot] + extension;
      const Handle handle = async ? textureManager.LoadTextureAsync(file.c_str()) : textureManager.LoadTexture(file.c_str());
      if (!(handle == Handle{})) {
        textures[slot] = handle;
        break;
      }
    }
    if (textures[slot] == Handle{}) ReportMissingTexture((directory ? std::string(directory) : std::string()) + textureNames[slot]);
  }
}

void CMaterial::LoadTextures(const char* directory) { Load(directory, false); }
void CMaterial::LoadTexturesAsync(const char* directory) { Load(directory, true); }

void CMaterial::ReleaseTextures() {
  for (Handle& handle : textures) {
    if (!(handle == Handle{})) CTextureManager::Instance().ReleaseTexture(handle);
    // Clearing the slot keeps a later release or the destructor from giving the same reference
    // back twice.
    handle = {};
  }
}

void CMaterial::ReleaseTexturesAsync() {
  for (Handle& handle : textures) {
    if (!(handle == Handle{})) CTextureManager::Instance().ReleaseTextureAsync(handle);
    handle = {};
  }
}

bool CMaterial::TexturesReady() {
  for (const Handle& handle : textures) {
    if (handle == Handle{}) continue;
    CTextureManager::TEXTURE_INFO info{};
    if (!CTextureManager::Instance().GetInfo(handle, info)) return false;
    // A texture that failed to load is drawn without, as one that was never there.
    if (info.state != CTextureManager::kReady && info.state != CTextureManager::kFailed) return false;
  }
  return true;
}

bool CMaterial::LoadFile(const char* fileName) {
  if (!fileName) return false;
  std::unique_ptr<IByteReader> stream = OpenDataByteReader(fileName);
  uint32_t version;
  if (!stream || !ReadU32(*stream, version) || version >= kFirstUnreadableVersion) return false;
  // Read is virtual, so a derived material's own record layout is used here.
  return Read(stream.get(), static_cast<int>(version));
}

void CMaterial::SaveFile(const char* fileName) {
  CFileWriter file;
  if (!fileName || !file.Open(fileName)) return;
  CFileByteWriter stream(file);
  if (WriteU32(stream, kMeshWriteVersion)) Write(&stream);
}

bool CMaterial::Read(IByteReader* stream, int version) {
  if (!stream) return false;
  IByteReader& s = *stream;
  // Versions up to 11 name a diffuse texture only, 12 to 14 name four slots, and 15 onwards add
  // the bump map.
  if (version > 11) {
    for (int slot = 0; slot < 4; ++slot)
      if (!ReadPrefixedString(s, textureNames[slot])) return false;
    if (version > 14 && !ReadPrefixedString(s, textureNames[kBump])) return false;
  } else if (!ReadPrefixedString(s, textureNames[kDiffuse])) {
    return false;
  }
  float* const colours[4] = {ambientColour, diffuseColour, emissiveColour, specularColour};
  // Version 13 stores colours as bytes, later ones as floats; older ones leave the colours as they
  // are.
  if (version >= 13 && !ReadColours(s, colours, version == 13)) return false;
  // Zeroed first so that a version without these factors does not keep values from an earlier
  // read.
  shininess = specularFactor = reflectionFactor = opacity = 0;
  if (version >= 16 && !(ReadF32(s, shininess) && ReadF32(s, specularFactor) && ReadF32(s, reflectionFactor)))
    return false;
  return version < 17 || ReadF32(s, opacity);
}

// Writes the layout Read expects of version 17: five names, float colours and all four factors.
bool CMaterial::Write(IByteWriter* stream) {
  if (!stream) return false;
  bool ok = true;
  for (const std::string& name : textureNames) ok = ok && WritePrefixedString(*stream, name);
  for (const float* colour : {ambientColour, diffuseColour, emissiveColour, specularColour})
    for (int i = 0; i < 4; ++i) ok = ok && WriteF32(*stream, colour[i]);
  return ok && WriteF32(*stream, shininess) && WriteF32(*stream, specularFactor) &&
         WriteF32(*stream, reflectionFactor) && WriteF32(*stream, opacity);
}
