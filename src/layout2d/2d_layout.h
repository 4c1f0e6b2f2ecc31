#pragma once
// The layout that shows its layer's 2D resource as one transformed sprite: scaled about one
// centre, turned about another, placed at the layer's world position and tinted.
#include <cstdint>

#include "core/handle.h"
#include "layout2d/act_layer_layout.h"
#include "layout2d/sprite.h"
#include "property/curve_values.h"
#include "property/user_data.h"
#include "squirrel/squirrel.h"

class CActResource2D;

class C2DLayout : public CActLayerLayout, public CSpriteEx {
 public:
  C2DLayout() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  // Version 1 only; the stored centres are kept from then on.
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<C2DLayout>& table);

  CActLayerLayout* Clone() override;
  // E_FAIL for null; takes the layer's resource when the layout has no texture yet.
  platform::HRESULT SetLayer(CActLayer* layer) override;
  // Places the sprite for this frame (nothing for an invisible layer).
  platform::HRESULT Update() override;
  // Draws the placed sprite at the offset with the layout's blend mode and filter, leaving
  // the device's blend and sampler states as they were.
  platform::HRESULT DrawLayout(float x, float y) override;
  // Publishes the layout as "C2DLayout" in the layer's instance and table, and points the
  // layer's property cells at its fields.
  platform::HRESULT BindInstance() override;

  // Takes the layer's bitmap resource: its texture, and the centres from its source size
  // when none were set. E_FAIL without a textured bitmap resource.
  platform::HRESULT AdoptResource();
  // Registers the script class "C2DLayout" in the VM's root table.
  static bool Bind(HSQUIRRELVM vm);

  // Script colour setters: clamped to 0..255.
  void SetColorR(int32_t value);
  void SetColorG(int32_t value);
  void SetColorB(int32_t value);
  int32_t GetColorR() const { return colorR; }
  int32_t GetColorG() const { return colorG; }
  int32_t GetColorB() const { return colorB; }
  // One axis of a vector field (the script properties roll_x ... scale_z).
  template <D3DXVECTOR3 C2DLayout::*V, float D3DXVECTOR3::*F>
  float GetAxis() const {
    return (this->*V).*F;
  }
  template <D3DXVECTOR3 C2DLayout::*V, float D3DXVECTOR3::*F>
  void SetAxis(float value) {
    (this->*V).*F = value;
  }

  D3DXVECTOR3 roll{0, 0, 0};
  float cor_x = 0, cor_y = 0, cor_z = 0;
  D3DXVECTOR3 scale{1, 1, 1};
  float cos_x = 0, cos_y = 0, cos_z = 0;
  float alpha = 1.0f;
  int32_t blend = 1;
  int32_t textureFilter = 0;
  int32_t colorR = 255, colorG = 255, colorB = 255;

  CActLayer* layer = nullptr;  // not owned
  Handle layoutTexture;
  // True once the centres come from a file or from the resource.
  bool centresSet = false;

 private:
  // The layer's resource when it is exactly a bitmap resource.
  CActResource2D* LayerBitmap() const;
};
