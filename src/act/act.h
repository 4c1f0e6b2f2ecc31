#pragma once
// The root of an act: scene-wide settings, its script, its layers and resources.
#include <cstdint>
#include <string>
#include <vector>

#include "act/act_script.h"
#include "property/serializable.h"
#include "property/user_data.h"

class CActLayer;
class CActResource;

// The first four bytes of an act file, "ACT1".
constexpr uint32_t kActFileMagic = 0x31544341;

class CAct : public NamespaceProperty::ISerializable {
 public:
  CAct() = default;
  ~CAct() override;
  CAct(const CAct&) = delete;
  CAct& operator=(const CAct&) = delete;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  static void DeclareProperties(NamespaceProperty::TUserData<CAct>& table);

  // Reads an act file (header "ACT1", version 1, a skipped block, the act record) into act.
  static bool LoadFile(const char* path, CAct* act);
  // The live copy that a player stages: settings, script text, resources and layer tree.
  virtual CAct* Clone();
  // Loads every resource's device data (baseDirectory, when given, is kept for restores);
  // false when any did not load.
  virtual bool LoadResources(const char* baseDirectory);
  virtual bool ReleaseResources();
  virtual bool RestoreResources();

  int32_t resolutionMs = 16;
  int32_t screenWidth = 1280;
  int32_t screenHeight = 720;
  std::string stName = "act";
  float offsetX = 0, offsetY = 0;
  int32_t marginLeft = 128, marginTop = 128, marginRight = 128, marginBottom = 128;
  bool visible = true;
  int32_t templateLayerID = -1;
  bool loop = true;
  int32_t canvasR = 255, canvasG = 255, canvasB = 255;
  CActScript script;
  std::string baseDirectory;
  bool resourcesReleased = false;
  std::vector<CActLayer*> layers;
  std::vector<CActResource*> resources;

 private:
  void ClearContents();
};
