#pragma once
// Fixture writers and scopes shared by the mesh tests: records of mesh files by version
// (with the value blocks of the schemas as declared), a temporary game folder, and a
// recording graphics device standing in for the program's device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/files/file.h"
#include "platform/gfx/recording.h"
#include "render/graphics_device.h"
#include "support/byte_writer.h"
#include "support/game_folder.h"

namespace meshtest {

using testsupport::ByteWriter;

inline ByteWriter& Identity(ByteWriter& w) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) w.F32(r == c ? 1.0f : 0.0f);
  return w;
}

// Name, matrix (a translation when given), then number and flags where the version has them;
// the child count and children follow.
inline ByteWriter& NodeHead(ByteWriter& w, int version, const std::string& name, int32_t number = 0, int32_t flags = 0,
                            float tx = 0, float ty = 0, float tz = 0) {
  w.PrefixedString(name);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) w.F32(r == 3 && c < 3 ? (c == 0 ? tx : c == 1 ? ty : tz) : (r == c ? 1.0f : 0.0f));
  if (version > 11) w.I32(number);
  if (version > 13) w.I32(flags);
  return w;
}

// A geometry record of the engine's class with the declared mesh schema values.
struct MeshParts {
  std::string name = "mesh";
  uint8_t renderable = 1;
  char lodLevel = 0;
  int32_t useFlag = 0;
  float centre[3] = {0, 0, 0};
  float radius = 1;
  uint32_t indexCount = 3;
  uint32_t vertexCount = 3;
  uint32_t attributes = 1;
  uint32_t layers = 1;
  uint32_t skins = 0;
  uint32_t bones = 2;
  uint32_t shapes = 0;
  float tx = 0;
  bool storesUseFlag = true;  // as the declared schemas of versions below 14 have it
};

inline void MeshRecord(ByteWriter& w, int v, const MeshParts& m) {
  w.U8(static_cast<uint8_t>(m.lodLevel));
  if (v < 14 && m.storesUseFlag) w.I32(m.useFlag);
  w.U8(m.renderable);
  w.F32(-1).F32(-2).F32(-3).F32(1).F32(2).F32(3);  // box
  w.F32(m.centre[0]).F32(m.centre[1]).F32(m.centre[2]).F32(m.radius);
  w.U32(m.indexCount);
  for (uint32_t i = 0; i < m.indexCount; ++i) m.indexCount <= 0xFFFF ? w.U16(uint16_t(i % 3)) : w.U32(i % 3);
  w.U32(m.vertexCount);
  for (uint32_t i = 0; i < m.vertexCount; ++i) w.F32(float(i)).F32(0).F32(0);
  w.U32(1).F32(7).F32(8).F32(9);  // one aux vector
  w.U32(2).PrefixedString("matA").PrefixedString("matB");
  w.U32(m.attributes);
  for (uint32_t i = 0; i < m.attributes; ++i) w.I32(0).I32(0).I32(3).I32(1).U32(2).I32(1).I32(0);
  w.U32(m.layers);
  for (uint32_t i = 0; i < m.layers; ++i) {
    w.U32(m.vertexCount);
    for (uint32_t k = 0; k < m.vertexCount; ++k) w.F32(0).F32(0).F32(1);
    w.U32(m.vertexCount);
    for (uint32_t k = 0; k < m.vertexCount; ++k) w.F32(0.5f).F32(0.25f);
    if (v > 10) {
      w.U32(m.vertexCount);
      for (uint32_t k = 0; k < m.vertexCount; ++k) w.U32(0xFF102030);
    }
  }
  w.U32(m.skins);
  for (uint32_t i = 0; i < m.skins; ++i) {
    w.U32(m.vertexCount);
    for (uint32_t k = 0; k < m.vertexCount; ++k) w.F32(1).F32(0).F32(0).U8(1).U8(2).U8(3).U8(4);
    w.U32(m.bones);
    for (uint32_t b = 0; b < m.bones; ++b) Identity(w.PrefixedString("bone" + std::to_string(b)));
  }
  w.U32(m.shapes);
  for (uint32_t i = 0; i < m.shapes; ++i) {
    w.U32(1).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6);
    w.U32(2).I32(5).I32(10).U32(2).F32(0.5f).F32(1.0f);
  }
  NodeHead(w, v, m.name, 7, 0x400, m.tx);
  w.U32(0);
}

// Root values in name order: lodFar0, lodFar1, lodFar2, lodNear0, lodNear1, lodNear2.
struct RootSpec {
  float far[3] = {10, 20, 30};
  float near[3] = {0, 10, 20};
};

inline void RootHead(ByteWriter& w, int v, const RootSpec& r = {}, const std::string& name = "root") {
  w.U32(0);  // schema table
  for (float f : r.far) w.F32(f);
  for (float f : r.near) w.F32(f);
  NodeHead(w, v, name, 1, 2);
}

// A whole file: version, root with one transform node holding one mesh.
inline std::vector<uint8_t> SimpleMeshFile(int v, const MeshParts& m = {}) {
  ByteWriter w;
  w.U32(static_cast<uint32_t>(v));
  RootHead(w, v);
  w.U32(1).U32(3);
  w.U8(5);  // node lodLevel
  NodeHead(w, v, "frame", 3, 0x20);
  w.U32(1).U32(2);
  MeshRecord(w, v, m);
  return w.bytes;
}

// Calls read with rounds copies of bytes, each with three bytes after the first `keep`
// overwritten at random places (the same places on every run); returns how many it accepted.
inline int CountAcceptedDamaged(const std::vector<uint8_t>& bytes, size_t keep, int rounds,
                                const std::function<bool(const std::vector<uint8_t>&)>& read) {
  std::mt19937 random(12345);
  int accepted = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> damaged = bytes;
    for (int k = 0; k < 3; ++k) damaged[keep + random() % (damaged.size() - keep)] = uint8_t(random());
    accepted += read(damaged) ? 1 : 0;
  }
  return accepted;
}

using testsupport::GameFolder;

// The program's device is a recording device while this lives.
class ScopedRecordingDevice {
 public:
  ScopedRecordingDevice() {
    platform::D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = 800;
    params.BackBufferHeight = 600;
    params.Windowed = 1;
    device = platform::CreateRecordingDevice(params);
    CGraphicsDevice::Instance().device = device;
  }
  ~ScopedRecordingDevice() {
    CGraphicsDevice::Instance().device = nullptr;
    if (device) device->Release();
  }
  platform::IDirect3DDevice9* device = nullptr;
};

}  // namespace meshtest
