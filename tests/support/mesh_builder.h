#pragma once
// Builders of mesh, material and take data for tests and benchmarks: version-17 mesh files
// (as the engine's readers expect them without schema files) holding ribbon meshes, optionally
// skinned along a chain of bones; material files; and chain takes made in memory.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "mesh/take.h"
#include "support/byte_writer.h"

namespace testsupport {

// A ribbon of segments quads along +x, each length long and 2 × halfWidth wide; with bones
// the vertices at x = k × length belong to bone min(k, bones - 1) ("bone0", "bone1", ...),
// whose offset matrices undo their rest positions along the chain; boneNames, when given,
// names them instead.
struct RibbonMesh {
  std::string name = "body";
  char lodLevel = 0;
  int bones = 0;
  std::vector<std::string> boneNames;
  int segments = 1;  // with bones: one per bone
  float length = 1;
  float halfWidth = 0.25f;
  float tx = 0, ty = 0;
  uint8_t renderable = 1;
  std::vector<std::string> materials{"skin"};
  int layers = 1;
  bool colours = false;
  uint32_t nodeFlags = 0;
};

struct MeshFileShape {
  float nearDistance[3] = {0, 0, 0};  // stored distances (the reader multiplies them by 100)
  float farDistance[3] = {0, 0, 0};
  std::vector<RibbonMesh> meshes{RibbonMesh{}};
};

inline void WriteMatrixRows(ByteWriter& w, float tx, float ty, float tz) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) w.F32(r == 3 && c < 3 ? (c == 0 ? tx : c == 1 ? ty : tz) : (r == c ? 1.0f : 0.0f));
}

inline void WriteNodeFields(ByteWriter& w, const std::string& name, float tx, float ty, int32_t number,
                            uint32_t flags) {
  w.PrefixedString(name);
  WriteMatrixRows(w, tx, ty, 0);
  w.I32(number).U32(flags);
}

// Bone b of a chain: its given name, else "bone" + b.
inline std::string BoneName(const std::vector<std::string>& names, int b) {
  return size_t(b) < names.size() ? names[size_t(b)] : "bone" + std::to_string(b);
}

inline void WriteRibbon(ByteWriter& w, const RibbonMesh& m, int32_t number) {
  const int segments = m.bones > 0 ? m.bones : std::max(m.segments, 1);
  const uint32_t vertexCount = uint32_t(2 * (segments + 1));
  const float span = float(segments) * m.length;
  w.U8(uint8_t(m.lodLevel)).U8(m.renderable);
  w.F32(0).F32(-m.halfWidth).F32(0).F32(span).F32(m.halfWidth).F32(0);  // box
  w.F32(span / 2).F32(0).F32(0).F32(span / 2 + m.halfWidth);          // sphere
  w.U32(uint32_t(6 * segments));
  for (int s = 0; s < segments; ++s) {
    const uint16_t b = uint16_t(2 * s);
    for (uint16_t i : {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)}) w.U16(i);
  }
  w.U32(vertexCount);
  for (int k = 0; k <= segments; ++k)
    for (float y : {-m.halfWidth, m.halfWidth}) w.F32(float(k) * m.length).F32(y).F32(0);
  w.U32(0);  // aux vectors
  w.U32(uint32_t(m.materials.size()));
  for (const std::string& material : m.materials) w.PrefixedString(material);
  w.U32(1).I32(0).I32(0).I32(int32_t(vertexCount)).I32(2 * segments).U32(1).I32(0);  // one subset
  w.U32(uint32_t(m.layers));
  for (int layer = 0; layer < m.layers; ++layer) {
    w.U32(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) w.F32(0).F32(0).F32(1);
    w.U32(vertexCount);
    for (int k = 0; k <= segments; ++k)
      for (float v : {1.0f, 0.0f}) w.F32(float(k) / float(segments)).F32(v);
    const uint32_t colours = m.colours ? vertexCount : 0;
    w.U32(colours);
    for (uint32_t i = 0; i < colours; ++i) w.U32(0xFFFFFFFF);
  }
  w.U32(m.bones > 0 ? 1 : 0);
  if (m.bones > 0) {
    w.U32(vertexCount);
    for (int k = 0; k <= segments; ++k)
      for (int side = 0; side < 2; ++side) w.F32(1).F32(0).F32(0).U8(uint8_t(std::min(k, m.bones - 1))).U8(0).U8(0).U8(0);
    w.U32(uint32_t(m.bones));
    for (int b = 0; b < m.bones; ++b) {
      w.PrefixedString(BoneName(m.boneNames, b));
      WriteMatrixRows(w, -float(b) * m.length, 0, 0);
    }
  }
  w.U32(0);  // shapes
  WriteNodeFields(w, m.name, m.tx, m.ty, number, m.nodeFlags);
  w.U32(0);
}

// A version-17 mesh file: root "root" holding the meshes as its children.
inline std::vector<uint8_t> MeshFile(const MeshFileShape& shape) {
  ByteWriter w;
  w.U32(17).U32(0);  // version, empty schema table
  for (float f : shape.farDistance) w.F32(f);
  for (float f : shape.nearDistance) w.F32(f);
  WriteNodeFields(w, "root", 0, 0, 1, 0);
  w.U32(uint32_t(shape.meshes.size()));
  int32_t number = 2;
  for (const RibbonMesh& mesh : shape.meshes) {
    w.U32(2);  // a geometry node
    WriteRibbon(w, mesh, number++);
  }
  return w.bytes;
}

// A version-17 material file with the given texture names per slot (ambient, diffuse,
// emissive, specular, bump) and specular factor as stored (the engine subtracts 1).
inline std::vector<uint8_t> MaterialFile(const std::vector<std::string>& textures, float specularFactor = 0,
                                         float red = 1, float green = 1, float blue = 1, int32_t collisionAttr = 0,
                                         float emissive = 1, int32_t collisionMaterial = 0) {
  ByteWriter w;
  w.U32(17).I32(collisionAttr).I32(collisionMaterial);
  for (int slot = 0; slot < 5; ++slot) w.PrefixedString(size_t(slot) < textures.size() ? textures[size_t(slot)] : "");
  // Ambient, diffuse, emissive (scaled by emissive) and specular.
  for (int c = 0; c < 4; ++c) {
    const float k = c == 2 ? emissive : 1;
    w.F32(red * k).F32(green * k).F32(blue * k).F32(1);
  }
  w.F32(0).F32(specularFactor).F32(0).F32(1);
  return w.bytes;
}

// One key block: frames[0] is always 0, a sentinel -1 closes the frames and the last value
// repeats, as the take reader leaves them.
template <class T>
NamespaceProperty::TCurveKey<T> KeyBlock(std::vector<int32_t> frames, std::vector<T> values) {
  NamespaceProperty::TCurveKey<T> keys;
  keys.count = int32_t(frames.size());
  frames.push_back(-1);
  frames[0] = 0;
  values.push_back(values.back());
  keys.frames = std::move(frames);
  keys.values = std::move(values);
  return keys;
}

// The rotation about the unit axis (x, y, z) by degrees.
inline D3DXQUATERNION RotationAbout(const D3DXVECTOR3& axis, float degrees) {
  const float half = degrees * 3.14159265358979f / 360.0f, s = std::sin(half);
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

inline D3DXQUATERNION RotationZ(float degrees) { return RotationAbout(D3DXVECTOR3(0, 0, 1), degrees); }

// One take of a chain: per bone its (frame, angle about z in degrees) keys.
struct ChainTake {
  std::string name;
  int32_t length = 0;
  std::vector<std::vector<std::pair<int32_t, float>>> angles;
};

// A take set for the chain "bone0" > "bone1" > ...: each bone sits length along +x of its
// parent and turns about axis (z unless given) by its keys, the first one also by baseDegrees;
// names, when given, names the bones instead.
inline CTake* MakeChainTake(int bones, float length, const std::vector<ChainTake>& takes,
                            const D3DXVECTOR3& axis = D3DXVECTOR3(0, 0, 1), float baseDegrees = 0,
                            const std::vector<std::string>& names = {}) {
  auto* take = new CTake();
  take->takeCount = uint32_t(takes.size());
  for (size_t t = 0; t < takes.size(); ++t) {
    take->takeLengths.push_back(takes[t].length);
    take->takeIndexByName[takes[t].name] = int32_t(t);
  }
  CTakeNode* node = &take->root;
  for (int b = 0; b < bones; ++b) {
    node->name = BoneName(names, b);
    node->hasKeys = 1;
    for (const ChainTake& t : takes) {
      std::vector<int32_t> frames;
      std::vector<D3DXQUATERNION> rotations;
      for (auto [frame, degrees] : size_t(b) < t.angles.size() ? t.angles[size_t(b)]
                                                                : std::vector<std::pair<int32_t, float>>{{0, 0.0f}}) {
        frames.push_back(frame);
        rotations.push_back(RotationAbout(axis, degrees + (b == 0 ? baseDegrees : 0.0f)));
      }
      node->translationKeys.push_back(KeyBlock<D3DXVECTOR3>({0}, {D3DXVECTOR3(b == 0 ? 0 : length, 0, 0)}));
      node->rotationKeys.push_back(KeyBlock(frames, rotations));
      node->scaleKeys.push_back(KeyBlock<D3DXVECTOR3>({0}, {D3DXVECTOR3(1, 1, 1)}));
    }
    if (b + 1 < bones) {
      auto* child = new CTakeNode();
      node->AppendChild(child);
      node = child;
    }
  }
  return take;
}

// The bytes of a take file holding take's sets (as MakeChainTake makes them).
inline void WriteTakeNode(ByteWriter& w, const CTakeNode& node, uint32_t takeCount) {
  w.PrefixedString(node.name).U8(node.hasKeys);
  auto block = [&w](const auto& keys, auto writeValue) {
    w.U32(uint32_t(keys.count));
    for (int32_t i = 0; i < keys.count; ++i) w.I32(keys.frames[size_t(i)]);
    w.U32(uint32_t(keys.count));
    for (int32_t i = 0; i < keys.count; ++i) writeValue(keys.values[size_t(i)]);
  };
  auto vector = [&w](const D3DXVECTOR3& v) { w.F32(v.x).F32(v.y).F32(v.z); };
  auto quaternion = [&w](const D3DXQUATERNION& q) { w.F32(q.x).F32(q.y).F32(q.z).F32(q.w); };
  if (node.hasKeys)
    for (uint32_t t = 0; t < takeCount; ++t) {
      block(node.translationKeys[t], vector);
      block(node.rotationKeys[t], quaternion);
      block(node.scaleKeys[t], vector);
    }
  w.U32(uint32_t(node.childCount));
  for (const CTakeNode* child = node.firstChild; child; child = child->nextSibling) WriteTakeNode(w, *child, takeCount);
}

inline std::vector<uint8_t> TakeFile(const CTake& take) {
  ByteWriter w;
  w.U32(take.takeCount);
  std::vector<std::string> names(take.takeCount);
  for (const auto& [name, index] : take.takeIndexByName)
    if (index >= 0 && uint32_t(index) < take.takeCount) names[size_t(index)] = name;
  for (uint32_t t = 0; t < take.takeCount; ++t) w.PrefixedString(names[t]).I32(int32_t(t));
  for (int32_t length : take.takeLengths) w.I32(length);
  WriteTakeNode(w, take.root, take.takeCount);
  return w.bytes;
}

}  // namespace testsupport
