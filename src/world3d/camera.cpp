/*
 * Turns the target position, the fields scripts write and the device input into an eye, a look-at
 * point and the matrices and planes that drawing needs. Update runs the step of the current mode,
 * which settles vEye, vAt, vDir and dist. UpdateMatrices then builds the projection, billboard
 * rotation and frustum planes from them and copies them to the draw fields, and UpdateDrawMatrices
 * makes the view-projection and its inverse from those copies. Free flight picks and drags through
 * that inverse, so it works on the picture last built. Yaw and pitch are in degrees, the field of
 * view in radians.
 */
#include "world3d/camera.h"

#include <algorithm>
#include <cmath>

#include "core/config_data.h"
#include "io/csv_reader.h"
#include "mesh/camera_take.h"
#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "world3d/collision_node.h"
#include "world3d/navigation_mesh.h"
#include "world3d/ray_queries.h"

using platform::D3DXMATRIX;
using platform::D3DXPLANE;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegrees = kPi / 180.0f;
constexpr float kAspect = 4.0f / 3.0f;  // the 800 x 600 client area
constexpr float kClientWidth = 800.0f, kClientHeight = 600.0f;
constexpr int32_t kMaxHistory = 5;
// Ground under the focus whose triangle attribute is this picks the second settings row.
constexpr int32_t kSecondRowGround = 20;

// Keyboard scan codes of the free-flight keys.
enum : int32_t { kKeyQ = 0x10, kKeyW = 0x11, kKeyE = 0x12, kKeyLeftCtrl = 0x1D, kKeyA = 0x1E, kKeyS = 0x1F,
                 kKeyD = 0x20, kKeyLeftShift = 0x2A };

// Both callbacks start as null, so each use tests its pointer before the call.
CameraHost g_host;

btVector3 Bt(const D3DXVECTOR3& v) { return btVector3(v.x, v.y, v.z); }
D3DXVECTOR3 Dx(const btVector3& v) { return D3DXVECTOR3(v.x(), v.y(), v.z()); }

// Gives a unit vector from a yaw counted from +x towards +y and a pitch that is positive upwards:
// yaw 90 and pitch 0 give (0, 1, 0). Since the eye sits at vAt - vDir * dist, a negative pitch
// puts it above the look-at point.
D3DXVECTOR3 DirectionOf(float yawDegrees, float pitchDegrees) {
  const float y = yawDegrees * kDegrees, p = pitchDegrees * kDegrees;
  return D3DXVECTOR3(std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p));
}

float Lerp(float row, float value, float t) { return row * t + value * (1 - t); }
float Clamp(float v, float lo, float hi) { return v > hi ? hi : (v < lo ? lo : v); }
float Length(const D3DXVECTOR3& v) { return D3DXVec3Length(&v); }

// The config's camera speed factor.
float SpeedFactor() { return float(g_configData.cameraSpeed) * 0.02f + 0.5f; }

// Yaw and pitch still to apply: `speed` of it at once, the followRate share of the rest.
float EaseStep(float delta, float s, float t) {
  // With delta 11, s 1 and t 0.1 the step is 2 and the caller keeps 9 for later. Once delta is
  // within s of zero all of it is returned, so the turn ends instead of creeping on.
  if (delta > s) return (delta - s) * t + s;
  if (delta < -s) return (delta + s) * t - s;
  return delta;
}

// The collision attribute of a triangle of the node's mesh (0 without a material for it).
int32_t TriangleAttribute(const CollisionNode* node, int32_t triangle) {
  if (!node || !node->controllerNode) return 0;
  const CMesh* mesh = node->controllerNode->SourceMesh();
  if (!mesh) return 0;
  for (const CAttribute* subset : mesh->attributes) {
    if (!subset) continue;
    // startIndex counts indices, three to a triangle: startIndex 30 with primitiveCount 4 covers
    // triangles 10 to 13.
    const int32_t first = subset->startIndex / 3;
    if (triangle >= first && triangle < first + subset->primitiveCount)
      return SubsetCollisionAttr(*node->controllerNode, *mesh, *subset) & 0xFF;
  }
  return 0;
}

// The value of a key block at a frame: the last key whose frame is at or before it, frames
// compared unsigned (the block ends with the all-ones frame).
template <class T>
const T* KeyAt(const NamespaceProperty::TCurveKey<T>* block, uint32_t frame) {
  // Null tells ApplyTake that the take has no such keys, and it puts a neutral value in their
  // place.
  if (!block || block->frames.empty() || block->values.empty()) return nullptr;
  // Staying at 0 gives a frame before the first key that key's value. With keys at 0, 10 and the
  // all-ones frame, frame 12 stops the loop at the third key and yields the second.
  size_t found = 0;
  const size_t n = std::min(block->frames.size(), block->values.size());
  for (size_t i = 0; i < n && uint32_t(block->frames[i]) <= frame; ++i) found = i;
  return &block->values[found];
}

}  // namespace

void SetCameraHost(const CameraHost& host) { g_host = host; }
void ReadCameraHostInput(CameraInput& out) {
  if (g_host.readInput) g_host.readInput(out);
}

void Camera::Init(const std::string& settingsName, CollisionNode* root) {
  up = D3DXVECTOR3(0, 0, 1);
  collisionRoot = root;
  CCsvReader table;
  // Defaults go in first, so a table that does not load still leaves three usable rows.
  for (CameraSetting& row : settings) row = CameraSetting();
  if (!settingsName.empty() && table.Load(settingsName)) {
    for (CameraSetting& row : settings) {
      // Each ReadInt takes the next cell, so the order of these statements is the column order of
      // the table and must change only together with it.
      row.fieldOfView = float(table.ReadInt()) * kDegrees;
      row.heightOffset = float(table.ReadInt());
      row.distance = float(table.ReadInt());
      row.angle = float(table.ReadInt());
      row.pitchMin = float(table.ReadInt());
      row.pitchMax = float(table.ReadInt());
      row.followRate = float(table.ReadInt()) * 0.001f;
      row.sideOffset = float(table.ReadInt());
      row.nearPlane = float(table.ReadInt());
      row.farPlane = float(table.ReadInt());
      table.NextRow();
    }
  }
  settingIndex = 0;
  const CameraSetting& row = settings[0];
  speed = 1.0f;
  distanceTarget = dist = row.distance;
  angle = row.angle;
  pitchMin = row.pitchMin, pitchMax = row.pitchMax;
  heightOffset = row.heightOffset, sideOffset = row.sideOffset;
  nearPlane = row.nearPlane, farPlane = row.farPlane;
  view = row.fieldOfView;
  followRate = row.followRate;
  direction = 0;
  moveRatio = 1.0f;
  // BuildProjection leaves the matrix alone when the row's values cannot make one, so it needs a
  // defined content beforehand.
  D3DXMatrixIdentity(&projectionMatrix);
  BuildProjection();
  enableInput = true;
  vEye = vDir = D3DXVECTOR3(1, 0, 0);
  vAt = focus = vAtAdd = targetPosition = D3DXVECTOR3(0, 0, 0);
  drawAt = vAt, drawEye = vEye, drawDir = vDir;
  frameCount = 0;
  vibrationRadius = yawDelta = pitchDelta = 0;
  targetHistory.clear();
  for (int32_t& c : buttonCounters) c = 0;
  D3DXMatrixIdentity(&billboardMatrix);
  mode = 0;
}

void Camera::SetMode(int32_t m) {
  if (g_host.showCursor) g_host.showCursor(false);
  mode = m;
  up = D3DXVECTOR3(0, 0, 1);
  nearPlane = Row().nearPlane, farPlane = Row().farPlane;
  // Mode 1 keeps the present dist and view, because LookStep puts its look-at point dist ahead of
  // the eye.
  if (m == 0) {
    dist = Row().distance;
    view = Row().fieldOfView;
    targetHistory.clear();
  } else if (m == 1) {
  } else if (m == 2) {
    // Starts from the wanted distance rather than one that an obstacle had shortened in follow
    // mode.
    dist = distanceTarget;
    if (g_host.showCursor) g_host.showCursor(true);
  } else {
    // Only a start value: FixedStep measures dist from the eye and the look-at point at the next
    // step.
    dist = 0;
    view = Row().fieldOfView;
  }
}

// Takes the row's values at once, where FollowStep eases towards them, and uses the row the last
// step selected.
void Camera::Reset(float newDirection, float newAngle) {
  direction = newDirection;
  angle = newAngle;
  yawDelta = pitchDelta = 0;
  const CameraSetting& row = Row();
  distanceTarget = dist = row.distance;
  view = row.fieldOfView;
  heightOffset = row.heightOffset;
  pitchMin = row.pitchMin, pitchMax = row.pitchMax;
  angle = Clamp(angle, pitchMin, pitchMax);
  vDir = DirectionOf(direction, angle);
  // With the history empty, the next FollowStep averages a single position, so the focus does not
  // trail in from where the target stood before.
  targetHistory.clear();
  vAt = targetPosition + D3DXVECTOR3(0, 0, heightOffset);
  vEye = vAt - vDir * dist;
  float hit = 0;
  if (RayTestClosest(Bt(vAt), collisionRoot, &hit, Bt(vEye), kMaskCameraObstacle, nullptr, nullptr)) dist = hit;
  // The factor keeps the eye just short of a surface the ray met: a hit at 300 puts it at 297. It
  // applies without a hit too, while dist keeps the full length.
  vEye = vAt - vDir * dist * 0.99f;
  BuildProjection();
}

void Camera::Update() {
  CameraInput input;
  if (g_host.readInput) g_host.readInput(input);
  if (mode == 0) {
    FollowStep(input);
  } else if (mode == 1) {
    LookStep(input);
  } else if (mode == 2) {
    FreeFlightStep(input);
  } else {
    FixedStep();
  }
  // A non-finite yaw (a script's division gone wrong) would never leave the wrap loops.
  if (!std::isfinite(direction)) direction = 0;
  // A yaw of many turns (a script's 1e30) is brought within one turn first: subtracting 360
  // from it would change nothing and never end.
  if (std::fabs(direction) >= 540) direction = std::fmod(direction, 360.0f);
  while (direction >= 180) direction -= 360;
  while (direction < -180) direction += 360;
  // These two drive ShakeOffset in every mode: the count moves its phase on, and the radius loses
  // 5 percent a step, so about 60 percent is left after ten steps.
  ++frameCount;
  vibrationRadius *= 0.95f;
}

// The order matters: the focus decides which ground is tested, the ground picks the settings row,
// the row sets the limits and distances, and only then are the side shift and the eye tested
// against obstacles.
void Camera::FollowStep(const CameraInput& input) {
  // Averages up to five positions to smooth the target's motion. In steady motion the focus lags
  // two steps: 0, 10, 20, 30, 40 give 20. Pushing before the division keeps the count at one or
  // more.
  targetHistory.push_back(targetPosition);
  while (int32_t(targetHistory.size()) > kMaxHistory) targetHistory.pop_front();
  D3DXVECTOR3 sum(0, 0, 0);
  for (const D3DXVECTOR3& p : targetHistory) sum += p;
  focus = sum / float(targetHistory.size()) + vAtAdd + D3DXVECTOR3(0, 0, heightOffset);

  CollisionNode* groundNode = nullptr;
  int32_t triangle = 0;
  // Chosen anew each step by a ray 10000 units straight down from the focus; finding no ground
  // selects row 0.
  settingIndex = RayTestWithIndex(Bt(focus), collisionRoot, &groundNode, Bt(focus - D3DXVECTOR3(0, 0, 10000)),
                                  &triangle) &&
                         TriangleAttribute(groundNode, triangle) == kSecondRowGround
                     ? 1
                     : 0;
  const CameraSetting& row = Row();
  // Distance, pitch limits, field of view and height approach the row by this share per step, so
  // stepping onto other ground does not make the picture jump. The clip planes switch at once.
  const float t = row.followRate;
  followRate = t;
  nearPlane = row.nearPlane, farPlane = row.farPlane;
  distanceTarget = Lerp(row.distance, distanceTarget, t);
  pitchMin = Lerp(row.pitchMin, pitchMin, t);
  pitchMax = Lerp(row.pitchMax, pitchMax, t);

  if (enableInput) {
    const float f = SpeedFactor();
    const float fH = g_configData.reverseCameraH ? -f : f;
    const float fV = g_configData.reverseCameraV ? -f : f;
    // Input only adds to a pending turn. What EaseStep returns goes into direction or angle, and
    // the remainder waits in yawDelta or pitchDelta for later steps.
    yawDelta -= input.rotateX * moveRatio * fH;
    pitchDelta -= input.rotateY * moveRatio * fV;
    const float yawStep = EaseStep(yawDelta, speed, t);
    direction += yawStep;
    yawDelta -= yawStep;
    const float pitchStep = EaseStep(pitchDelta, speed, t);
    angle += pitchStep;
    pitchDelta -= pitchStep;
    // Dropping the pending pitch at a limit matters: a leftover of 10 would swallow the first
    // opposite input and keep the camera stuck at the limit.
    if (angle > pitchMax) {
      angle = pitchMax, pitchDelta = 0;
    } else if (angle < pitchMin) {
      angle = pitchMin, pitchDelta = 0;
    }
  } else {
    // A turn left over from the player would otherwise resume once input is enabled again. The
    // pitch a script writes is still held to the limits.
    yawDelta = pitchDelta = 0;
    angle = Clamp(angle, pitchMin, pitchMax);
  }

  // The distance grows back by a quarter of the gap per step and never passes the target.
  dist = std::min(dist - (dist - distanceTarget) * 0.25f, distanceTarget);
  view = Lerp(row.fieldOfView, view, t);
  heightOffset = Lerp(row.heightOffset, heightOffset, t);
  // A target distance of 0 (a table row can hold it) leaves no room for a side shift.
  const bool sideRoom = distanceTarget > 0;
  // The goal shrinks with the actual distance, so a camera pulled in close is not shifted as far:
  // a row offset of 40 at half the target distance settles at 20 when nothing blocks it.
  sideOffset = sideOffset * 0.95f + (sideRoom ? row.sideOffset * 0.05f * dist / distanceTarget : 0.0f);
  vDir = DirectionOf(direction, angle);

  if (sideOffset != 0 && sideRoom) {
    const float T = distanceTarget, R = row.sideOffset;
    // An offset beyond twice the distance has no triangle: the shift is then straight across.
    const float cosine = Clamp((2 * T * T - R * R) / (2 * T * T), -1, 1);
    // The law of cosines for a triangle with two sides T and base R gives the angle by which the
    // shift turns the line of sight. T 760 and R 76 give a cosine of 0.995, about 5.7 degrees, so
    // side points 95.7 degrees clockwise of the heading, seen from above.
    const float phi = direction - 90 - std::acos(cosine) / kDegrees;
    const D3DXVECTOR3 side(std::cos(phi * kDegrees), std::sin(phi * kDegrees), 0);
    float best = 0;
    // Probes the shift from the focus itself and from points 20 and 40 percent of the way to the
    // previous step's eye. Dividing by u scales each free length back to the focus, and the
    // largest counts, so one clear probe is enough.
    for (float u : {1.0f, 0.8f, 0.6f}) {
      const D3DXVECTOR3 p = focus * u + vEye * (1 - u);
      const D3DXVECTOR3 q = p + side * sideOffset * u;
      // Preset to the full length because the call's result is not tested: a probe that meets
      // nothing has to keep it.
      float length = sideOffset * u;
      RayTestClosest(Bt(p), collisionRoot, &length, Bt(q), kMaskCameraObstacle, nullptr, nullptr);
      best = std::max(best, length / u);
    }
    sideOffset = best;
    vAt = focus + side * sideOffset * 0.99f;
  } else {
    vAt = focus;
  }
  vEye = vAt - vDir * dist;

  // Pull the eye in front of anything between it and the focus.
  const D3DXVECTOR3 d = focus - vEye;
  // Measured from the focus rather than the shifted vAt, so it is the target that stays in sight.
  // As with the probes, the preset length stands for a clear line.
  float l = Length(d);
  RayTestClosest(Bt(focus), collisionRoot, &l, Bt(vEye), kMaskCameraObstacle, nullptr, nullptr);
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &d);
  // The eye ends one unit nearer to the focus than l, which puts it in front of the surface: l 300
  // gives 299.
  vEye = focus - n * (l - 1);
  // The next step grows from this measured length, so the camera moves in at once but out
  // gradually: pulled in to 360 with a target of 760, it returns to 460 first.
  dist = Length(vEye - vAt);
}

void Camera::LookStep(const CameraInput& input) {
  // Rotation of 0.2 or less in length is ignored. What exceeds it is applied at once, without the
  // easing and the config speed factor of FollowStep.
  if (enableInput && std::hypot(input.rotateX, input.rotateY) > 0.2f) {
    const float mH = g_configData.reverseCameraH ? -moveRatio : moveRatio;
    const float mV = g_configData.reverseCameraV ? -moveRatio : moveRatio;
    direction -= input.rotateX * mH;
    angle -= input.rotateY * mV;
  }
  angle = Clamp(angle, Row().pitchMin, Row().pitchMax);
  vDir = DirectionOf(direction, angle);
  // The eye stays where it is and only the look-at point swings around it.
  vAt = vEye + vDir * dist;
}

void Camera::FreeFlightStep(const CameraInput& input) {
  if (input.buttons[1]) {
    const float f = SpeedFactor();
    direction -= float(input.mouseX) * 0.1f * f;
    // At factor 1, ten mouse counts turn one degree. The pitch stops at 89 because at 90 the view
    // would run parallel to up, and a look-at matrix needs the two to differ.
    angle = Clamp(angle - float(input.mouseY) * 0.1f * f, -89, 89);
  }
  // Without a keyboard array each key reads as up.
  auto down = [&input](int32_t key) { return input.keys && (input.keys[key] & 0x80) != 0; };
  // Movement is in units per step, and when both keys of a pair are held the negative one wins.
  float forward = down(kKeyS) ? -5.0f : (down(kKeyW) ? 5.0f : 0.0f);
  float sideways = down(kKeyA) ? -5.0f : (down(kKeyD) ? 5.0f : 0.0f);
  float rise = down(kKeyE) ? -5.0f : (down(kKeyQ) ? 5.0f : 0.0f);
  float wheel = float(input.wheel);
  // The modifiers multiply, so with both held a step of 5 becomes 10.
  if (down(kKeyLeftShift)) forward *= 10, sideways *= 10, rise *= 10, wheel *= 10;
  if (down(kKeyLeftCtrl)) forward *= 0.2f, sideways *= 0.2f, rise *= 0.2f, wheel *= 0.2f;
  // A positive wheel brings the eye closer, down to 100 units from the look-at point.
  dist = std::max(dist - wheel, 100.0f);
  const float y = direction * kDegrees;
  // Uses the yaw alone, so moving forward stays level however steep the view is. At yaw 0, forward
  // is +x and the D key moves towards -y.
  vAt.x += forward * std::cos(y) + sideways * std::sin(y);
  vAt.y += forward * std::sin(y) - sideways * std::cos(y);
  vAt.z += rise;
  vDir = DirectionOf(direction, angle);
  // Counts the steps a button has been held. The value 1 marks the step of the press, so holding
  // the left button picks once.
  for (int32_t i = 0; i < 3; ++i) buttonCounters[i] = input.buttons[i] ? buttonCounters[i] + 1 : 0;
  if (buttonCounters[0] == 1) {
    // The pick: the cursor on the client area as clip coordinates, unprojected to a ray.
    const float x = float(input.cursorX) * (2 / kClientWidth) - 1;
    // Pixel rows run down and clip y runs up: cursor (400, 300) gives (0, 0), and the top left
    // corner gives (-1, 1).
    const float yClip = 1 - float(input.cursorY) * (2 / kClientHeight);
    D3DXVECTOR3 nearPoint, farPoint;
    // Direct3D clip depth is 0 at the near plane and 1 at the far plane, so these two unproject to
    // the ends of the ray.
    const D3DXVECTOR3 a(x, yClip, 0), b(x, yClip, 1);
    D3DXVec3TransformCoord(&nearPoint, &a, &inverseViewProjection);
    D3DXVec3TransformCoord(&farPoint, &b, &inverseViewProjection);
    btVector3 hit;
    if (RayTestClosest(Bt(nearPoint), collisionRoot, nullptr, Bt(farPoint), kMaskFreeFlightPick, &hit, nullptr))
      vAt = Dx(hit);
  }
  if (input.buttons[0] || input.buttons[2]) {
    // Drag: the look-at point moves with the mouse over the client area's picture.
    D3DXVECTOR3 screen;
    D3DXVec3TransformCoord(&screen, &vAt, &viewProjection);
    // 40 pixels across are 0.1 in clip space. The x sign is turned so that the scene follows the
    // mouse. Clip depth stays as it was, so the point slides parallel to the screen.
    screen += D3DXVECTOR3(float(input.mouseX) * input.mouseScale * -(2 / kClientWidth),
                          float(input.mouseY) * input.mouseScale * (2 / kClientHeight), 0);
    D3DXVec3TransformCoord(&vAt, &screen, &inverseViewProjection);
  }
  vEye = vAt - vDir * dist;
}

// Scripts and ApplyTake move only the two points, so dist and vDir are derived from them here; the
// billboard rotation reads vDir.
void Camera::FixedStep() {
  const D3DXVECTOR3 d = vAt - vEye;
  dist = Length(d);
  if (dist > 0) vDir = d / dist;  // an eye on the look-at point keeps its direction
}

// The ranges are written as negated positive tests, so a NaN field of view is refused as well.
void Camera::BuildProjection() {
  // A zero field of view or equal clip planes would divide by zero: keep the last projection.
  if (!(view > 0 && view < kPi) || !(farPlane != nearPlane) || !std::isfinite(nearPlane) || !std::isfinite(farPlane))
    return;
  D3DXMatrixPerspectiveFovRH(&projectionMatrix, view, kAspect, nearPlane, farPlane);
}

void Camera::ShakeOffset(float& sx, float& sy) const {
  // The factors are 2 / 800 and 2 / 600, so the radius counts client-area pixels: 8 shifts x by at
  // most 0.02 in clip space. The differing frequencies keep the two axes from swinging in step.
  sx = std::cos(float(frameCount) * 1.447f) * vibrationRadius * 0.00125f * 2;
  sy = std::sin(float(frameCount) * 1.865f) * vibrationRadius * 0.0016666667f * 2;
}

void Camera::UpdateMatrices() {
  // Built again each time because steps and scripts write view and the clip planes directly.
  BuildProjection();
  D3DXMATRIX v;
  D3DXVECTOR3 at = vAt;
  if (at == vEye) at = vEye + vDir;  // a look-at point on the eye has no direction
  D3DXMatrixLookAtRH(&v, &vEye, &at, &up);
  D3DXMATRIX rx, rz;
  // Local z ends up along vDir: the x rotation gives it the pitch, then the z rotation the
  // heading. A vDir of (0, 1, 0) needs -90 and 0 degrees. The clamp matters because asin returns
  // NaN beyond 1, which rounding or a script's vDir can reach.
  D3DXMatrixRotationX(&rx, -kPi / 2 - std::asin(Clamp(-vDir.z, -1, 1)));
  D3DXMatrixRotationZ(&rz, std::atan2(-vDir.x, vDir.y));
  D3DXMatrixMultiply(&billboardMatrix, &rx, &rz);
  float sx, sy;
  ShakeOffset(sx, sy);
  D3DXMATRIX shake, m, inverse;
  D3DXMatrixTranslation(&shake, sx, sy, 0);
  D3DXMatrixMultiply(&m, &v, &projectionMatrix);
  // Applied after the projection, the translation is scaled by w and so shifts near and far things
  // equally on the screen.
  D3DXMatrixMultiply(&m, &m, &shake);
  // When the matrix has no inverse, the planes of the previous call stay in use.
  if (D3DXMatrixInverse(&inverse, nullptr, &m)) {
    const D3DXVECTOR3 corners[4] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
    D3DXVECTOR3 c[4];
    for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&c[i], &corners[i], &inverse);
    // Each plane passes through the eye and two far corners. The order within a pair decides which
    // way the normal points, and Character::UpdateTransform relies on it pointing outwards.
    const int32_t points[4][2] = {{1, 0}, {3, 2}, {2, 1}, {0, 3}};  // left, right, top, bottom
    for (int i = 0; i < 4; ++i) {
      D3DXPLANE plane;
      D3DXPlaneFromPoints(&plane, &vEye, &c[points[i][0]], &c[points[i][1]]);
      // Normalising makes the plane equation yield a distance in world units, which can be
      // compared with a figure's size.
      D3DXPlaneNormalize(&frustumPlanes[i], &plane);
    }
  }
  // Drawing reads these copies, so an eye or look-at point changed after this call waits for the
  // next one.
  drawAt = vAt, drawEye = vEye, drawDir = vDir;
}

void Camera::UpdateDrawMatrices() {
  D3DXVECTOR3 at = drawAt;
  if (at == drawEye) at = drawEye + drawDir;
  D3DXMatrixLookAtRH(&viewMatrix, &drawEye, &at, &up);
  float sx, sy;
  ShakeOffset(sx, sy);
  D3DXMATRIX shake;
  D3DXMatrixTranslation(&shake, sx, sy, 0);
  D3DXMatrixMultiply(&viewProjection, &viewMatrix, &projectionMatrix);
  // With the shake inside the matrix, the inverse takes it out again, and picked or dragged points
  // match the shaken picture.
  D3DXMatrixMultiply(&viewProjection, &viewProjection, &shake);
  if (!D3DXMatrixInverse(&inverseViewProjection, nullptr, &viewProjection)) D3DXMatrixIdentity(&inverseViewProjection);
}

void Camera::ApplyTake(const CCameraTake& take, uint32_t frame, const D3DXMATRIX& pointMatrix) {
  const D3DXVECTOR3* t = KeyAt(take.translateKeys, frame);
  const D3DXQUATERNION* r = KeyAt(take.rotateKeys, frame);
  const D3DXVECTOR3* s = KeyAt(take.scaleKeys, frame);
  const float* fov = KeyAt(take.fieldOfViewKeys, frame);
  // Missing key blocks fall back to no translation, no rotation and a scale of 1, which leaves the
  // placement to pointMatrix.
  const D3DXVECTOR3 translation = t ? D3DXVECTOR3(t->x, -t->y, t->z) : D3DXVECTOR3(0, 0, 0);
  const D3DXVECTOR3 scaling = s ? *s : D3DXVECTOR3(1, 1, 1);
  D3DXQUATERNION rotation;
  if (r) {
    rotation = *r;
  } else {
    D3DXQuaternionIdentity(&rotation);
  }
  D3DXMATRIX local, m;
  D3DXMatrixTransformation(&local, nullptr, nullptr, &scaling, nullptr, &rotation, &translation);
  D3DXMatrixMultiply(&m, &local, &pointMatrix);
  // Degrees to radians, the last factor being 1 / 180: a key of 40 gives about 0.698. Without keys
  // the present view stays.
  if (fov) view = *fov * kPi * 0.0055555557f;
  vEye = D3DXVECTOR3(m._41, m._42, m._43);
  nearPlane = take.nearPlane, farPlane = take.farPlane;
  BuildProjection();
  D3DXVECTOR3 forward;
  const D3DXVECTOR3 x(1, 0, 0);
  D3DXVec3TransformNormal(&forward, &x, &m);
  // The camera looks along the local x axis. forward keeps the scale of the matrix, so a uniform
  // scale of 2 also doubles the distance to vAt.
  vAt = vEye + forward * take.focalLength;
}
