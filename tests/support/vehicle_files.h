#pragma once
// Builders of vehicle data for tests and the demo generator: a version-17 mesh file of boxes
// (24 vertices each, face normals, one material) and named point nodes, the vehicle's motion
// data file of kinds naming their meshes, and the car that both use.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_writer.h"

namespace testsupport {

struct BoxPart {
  std::string name;
  float centre[3] = {0, 0, 0};
  float half[3] = {1, 1, 1};
  std::string material;  // none: not drawn
};

struct PointPart {
  std::string name;
  float position[3] = {0, 0, 0};
};

inline void WriteNodeRecordEnd(ByteWriter& w, const std::string& name, const float* t, int32_t number) {
  w.PrefixedString(name);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) w.F32(r == 3 && c < 3 ? (t ? t[c] : 0.0f) : (r == c ? 1.0f : 0.0f));
  w.I32(number).U32(0);  // number, flags
  w.U32(0);              // no children
}

inline void WriteBoxPart(ByteWriter& w, const BoxPart& box, int32_t number) {
  const float* c = box.centre;
  const float* h = box.half;
  w.U8(0).U8(box.material.empty() ? 0 : 1);
  w.F32(c[0] - h[0]).F32(c[1] - h[1]).F32(c[2] - h[2]).F32(c[0] + h[0]).F32(c[1] + h[1]).F32(c[2] + h[2]);
  w.F32(c[0]).F32(c[1]).F32(c[2]).F32(std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]));
  // Six faces: axis, sign; four corners each, counter-clockwise seen from outside.
  std::vector<float> positions, normals, uvs;
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign : {1, -1}) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (int k = 0; k < 4; ++k) {
        float p[3], n[3] = {0, 0, 0};
        p[axis] = c[axis] + float(sign) * h[axis];
        const float cu = corners[k][0] * float(sign), cv = corners[k][1];
        p[u] = c[u] + cu * h[u];
        p[v] = c[v] + cv * h[v];
        n[axis] = float(sign);
        positions.insert(positions.end(), p, p + 3);
        normals.insert(normals.end(), n, n + 3);
        uvs.push_back(corners[k][0] * 0.5f + 0.5f);
        uvs.push_back(corners[k][1] * 0.5f + 0.5f);
      }
    }
  }
  w.U32(36);
  for (uint16_t f = 0; f < 6; ++f) {
    const uint16_t b = uint16_t(4 * f);
    // Clockwise seen from outside, as the renderer's front faces are.
    for (uint16_t i : {b, uint16_t(b + 2), uint16_t(b + 1), b, uint16_t(b + 3), uint16_t(b + 2)}) w.U16(i);
  }
  w.U32(24);
  for (float f : positions) w.F32(f);
  w.U32(0);  // aux vectors
  if (box.material.empty()) {
    w.U32(0).U32(0).U32(0);  // no materials, subsets or layers
  } else {
    w.U32(1).PrefixedString(box.material);
    w.U32(1).I32(0).I32(0).I32(24).I32(12).U32(1).I32(0);  // one subset
    w.U32(1).U32(24);
    for (float f : normals) w.F32(f);
    w.U32(24);
    for (float f : uvs) w.F32(f);
    w.U32(0);  // colours
  }
  w.U32(0).U32(0);  // skins, shapes
  WriteNodeRecordEnd(w, box.name, nullptr, number);
}

// A mesh file: root "root" holding the boxes, then the points as plain nodes.
inline std::vector<uint8_t> BoxesMeshFile(const std::vector<BoxPart>& boxes, const std::vector<PointPart>& points) {
  ByteWriter w;
  w.U32(17).U32(0);  // version, empty schema table
  for (int i = 0; i < 6; ++i) w.F32(0);  // level-of-detail distances
  w.PrefixedString("root");
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) w.F32(r == c ? 1.0f : 0.0f);
  w.I32(1).U32(0);
  w.U32(uint32_t(boxes.size() + points.size()));
  int32_t number = 2;
  for (const BoxPart& box : boxes) {
    w.U32(2);
    WriteBoxPart(w, box, number++);
  }
  for (const PointPart& point : points) {
    w.U32(3).U8(0);  // a plain node: its level of detail, then the node fields
    WriteNodeRecordEnd(w, point.name, point.position, number++);
  }
  return w.bytes;
}

// The car: its wheels roll along +x (their axles lie along y), so the body is 200 long in x,
// 100 wide in y and 50 high with its centre 50 above the origin; wheels of radius 30 (their
// size along y) centred at (±70, ±55, 30), the front ones at +x, left at +y; the rider's camera
// point behind and above.
inline std::vector<uint8_t> CarMeshFile(const std::string& bodyMaterial = "", const std::string& wheelMaterial = "") {
  const float wheelX = 70, wheelY = 55, wheelZ = 30;
  std::vector<BoxPart> boxes = {{"body", {0, 0, 50}, {100, 50, 25}, bodyMaterial}};
  const char* wheelNames[4] = {"前輪左", "前輪右", "後輪左", "後輪右"};
  const float sides[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  for (int i = 0; i < 4; ++i)
    boxes.push_back({wheelNames[i], {sides[i][0] * wheelX, sides[i][1] * wheelY, wheelZ}, {30, 30, 30}, wheelMaterial});
  std::vector<PointPart> points;
  const char* pointNames[4] = {"Point_wheel_FL", "Point_wheel_FR", "Point_wheel_BL", "Point_wheel_BR"};
  for (int i = 0; i < 4; ++i) points.push_back({pointNames[i], {sides[i][0] * wheelX, sides[i][1] * wheelY, wheelZ}});
  points.push_back({"Point_camera", {-400, 0, 200}});
  return BoxesMeshFile(boxes, points);
}

// A version-10 motion data file of kinds: the mesh list, and per kind {id, mesh index} one
// motion record without takes.
inline std::vector<uint8_t> KindsMotionFile(const std::vector<std::string>& meshes,
                                            const std::vector<std::pair<int32_t, int32_t>>& kinds) {
  ByteWriter w;
  w.I32(10);
  w.U32(0).U32(0);  // takes, scripts
  w.U32(uint32_t(meshes.size()));
  for (const std::string& mesh : meshes) w.PrefixedString(mesh);
  w.U32(0).U32(0);  // collision and secondary volumes
  w.U32(uint32_t(kinds.size()));
  for (const auto& [id, mesh] : kinds) w.PrefixedString("kind" + std::to_string(id)).I32(id).U32(0).I32(mesh);
  w.PrefixedString("");  // linked file
  return w.bytes;
}

}  // namespace testsupport
