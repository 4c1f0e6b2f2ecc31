#pragma once
// The layout that lays out a chip map: its stored properties and placed chips.
#include <climits>
#include <cstdint>
#include <vector>

#include "layout2d/act_layer_layout.h"
#include "layout2d/chip_layout.h"
#include "property/user_data.h"

class C2DMapLayout : public CActLayerLayout {
 public:
  // Bytes of a chip record as written.
  static constexpr uint32_t kStoredChipRecordSize = 40;

  C2DMapLayout() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<C2DMapLayout>& table);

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

  int32_t layerType = 0;
  int32_t maxChipWidth = INT_MAX, maxChipHeight = INT_MAX;
  float alpha = 1.0f;
  float scale = 1.0f;
  int32_t blend = 1;
  int32_t textureFilter = 0;
  bool zTestEnable = false, zWriteEnable = false;
  bool alphaTestEnable = true;
  int32_t curringType = 0;
  int32_t mapChipLeft = 0, mapChipRight = 0, mapChipTop = 0, mapChipBottom = 0;
  std::vector<ChipLayout> chips;
};
