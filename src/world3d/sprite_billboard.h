#pragma once
// The billboard face of a 2D sprite: lets a CSpriteEx (a layout, an act's picture) be queued
// into the render manager's billboard passes. Each draw puts the sprite's corners back to
// their base positions, colours it with the queued colour and draws it through the queued
// world matrix as untransformed 3D positions.
#include "layout2d/sprite.h"
#include "render/manager/render_node.h"

class CSpriteBillboard : public IRenderBillboard {
 public:
  explicit CSpriteBillboard(CSpriteEx* shown = nullptr) : sprite(shown) {}

  Handle BillboardTexture() const override { return sprite ? sprite->texture : Handle{}; }
  void DrawBillboard(const platform::D3DXMATRIX& world, uint32_t colour) override;

  CSpriteEx* sprite = nullptr;  // not owned; nothing is drawn without one
};
