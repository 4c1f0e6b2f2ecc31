#pragma once
// Builders of movie data for tests and the demo generator: camera take files ("CAMT") with
// cameras keyed in translation, rotation and field of view, their lens properties and the cut
// curve naming the live camera.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/d3dx9math.h"
#include "property/binder.h"
#include "support/byte_writer.h"

namespace testsupport {

struct CameraKey {
  int32_t frame = 0;
  platform::D3DXVECTOR3 translation{0, 0, 0};  // as stored: the reader's user negates y
  platform::D3DXQUATERNION rotation{0, 0, 0, 1};
  float fieldOfView = 45;  // degrees
};

struct MovieCamera {
  std::string name = "camera";
  std::vector<CameraKey> keys{CameraKey{}};
  float focalLength = 100, nearPlane = 10, farPlane = 20000;
};

struct CameraTakeShape {
  int32_t length = 1000;  // ms
  std::vector<MovieCamera> cameras{MovieCamera{}};
  std::vector<std::pair<int32_t, int32_t>> cuts{{0, 1}};  // (frame, 1-based camera or 0)
};

inline std::vector<uint8_t> CameraTakeFile(const CameraTakeShape& shape) {
  ByteWriter w;
  w.U32(0x544D4143).U32(1).U32(0);  // "CAMT", version, nothing to skip
  w.U32(1).I32(shape.length);
  w.PrefixedString("take").I32(0);
  w.I32(0);  // set value
  w.U32(uint32_t(shape.cameras.size()));
  for (const MovieCamera& camera : shape.cameras) {
    w.PrefixedString(camera.name).U32(3);
    w.PrefixedString("FocalLength").PrefixedString(std::to_string(camera.focalLength));
    w.PrefixedString("NearPlane").PrefixedString(std::to_string(camera.nearPlane));
    w.PrefixedString("FarPlane").PrefixedString(std::to_string(camera.farPlane));
    const uint32_t n = uint32_t(camera.keys.size());
    auto curve = [&](const char* name, const char* classKey, auto value) {
      w.PrefixedString(name).U32(NamespaceProperty::ClassHash(classKey)).U32(1).U32(n);
      for (const CameraKey& key : camera.keys) w.I32(key.frame);
      w.U32(n);
      for (const CameraKey& key : camera.keys) value(key);
    };
    w.U32(3);
    curve("Translate", ".?AV?$CurveElement@UD3DXVECTOR3@@@@",
          [&w](const CameraKey& k) { w.F32(k.translation.x).F32(k.translation.y).F32(k.translation.z); });
    curve("Rotate", ".?AV?$CurveElement@UD3DXQUATERNION@@@@",
          [&w](const CameraKey& k) { w.F32(k.rotation.x).F32(k.rotation.y).F32(k.rotation.z).F32(k.rotation.w); });
    curve("FV", ".?AV?$CurveElement@M@@", [&w](const CameraKey& k) { w.F32(k.fieldOfView); });
  }
  w.U32(1).U32(uint32_t(shape.cuts.size()));
  for (const auto& cut : shape.cuts) w.I32(cut.first);
  w.U32(uint32_t(shape.cuts.size()));
  for (const auto& cut : shape.cuts) w.I32(cut.second);
  return w.bytes;
}

}  // namespace testsupport
