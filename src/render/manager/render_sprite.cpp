/*
 * Draws a rectangle of a texture as a screen-space quad in two steps: Set looks the texture up and
 * fixes size, texture coordinates and colour, and Draw places the corners. One Set serves many
 * draws at different points, and the scale may be changed in between.
 */
#include "render/manager/render_sprite.h"

#include "render/texture_manager.h"

using namespace platform;

void RenderSprite::Set(CTextureManager& textures, Handle t, int32_t x, int32_t y, int32_t w, int32_t h) {
  texture = t;
  baseTexture = t.IsNull() ? nullptr : textures.GetBaseTexture(t);
  width = float(w);
  height = float(h);
  scaleX = scaleY = 1;
  float tw = float(w), th = float(h);
  // Level 0's real size divides the coordinates; without it w and h do, so a rectangle at (0, 0)
  // spans 0 to 1.
  if (IDirect3DTexture9* tex = t.IsNull() ? nullptr : textures.GetTexture(t)) {
    D3DSURFACE_DESC desc{};
    if (SUCCEEDED(tex->GetLevelDesc(0, &desc)) && desc.Width && desc.Height) tw = float(desc.Width), th = float(desc.Height);
  }
  for (int i = 0; i < 4; ++i) {
    vertices[i].u = float((i & 1) ? x + w : x) / tw;
    vertices[i].v = float((i & 2) ? y + h : y) / th;
    vertices[i].z = 0;
    vertices[i].rhw = 1;
    vertices[i].colour = 0xFFFFFFFFu;
  }
}

HRESULT RenderSprite::Draw(IDirect3DDevice9* device, float x, float y, uint32_t fvf, bool bindTexture) {
  if (!device) return E_FAIL;
  const float left = x - 0.5f, top = y - 0.5f;
  const float right = left + width * scaleX, bottom = top + height * scaleY;
  for (int i = 0; i < 4; ++i) {
    vertices[i].x = (i & 1) ? right : left;
    vertices[i].y = (i & 2) ? bottom : top;
  }
  if (bindTexture) device->SetTexture(0, baseTexture);
  device->SetFVF(fvf);
  return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(Vertex));
}
