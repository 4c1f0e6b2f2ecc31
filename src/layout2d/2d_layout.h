#pragma once
// The layout that shows its layer's 2D resource as one transformed sprite.
#include <cstdint>

#include "layout2d/act_layer_layout.h"
#include "property/curve_values.h"
#include "property/user_data.h"

class C2DLayout : public CActLayerLayout {
 public:
  C2DLayout() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<C2DLayout>& table);

  D3DXVECTOR3 roll{0, 0, 0};
  float cor_x = 0, cor_y = 0, cor_z = 0;
  D3DXVECTOR3 scale{1, 1, 1};
  float cos_x = 0, cos_y = 0, cos_z = 0;
  float alpha = 1.0f;
  int32_t blend = 1;
  int32_t textureFilter = 0;
  int32_t colorR = 255, colorG = 255, colorB = 255;
  // True once the centres come from a file or from the resource.
  bool centresSet = false;
};
