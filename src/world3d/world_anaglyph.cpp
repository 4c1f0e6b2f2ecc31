/*
 * MakeStereoView copies the camera's draw state once, and RenderStereo then draws both eyes from
 * that copy, each turned to the same look-at point, so the two pictures meet there.
 */
#include "world3d/world_anaglyph.h"

#include "render/manager/render_manager.h"
#include "world3d/camera.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

StereoView MakeStereoView(const Camera& camera) {
  StereoView v;
  v.at = camera.drawAt, v.eye = camera.drawEye, v.dir = camera.drawDir, v.up = camera.up;
  v.projection = camera.projectionMatrix;
  v.nearPlane = camera.nearPlane, v.farPlane = camera.farPlane;
  // With dist 300, distanceTarget 400 and moveRatio 1, s is 3. The offset shrinks as the view
  // tilts and vanishes when looking straight down.
  const float s = camera.distanceTarget != 0 ? 4 * camera.dist / camera.distanceTarget * camera.moveRatio : 0.0f;
  v.offset = D3DXVECTOR3(camera.drawDir.y, -camera.drawDir.x, 0) * s;
  return v;
}

void RenderStereo(RenderManager& manager, const StereoView& view, float yOffset) {
  const struct {
    float side;
    Handle target;
  } eyes[2] = {{1, manager.leftEyeTarget}, {-1, manager.rightEyeTarget}};
  for (const auto& e : eyes) {
    const D3DXVECTOR3 eye = view.eye + view.offset * e.side;
    D3DXVECTOR3 dir = view.at - eye;
    D3DXVec3Normalize(&dir, &dir);
    D3DXMATRIX v, vp;
    D3DXMatrixLookAtRH(&v, &eye, &view.at, &view.up);
    D3DXMatrixMultiply(&vp, &v, &view.projection);
    manager.SetCamera(vp, eye, dir, view.nearPlane, view.farPlane);
    manager.RenderScene(0, e.target);
  }
  manager.ComposeAnaglyph(yOffset);
}
