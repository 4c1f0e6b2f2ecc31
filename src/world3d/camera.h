#pragma once
// The 3D world's viewpoint: eye, look-at point and direction, the clip planes and field of
// view, and the matrices the frame draws with (view, 4:3 projection, view-projection).
#include <cstdint>

#include "platform/gfx/d3dx9math.h"

class CollisionNode;

class Camera {
 public:
  void Init(CollisionNode* root);
  void SetMode(int32_t m) { mode = m; }
  // One step of the current mode.
  void Update();
  // Takes copies of vAt, vEye and vDir for the draw and builds the matrices from them.
  void UpdateMatrices();
  void UpdateDrawMatrices();

  // Script accessors of the vectors' components (xEye, yAt, zDir, ...).
#define KN_CAMERA_COMPONENT(vector, Name, axis) \
  float Get##Name() const { return vector.axis; } \
  void Set##Name(float value) { vector.axis = value; }
  KN_CAMERA_COMPONENT(vEye, XEye, x) KN_CAMERA_COMPONENT(vEye, YEye, y) KN_CAMERA_COMPONENT(vEye, ZEye, z)
  KN_CAMERA_COMPONENT(vAt, XAt, x) KN_CAMERA_COMPONENT(vAt, YAt, y) KN_CAMERA_COMPONENT(vAt, ZAt, z)
  KN_CAMERA_COMPONENT(vAtAdd, XAtAdd, x) KN_CAMERA_COMPONENT(vAtAdd, YAtAdd, y) KN_CAMERA_COMPONENT(vAtAdd, ZAtAdd, z)
  KN_CAMERA_COMPONENT(vDir, XDir, x) KN_CAMERA_COMPONENT(vDir, YDir, y) KN_CAMERA_COMPONENT(vDir, ZDir, z)
#undef KN_CAMERA_COMPONENT

  int32_t mode = 0;
  CollisionNode* collisionRoot = nullptr;
  platform::D3DXMATRIX viewMatrix, projectionMatrix, viewProjection, inverseViewProjection;
  platform::D3DXVECTOR3 targetPosition{0, 0, 0};
  platform::D3DXVECTOR3 vAt{0, 0, 0}, vAtAdd{0, 0, 0}, vEye{1, 0, 0}, vDir{1, 0, 0};
  platform::D3DXVECTOR3 drawAt{0, 0, 0}, drawEye{1, 0, 0}, drawDir{1, 0, 0};
  platform::D3DXVECTOR3 up{0, 0, 1};
  float nearPlane = 20, farPlane = 300000;
  float view = 0.6981317f;
  float dist = 500, distanceTarget = 500;
  float moveRatio = 1.0f;
  float direction = 0, angle = 0;
};
