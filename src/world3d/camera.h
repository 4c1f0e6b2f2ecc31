#pragma once
// The 3D world's viewpoint. Every world frame it runs one step of its mode: 0 follows the
// world's target with collision avoidance, 1 looks around from a fixed eye, 2 flies freely
// under the mouse and keyboard, any other value keeps the eye and look-at point that scripts
// (or a camera take, ApplyTake) place. It builds the view, the 4:3 projection, the
// view-projection with the shake, the billboard rotation and the four side planes of the view
// frustum.
//
// The follow camera steered by the player, from a world script:
//   Init:    camera.SetMode(0); camera.Reset(heading, pitch);  // once: behind the target
//   Update:  camera.xAtAdd = p.x; camera.yAtAdd = p.y; camera.zAtAdd = p.z + h;
//            (the steered point p; the world's target, a Character set as camera target,
//            adds to it, and without one it stays at the origin), camera.direction = yaw
//            and camera.angle = pitch when the script turns it, or leave them to the Input's
//            camera rotation while camera.enableInput is true.
// The distance, field of view, pitch limits and clip planes come from the settings table
// named by WorldProperty.cameraName, three rows of ten integer cells: field of view
// (degrees), height offset, distance, start pitch, lowest and highest pitch, follow rate
// (thousandths), side offset, near and far plane; e.g. "40,0,760,-9,-80,80,100,0,20,300000".
// A `dist` a script writes is cut to the row's distance at the next step (a shorter one grows
// back by a quarter of the gap per step), and SetMode(0) forgets the smoothed target, so call
// it once rather than every frame. Without the table the defaults below hold (distance 500).
#include <cstdint>
#include <deque>
#include <string>

#include "platform/gfx/d3dx9math.h"

class CollisionNode;
class CCameraTake;

// One row of the camera settings table (ten integer cells).
struct CameraSetting {
  float fieldOfView = 0.6981317f;  // radians (the table holds degrees)
  float heightOffset = 0;
  float distance = 500;
  float angle = 0;  // initial pitch, row 0 only
  float pitchMin = -80;
  float pitchMax = 80;
  float followRate = 0.1f;  // the table holds thousandths
  float sideOffset = 0;
  float nearPlane = 20;
  float farPlane = 300000;
};

// What one camera step reads of the player's devices.
struct CameraInput {
  float rotateX = 0, rotateY = 0;  // the global Input's camera rotation, its ratios applied
  int32_t mouseX = 0, mouseY = 0, wheel = 0;  // raw mouse deltas of the frame
  bool buttons[3] = {};                       // left, right, middle held
  const uint8_t* keys = nullptr;              // 256 keyboard bytes, bit 7 while down
  int32_t cursorX = 0, cursorY = 0;           // cursor in the 800 x 600 client area
  float mouseScale = 1;                       // client-area pixels per pixel of mouse motion
};

// The program side the camera talks to; the script host installs it. Without one the camera
// reads no input and leaves the cursor alone.
struct CameraHost {
  void (*readInput)(CameraInput& out) = nullptr;
  void (*showCursor)(bool show) = nullptr;  // synchronous, through the main window
};
void SetCameraHost(const CameraHost& host);
// The player's devices through the host (left as they are without one).
void ReadCameraHostInput(CameraInput& out);

class Camera {
 public:
  // Settings from the table (defaults when it does not load) and the start values.
  void Init(const std::string& settingsName, CollisionNode* root);
  void SetMode(int32_t m);
  // Places the follow camera behind the target at this yaw and pitch.
  void Reset(float newDirection, float newAngle);
  // One step of the current mode.
  void Update();
  // Projection, billboard rotation, frustum planes and the draw copies.
  void UpdateMatrices();
  // View, view-projection and its inverse from the draw copies.
  void UpdateDrawMatrices();
  // Drives the eye, look-at point, field of view and clip planes from a camera record of a
  // camera take at a frame (its keys as they stand, no interpolation), placed by pointMatrix.
  void ApplyTake(const CCameraTake& take, uint32_t frame, const platform::D3DXMATRIX& pointMatrix);

  // The shake translation of the current frame, in clip space.
  void ShakeOffset(float& sx, float& sy) const;
  const CameraSetting& Row() const { return settings[settingIndex]; }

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
  int32_t settingIndex = 0;
  CollisionNode* collisionRoot = nullptr;
  CameraSetting settings[3];
  platform::D3DXPLANE frustumPlanes[4]{};  // left, right, top, bottom; inside is negative
  platform::D3DXMATRIX viewMatrix, projectionMatrix, viewProjection, inverseViewProjection, billboardMatrix;
  platform::D3DXVECTOR3 targetPosition{0, 0, 0};
  platform::D3DXVECTOR3 vAt{0, 0, 0}, vAtAdd{0, 0, 0}, vEye{1, 0, 0}, vDir{1, 0, 0};
  platform::D3DXVECTOR3 drawAt{0, 0, 0}, drawEye{1, 0, 0}, drawDir{1, 0, 0};
  platform::D3DXVECTOR3 up{0, 0, 1};
  platform::D3DXVECTOR3 focus{0, 0, 0};
  float nearPlane = 20, farPlane = 300000;
  float view = 0.6981317f;
  float dist = 500, distanceTarget = 500;
  float followRate = 0.1f;
  float moveRatio = 1.0f;
  float heightOffset = 0, sideOffset = 0;
  float direction = 0, yawDelta = 0;
  float angle = 0, pitchMin = -80, pitchMax = 80, pitchDelta = 0;
  float speed = 1.0f;
  bool enableInput = true;
  int32_t frameCount = 0;
  float vibrationRadius = 0;
  std::deque<platform::D3DXVECTOR3> targetHistory;
  int32_t buttonCounters[3] = {};

 private:
  void FollowStep(const CameraInput& input);
  void LookStep(const CameraInput& input);
  void FreeFlightStep(const CameraInput& input);
  void FixedStep();
  // The perspective of `view`, 4:3, the clip planes; kept as it was when they cannot make one.
  void BuildProjection();
};
