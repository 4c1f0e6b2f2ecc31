#pragma once
// A layer of an act: its stored settings, keys, time lines and script.
#include <cstdint>
#include <string>
#include <vector>

#include "act/act_script.h"
#include "property/serializable.h"
#include "property/user_data.h"

class CActKey;
class CActTimeLine;

// The stored settings of a layer and what it owns.
struct LayerData {
  int32_t resourceID = -1;
  int32_t layerID = -1;
  std::string stName = "Layer_";
  bool visible = true;
  int32_t parentID = -1;
  bool debugOnly = false;
  float dst_x = 0, dst_y = 0, dst_z = 0;
  float prev_x = 0, prev_y = 0, prev_z = 0;
  float ox = 0, oy = 0, oz = 0;
  bool expand = true;
  bool useKeyTimeline = true;
  std::vector<CActKey*> keys;
  std::vector<CActTimeLine*> timeLines;
  CActScript script;
};

class CActLayer : public NamespaceProperty::ISerializable, public LayerData {
 public:
  CActLayer() = default;
  ~CActLayer() override;
  CActLayer(const CActLayer&) = delete;
  CActLayer& operator=(const CActLayer&) = delete;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActLayer>& table);

 private:
  void ClearContents();
};
