#include "world3d/camera.h"

#include <cmath>

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {
constexpr float kDegrees = 3.14159265358979f / 180.0f;
constexpr float kAspect = 4.0f / 3.0f;  // the 800 x 600 client area
}  // namespace

void Camera::Init(CollisionNode* root) {
  collisionRoot = root;
  mode = 0;
  D3DXMatrixPerspectiveFovRH(&projectionMatrix, view, kAspect, nearPlane, farPlane);
}

void Camera::Update() {
  // Follow: the eye sits `dist` behind the look-at point along the yaw and pitch.
  if (mode == 0) {
    vAt = targetPosition + vAtAdd;
    const float y = direction * kDegrees, p = angle * kDegrees;
    vDir = D3DXVECTOR3(std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p));
    vEye = vAt - vDir * dist;
  }
  D3DXVECTOR3 d = vAt - vEye;
  if (D3DXVec3Length(&d) > 0) D3DXVec3Normalize(&vDir, &d);
}

void Camera::UpdateMatrices() {
  drawAt = vAt;
  drawEye = vEye;
  drawDir = vDir;
}

void Camera::UpdateDrawMatrices() {
  D3DXMatrixPerspectiveFovRH(&projectionMatrix, view, kAspect, nearPlane, farPlane);
  D3DXVECTOR3 at = drawAt;
  if (at == drawEye) at = drawEye + drawDir;  // a look-at point on the eye has no direction
  D3DXMatrixLookAtRH(&viewMatrix, &drawEye, &at, &up);
  D3DXMatrixMultiply(&viewProjection, &viewMatrix, &projectionMatrix);
  D3DXMatrixInverse(&inverseViewProjection, nullptr, &viewProjection);
}
