/*
 * Resets the sprite before colouring and drawing it, so corners moved by an earlier use do not
 * carry over.
 */
#include "world3d/sprite_billboard.h"

void CSpriteBillboard::DrawBillboard(const platform::D3DXMATRIX& world, uint32_t colour) {
  if (!sprite) return;
  sprite->ResetTransform();
  sprite->SetColor(colour);
  sprite->DrawWithMatrix3D(&world);
}
