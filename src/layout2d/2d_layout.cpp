/*
 * Shows a layer's 2D resource as one textured sprite. SetLayer attaches the layer and takes the
 * resource's texture, Update rebuilds the sprite's rectangle, transform and colour from the
 * fields, and DrawLayout draws what the last Update placed, so Update has to come first. The same
 * fields are reached by the stored properties, the script class and the layer's property cells,
 * and a change made through any of them shows at the next Update.
 */
#include "layout2d/2d_layout.h"

#include <algorithm>
#include <cstdint>

#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/blend_mode.h"
#include "layout2d/layout_binding.h"
#include "layout2d/layout_binders.h"
#include "property/property_record.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "binding/sqrat_class.h"
#include "core/float_to_int.h"

using namespace NamespaceProperty;
using namespace platform;

namespace {

int32_t ClampColour(int32_t value) { return std::clamp<int32_t>(value, 0, 255); }

}  // namespace

// The vector parts are named with a dot here ("roll.x") but with an underscore in the script class
// ("roll_x"). The centresSet flag is not among the properties, which is why Load sets it by hand.
void C2DLayout::DeclareProperties(TUserData<C2DLayout>& table) {
  table.AddProperty<float>("roll.x", KN_PROPERTY_OFFSET(C2DLayout, roll.x));
  table.AddProperty<float>("roll.y", KN_PROPERTY_OFFSET(C2DLayout, roll.y));
  table.AddProperty<float>("roll.z", KN_PROPERTY_OFFSET(C2DLayout, roll.z));
  table.AddProperty<float>("cor_x", KN_PROPERTY_OFFSET(C2DLayout, cor_x));
  table.AddProperty<float>("cor_y", KN_PROPERTY_OFFSET(C2DLayout, cor_y));
  table.AddProperty<float>("cor_z", KN_PROPERTY_OFFSET(C2DLayout, cor_z));
  table.AddProperty<float>("scale.x", KN_PROPERTY_OFFSET(C2DLayout, scale.x));
  table.AddProperty<float>("scale.y", KN_PROPERTY_OFFSET(C2DLayout, scale.y));
  table.AddProperty<float>("scale.z", KN_PROPERTY_OFFSET(C2DLayout, scale.z));
  table.AddProperty<float>("cos_x", KN_PROPERTY_OFFSET(C2DLayout, cos_x));
  table.AddProperty<float>("cos_y", KN_PROPERTY_OFFSET(C2DLayout, cos_y));
  table.AddProperty<float>("cos_z", KN_PROPERTY_OFFSET(C2DLayout, cos_z));
  table.AddProperty<float>("alpha", KN_PROPERTY_OFFSET(C2DLayout, alpha));
  table.AddProperty<int32_t>("blend", KN_PROPERTY_OFFSET(C2DLayout, blend));
  table.AddProperty<int32_t>("textureFilter", KN_PROPERTY_OFFSET(C2DLayout, textureFilter));
  table.AddProperty<int32_t>("colorR", KN_PROPERTY_OFFSET(C2DLayout, colorR));
  table.AddProperty<int32_t>("colorG", KN_PROPERTY_OFFSET(C2DLayout, colorG));
  table.AddProperty<int32_t>("colorB", KN_PROPERTY_OFFSET(C2DLayout, colorB));
}

IPropertyBinder& C2DLayout::GetBinder() { return BinderOf<C2DLayout>(); }

bool C2DLayout::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<C2DLayout>(), reader, version, this)) return false;
  // Marks the loaded centres as final, even when they are zero; otherwise AdoptResource would
  // replace them with the middle of the bitmap.
  centresSet = true;
  return true;
}

bool C2DLayout::Save(IByteWriter* writer) { return SaveStandardRecord(BinderOf<C2DLayout>(), writer, this); }

// The copy starts with the same layer pointer and texture handle as the source. Because its
// texture is already set, SetLayer does not adopt again; Update does so if the new layer's texture
// differs.
CActLayerLayout* C2DLayout::Clone() { return new C2DLayout(*this); }

CActResource2D* C2DLayout::LayerBitmap() const {
  return layer && layer->resource ? QueryAs<CActResource2D>(layer->resource.get()) : nullptr;
}

HRESULT C2DLayout::SetLayer(CActLayer* newLayer) {
  if (!newLayer) return E_FAIL;
  layer = newLayer;
  // The result is ignored on purpose of order: a layer may be attached before its texture exists,
  // and Update tries again.
  if (layoutTexture.IsNull()) AdoptResource();
  return S_OK;
}

HRESULT C2DLayout::AdoptResource() {
  CActResource2D* bitmap = LayerBitmap();
  if (!bitmap || bitmap->texture.IsNull()) return E_FAIL;
  // Happens once per layout: a 64x32 source gives the centres (32, 16), and a later texture of
  // another size keeps them.
  if (!centresSet) {
    cor_x = cos_x = bitmap->src_width * 0.5f;
    cor_y = cos_y = bitmap->src_height * 0.5f;
    centresSet = true;
  }
  layoutTexture = bitmap->texture;
  return S_OK;
}

HRESULT C2DLayout::Update() {
  if (!layer) return E_FAIL;
  // An invisible layer counts as success and leaves the sprite as it was last placed.
  if (!layer->visible) return S_OK;
  CActResource2D* bitmap = LayerBitmap();
  if (!bitmap) return E_FAIL;
  // The resource may have received another texture since the last call, so the handles are
  // compared each time.
  if (layoutTexture.IsNull() || layoutTexture != bitmap->texture) {
    if (bitmap->texture.IsNull()) {
      // Letting go of the old handle makes DrawLayout fail as well, instead of drawing a texture
      // the resource no longer has.
      layoutTexture = {};
      return E_FAIL;
    }
    AdoptResource();
    if (layoutTexture.IsNull()) return E_FAIL;
  }
  // The source rectangle is read again on each call, so a change to it in the resource shows
  // without adopting anew.
  SetTextureRect(bitmap->texture, TruncateToInt(bitmap->src_x), TruncateToInt(bitmap->src_y),
                 TruncateToInt(bitmap->src_width), TruncateToInt(bitmap->src_height));
  // The calls below build on the current transform, so it has to start fresh. Scaling comes before
  // turning to keep the stretch along the sprite's own axes, and the layer's position comes last
  // so that it is neither scaled nor turned.
  ResetTransform();
  ScaleAbout(scale.x, scale.y, scale.z, cos_x, cos_y, cos_z);
  // The angles go in as z, y, x, the reverse of the field order; the centres keep the usual order.
  RotateAbout(roll.z, roll.y, roll.x, cor_x, cor_y, cor_z);
  float x = 0, y = 0, z = 0;
  layer->GetWorldPosition(&x, &y, &z);
  Translate(x, y, z);
  // Truncated in double precision, then clamped: 1.5 gives 255, -0.1 gives 0.
  const uint32_t a = LevelToByte(alpha);
  // The mask keeps a colour outside 0..255, which can arrive from a file or through the layer's
  // cells, from spilling into its neighbours. Alpha 1 with colour (255, 128, 0) gives 0xFFFF8000.
  SetColor(a << 24 | uint32_t(colorR & 255) << 16 | uint32_t(colorG & 255) << 8 | uint32_t(colorB & 255));
  return S_OK;
}

HRESULT C2DLayout::DrawLayout(float x, float y) {
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  CActResource2D* bitmap = LayerBitmap();
  // A texture exchanged after the last Update is not drawn until Update has adopted it.
  if (!bitmap || layoutTexture.IsNull() || layoutTexture != bitmap->texture) return E_FAIL;
  IDirect3DDevice9* device = CRenderer::Instance().device;
  if (!device) return E_FAIL;

  // Everything read here is written back at the end. A state newly changed between the two blocks
  // needs a line in both.
  DWORD srcBlend = 0, destBlend = 0, blendOp = 0, blendEnable = 0, magFilter = 0, minFilter = 0, mipFilter = 0;
  device->GetRenderState(D3DRS_SRCBLEND, &srcBlend);
  device->GetRenderState(D3DRS_DESTBLEND, &destBlend);
  device->GetRenderState(D3DRS_BLENDOP, &blendOp);
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blendEnable);
  device->GetSamplerState(0, D3DSAMP_MAGFILTER, &magFilter);
  device->GetSamplerState(0, D3DSAMP_MINFILTER, &minFilter);
  device->GetSamplerState(0, D3DSAMP_MIPFILTER, &mipFilter);

  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  // Just the value 1 selects linear filtering; the default 0 and other values give point sampling.
  const DWORD filter = textureFilter == 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
  ApplyBlendMode(device, blend);

  CTextureManager& textures = CTextureManager::Instance();
  textures.SetTexture(0, layoutTexture);
  Draw(x, y);
  // Stage 0 is left empty; the texture bound there before the call is not restored.
  textures.SetTexture(0, {});

  device->SetRenderState(D3DRS_SRCBLEND, srcBlend);
  device->SetRenderState(D3DRS_DESTBLEND, destBlend);
  device->SetRenderState(D3DRS_BLENDOP, blendOp);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, blendEnable);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, magFilter);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, minFilter);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, mipFilter);
  return S_OK;
}

// A script that sets 300 reads back 255, and -5 becomes 0.
void C2DLayout::SetColorR(int32_t value) { colorR = ClampColour(value); }
void C2DLayout::SetColorG(int32_t value) { colorG = ClampColour(value); }
void C2DLayout::SetColorB(int32_t value) { colorB = ClampColour(value); }

bool C2DLayout::Bind(HSQUIRRELVM vm) {
  if (!vm) return false;
  Sqrat::ClassTypeScope<C2DLayout> scope(vm);
  Sqrat::FlexibleClass<C2DLayout> cls(vm);
  cls.ErrorOnEmptyInstances("C2DLayout");
  // Vector parts are not direct members of the class, so they go through a getter and setter pair.
  // The colours do so for the clamping; the remaining fields are written directly and unchecked.
  cls.Prop("roll_x", &C2DLayout::GetAxis<&C2DLayout::roll, &D3DXVECTOR3::x>, &C2DLayout::SetAxis<&C2DLayout::roll, &D3DXVECTOR3::x>)
      .Prop("roll_y", &C2DLayout::GetAxis<&C2DLayout::roll, &D3DXVECTOR3::y>,
            &C2DLayout::SetAxis<&C2DLayout::roll, &D3DXVECTOR3::y>)
      .Prop("roll_z", &C2DLayout::GetAxis<&C2DLayout::roll, &D3DXVECTOR3::z>,
            &C2DLayout::SetAxis<&C2DLayout::roll, &D3DXVECTOR3::z>)
      .Var("cor_x", &C2DLayout::cor_x)
      .Var("cor_y", &C2DLayout::cor_y)
      .Var("cor_z", &C2DLayout::cor_z)
      .Prop("scale_x", &C2DLayout::GetAxis<&C2DLayout::scale, &D3DXVECTOR3::x>,
            &C2DLayout::SetAxis<&C2DLayout::scale, &D3DXVECTOR3::x>)
      .Prop("scale_y", &C2DLayout::GetAxis<&C2DLayout::scale, &D3DXVECTOR3::y>,
            &C2DLayout::SetAxis<&C2DLayout::scale, &D3DXVECTOR3::y>)
      .Prop("scale_z", &C2DLayout::GetAxis<&C2DLayout::scale, &D3DXVECTOR3::z>,
            &C2DLayout::SetAxis<&C2DLayout::scale, &D3DXVECTOR3::z>)
      .Var("cos_x", &C2DLayout::cos_x)
      .Var("cos_y", &C2DLayout::cos_y)
      .Var("cos_z", &C2DLayout::cos_z)
      .Var("alpha", &C2DLayout::alpha)
      .Var("blend", &C2DLayout::blend)
      .Var("textureFilter", &C2DLayout::textureFilter)
      .Prop("colorR", &C2DLayout::GetColorR, &C2DLayout::SetColorR)
      .Prop("colorG", &C2DLayout::GetColorG, &C2DLayout::SetColorG)
      .Prop("colorB", &C2DLayout::GetColorB, &C2DLayout::SetColorB);
  Sqrat::RootTable(vm).Bind("C2DLayout", cls);
  return true;
}

HRESULT C2DLayout::BindInstance() {
  const HRESULT published = PublishLayout(layer, this, "C2DLayout", &C2DLayout::Bind);
  if (FAILED(published)) return published;
  // From here on the layer points into this object, so the cells must not be used after the layout
  // is gone. Writes through the colour cells skip the clamping setters.
  layer->roll_x = &roll.x, layer->roll_y = &roll.y, layer->roll_z = &roll.z;
  layer->cor_x = &cor_x, layer->cor_y = &cor_y, layer->cor_z = &cor_z;
  layer->scale_x = &scale.x, layer->scale_y = &scale.y, layer->scale_z = &scale.z;
  layer->cos_x = &cos_x, layer->cos_y = &cos_y, layer->cos_z = &cos_z;
  layer->alpha = &alpha;
  layer->blend = &blend;
  layer->colorR = &colorR, layer->colorG = &colorG, layer->colorB = &colorB;
  return S_OK;
}
