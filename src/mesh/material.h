#pragma once
// A material: up to five textures by slot, four colours and four factors, read from a
// ".mat" file.
#include <string>

#include "core/handle.h"
#include "property/byte_stream.h"

class CMaterial {
 public:
  static constexpr int kSlotCount = 5;
  enum Slot : int { kAmbient = 0, kDiffuse = 1, kEmissive = 2, kSpecular = 3, kBump = 4 };

  // Loads every slot whose texture is not loaded yet, at once or through the loader threads.
  virtual void LoadTextures(const char* directory);
  virtual void LoadTexturesAsync(const char* directory);
  virtual ~CMaterial();
  // Opens the file (archives allowed); false when it does not open or its version is 18 or more.
  virtual bool LoadFile(const char* fileName);
  // Writes a loose file: u32 17 and the record; does nothing when it cannot be created.
  virtual void SaveFile(const char* fileName);
  virtual bool Read(NamespaceProperty::IByteReader* stream, int version);
  virtual bool Write(NamespaceProperty::IByteWriter* stream);
  virtual void ReleaseTextures();
  virtual void ReleaseTexturesAsync();

  // True when every slot is empty or its texture has been loaded.
  bool TexturesReady();

  Handle textures[kSlotCount] = {};
  std::string textureNames[kSlotCount];
  // Red, green, blue, alpha. Files before version 13 store no colours: those materials
  // are drawn white, without emission or highlights.
  float ambientColour[4] = {1, 1, 1, 1};
  float diffuseColour[4] = {1, 1, 1, 1};
  float emissiveColour[4] = {0, 0, 0, 0};
  float specularColour[4] = {0, 0, 0, 0};
  float shininess = 0;
  float specularFactor = 0;
  float reflectionFactor = 0;
  float opacity = 0;

 private:
  void Load(const char* directory, bool async);
};
