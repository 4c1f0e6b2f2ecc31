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

class CAct : public NamespaceProperty::ISerializable {
 public:
  CAct() = default;
  ~CAct() override;
  CAct(const CAct&) = delete;
  CAct& operator=(const CAct&) = delete;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  static void DeclareProperties(NamespaceProperty::TUserData<CAct>& table);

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
  std::vector<CActLayer*> layers;
  std::vector<CActResource*> resources;

 private:
  void ClearContents();
};
