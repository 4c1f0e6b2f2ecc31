#pragma once
// The 3D world's two-eye picture: the scene drawn once from each eye, shifted sideways
// across the view, into the render manager's eye targets, then composed red-cyan into the
// back buffer.
#include "platform/gfx/d3dx9math.h"

class Camera;
class RenderManager;

struct StereoView {
  platform::D3DXVECTOR3 at, eye, dir, up;
  platform::D3DXMATRIX projection;
  float nearPlane = 0, farPlane = 0;
  // Half the distance between the eyes: the left eye sits at eye + offset, the right one at
  // eye - offset.
  platform::D3DXVECTOR3 offset;
};

// The camera's draw copies with an eye offset that grows with its current distance against
// its follow distance; no offset when the follow distance is 0.
StereoView MakeStereoView(const Camera& camera);
// Inside the caller's scene: one frame per eye into the eye targets, then the compose at the
// vertical offset.
void RenderStereo(RenderManager& manager, const StereoView& view, float yOffset);
