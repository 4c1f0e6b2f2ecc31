#pragma once
// The layout that plots text: its stored properties.
#include <cstdint>
#include <string>

#include "layout2d/act_layer_layout.h"
#include "property/user_data.h"

// The face that new string layouts start with; set from the settings before any script runs.
std::string& StringLayoutDefaultFontFace();

struct CStringLayoutProperty {
  CStringLayoutProperty();

  std::string stText;
  std::string stBackQueue;
  std::string stFontFaceName;
  int32_t fontHeight = 16;
  int32_t fontWeight = 1;
  int32_t colorR = 0, colorG = 0, colorB = 0;
  int32_t charactorSpace = 0;
  int32_t lineSpace = 2;
  bool addEdge = false;
  int32_t alignment = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  int32_t wordBreakWidth = -1;
  bool priorDefaultFont = true;
  int32_t baseR = 255, baseG = 255, baseB = 255;
  float alpha = 1.0f;
  int32_t blend = 1;
  int32_t colorR2 = -1, colorG2 = -1, colorB2 = -1;
  bool useShadow = false;
  float shadowOffsetX = 0, shadowOffsetY = 0;
  int32_t plotCharPerFrame = -1;
  int32_t plotSliceTime = -1;
  float edgeLevel = 1.1f;
};

class CStringLayout : public CActLayerLayout, public CStringLayoutProperty {
 public:
  CStringLayout() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<CStringLayout>& table);

  // Drawing comes with the text and chip layouts themselves; until then the layout is
  // attached, copied and updated without showing anything.
  CActLayerLayout* Clone() override { return CloneThroughRecord(*this); }
  platform::HRESULT SetLayer(CActLayer* newLayer) override {
    if (!newLayer) return platform::E_FAIL;
    layer = newLayer;
    return platform::S_OK;
  }
  platform::HRESULT Update() override { return layer ? platform::S_OK : platform::E_FAIL; }
  platform::HRESULT DrawLayout(float, float) override { return layer ? platform::S_OK : platform::E_FAIL; }
  platform::HRESULT BindInstance() override { return platform::E_FAIL; }

  CActLayer* layer = nullptr;  // not owned

  // Set by a load: the plotted text is laid out again on the next update.
  bool rebuildRequested = false;
};
