#include "scene_files.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "mesh_files.h"
#include "output.h"
#include "support/mesh_builder.h"
#include "support/motion_file_writer.h"

namespace demogen {

namespace {

constexpr float kPi = 3.14159265358979f;

// The texture coordinate of the centre of block (column, row) of a grid of n × n blocks.
D3DXVECTOR2 Block(int column, int row, int n) {
  return D3DXVECTOR2((float(column) + 0.5f) / float(n), (float(row) + 0.5f) / float(n));
}

// A picture of n × n blocks of `size` pixels: row r of column c is colours[c] shaded by
// shades[r].
Picture Palette(const std::vector<uint32_t>& colours, const std::vector<float>& shades, int n, int size) {
  Picture p(n * size, n * size);
  for (size_t c = 0; c < colours.size(); ++c)
    for (size_t r = 0; r < shades.size(); ++r) {
      auto channel = [&](int shift) {
        return uint32_t(std::min(255.0f, float((colours[c] >> shift) & 0xFF) * shades[r])) << shift;
      };
      p.Fill(int(c) * size, int(r) * size, size, size, 0xFF000000u | channel(16) | channel(8) | channel(0));
    }
  return p;
}

float Smooth(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

}  // namespace

// ---- The figure ----

// Three bones of 18 units stacked upwards (the first one turned from +x to +z): legs, body
// and head, each a box or two bound wholly to its bone. Its takes sway the bones in the x-z
// plane, which the mesh actor turns into the picture's plane.
bool WriteMeshActor() {
  constexpr int kBones = 3;
  constexpr float kLength = 18;
  const D3DXVECTOR3 axis(0, 1, 0);
  std::unique_ptr<CTake> take(testsupport::MakeChainTake(
      kBones, kLength,
      {{"stand", 1920, {{{0, 0.0f}}, {{0, -4.0f}, {960, 4.0f}, {1920, -4.0f}}, {{0, 6.0f}, {960, -6.0f}, {1920, 6.0f}}}},
       {"walk", 960,
        {{{0, -8.0f}, {480, 8.0f}, {960, -8.0f}}, {{0, 10.0f}, {480, -10.0f}, {960, 10.0f}},
         {{0, -6.0f}, {480, 6.0f}, {960, -6.0f}}}}},
      axis, -90.0f));
  MeshPiece figure;
  figure.name = "zeentik";
  figure.material = "zeentik_body";
  figure.ChainBones(kBones, kLength, axis, -90.0f);
  // Palette columns: legs, body, head, visor; rows: top, front, side.
  constexpr int kBlocks = 4;
  auto part = [&](const D3DXVECTOR3& centre, const D3DXVECTOR3& half, int column, int bone) {
    figure.Box(centre, half, Block(column, 0, kBlocks), Block(column, 1, kBlocks), Block(column, 2, kBlocks), bone);
  };
  part({-4.5f, 0, 8}, {3.5f, 5, 8}, 0, 0);
  part({4.5f, 0, 8}, {3.5f, 5, 8}, 0, 0);
  part({0, 0, 26}, {11, 7, 10}, 1, 1);
  part({-14, 0, 27}, {3, 4, 8}, 0, 1);  // arms
  part({14, 0, 27}, {3, 4, 8}, 0, 1);
  part({0, 0, 45}, {8, 7, 8}, 2, 2);
  part({2, 0, 46}, {5, 7.6f, 2.5f}, 3, 2);  // the visor, seen from both sides
  part({0, 0, 55}, {1, 1, 3}, 3, 2);        // the antenna
  Picture skin = Palette({0xFF4A5060u, 0xFFE08A30u, 0xFFEEE4CCu, 0xFF40E0F0u}, {1.0f, 0.85f, 0.65f}, kBlocks, 4);
  const std::vector<testsupport::TakeDef> motions = {{"stand", 1, {{0, 0}}}, {"walk", 1, {{0, 0}, {480, 1}}}};
  return SaveMeshFile("data/zeentik_a.msh", {figure}) &&
         Write("data/zentik_motion.tak", testsupport::TakeFile(*take)) &&
         Write("data/zeentik_body.mat", testsupport::MaterialFile({"", "zeentik"})) &&
         WritePicture("data/zeentik.png", skin) &&
         Write("data/actor/zentik.mot", testsupport::MotionFile(30, motions, "zentik"));
}

// ---- The 3D field ----

namespace {

constexpr int kCells = 96;          // 96 × 96 cells: 18,432 triangles
constexpr float kCellSize = 100;    // units (centimetres)
constexpr float kHalfField = kCells * kCellSize / 2;

// Rolling ground, flat near the middle, rising to a rim of hills at the edge.
float FieldHeight(float x, float y) {
  const float r = std::sqrt(x * x + y * y);
  const float rolling = 260 * std::sin(x * 0.0011f) * std::cos(y * 0.0009f) + 140 * std::sin((x + 2 * y) * 0.0023f) +
                        50 * std::cos(x * 0.006f - y * 0.004f);
  return rolling * Smooth((r - 600) / 1400) + 380 * Smooth((r - 3400) / 1400);
}

MeshPiece Terrain() {
  MeshPiece ground;
  ground.name = "ground";
  ground.material = "grass";
  const int row = kCells + 1;
  for (int j = 0; j <= kCells; ++j)
    for (int i = 0; i <= kCells; ++i) {
      const float x = -kHalfField + float(i) * kCellSize, y = -kHalfField + float(j) * kCellSize;
      ground.positions.emplace_back(x, y, FieldHeight(x, y));
      const float e = 10;
      D3DXVECTOR3 n(FieldHeight(x - e, y) - FieldHeight(x + e, y), FieldHeight(x, y - e) - FieldHeight(x, y + e), 2 * e);
      D3DXVec3Normalize(&n, &n);
      ground.normals.push_back(n);
      ground.uvs.emplace_back(x / 400, y / 400);
    }
  for (int j = 0; j < kCells; ++j)
    for (int i = 0; i < kCells; ++i) {
      const uint32_t a = uint32_t(j * row + i), b = a + 1, c = a + uint32_t(row), d = c + 1;
      for (uint32_t k : {a, d, b, a, c, d}) ground.indices.push_back(k);  // front faces up
    }
  return ground;
}

// Stone pillars around the middle, so that a turn of the view shows; they are light-mapped,
// their light map found in the folder of the time table's terrain variant.
MeshPiece Pillars() {
  MeshPiece stones;
  stones.name = "pillars";
  stones.material = "stone";
  for (int k = 0; k < 8; ++k) {
    const float a = float(k) * kPi / 4 + 0.3f, r = 1500 + 300 * float(k % 3);
    const float x = r * std::cos(a), y = r * std::sin(a), h = 180 + 70 * float(k % 4);
    const float base = FieldHeight(x, y) - 40;
    const size_t first = stones.positions.size();
    stones.Box({x, y, base + h}, {70, 70, h}, {0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f});
    // The light map runs from the pillar's top (v 0) to its foot (v 1).
    for (size_t i = first; i < stones.positions.size(); ++i)
      stones.lightUvs.emplace_back(0.5f, 1 - (stones.positions[i].z - base) / (2 * h));
  }
  return stones;
}

// A stone block behind the start that the point pushes about: a dynamic body of the terrain,
// with a MeshController for the scripts.
MeshPiece Boulder() {
  MeshPiece stone;
  stone.name = "boulder_dynamic_box";
  stone.material = "stone";
  stone.nodeFlags = 0x20 | 0x02;
  const float x = 0, y = -2400, h = 60;
  stone.Box({x, y, FieldHeight(x, y) + h}, {h, h, h}, {0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f});
  return stone;
}

// A row of fence posts behind the start, each on the ground where it stands: drawn as one
// piece, and met as one compound body of a box per post.
void Fence(MeshPiece& drawn, MeshPiece& body) {
  drawn.name = "fence";
  drawn.material = "stone";
  body.name = "fence_compound";
  body.nodeFlags = 0x20 | 0x02;
  for (int k = 0; k < 6; ++k) {
    const float x = 500 + 80 * float(k), y = -2700, h = 70;
    MeshPiece post;
    for (MeshPiece* into : {&drawn, &post})
      into->Box({x, y, FieldHeight(x, y) - 10 + h}, {12, 12, h}, {0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f});
    body.children.push_back(post.CollisionCopy("fence_post" + std::to_string(k) + "_box", 0x20 | 0x02));
  }
}

// An inside-out dome over the field, its faces towards the middle, its equator sunk well below
// the ground so that its lower half never shows behind the far hills.
MeshPiece SkyDome() {
  MeshPiece sky;
  sky.name = "sky";
  sky.material = "sky";
  constexpr int kRings = 12, kSegments = 24;
  constexpr float kRadius = 12000, kSink = 3000;
  for (int r = 0; r <= kRings; ++r)
    for (int s = 0; s <= kSegments; ++s) {
      const float theta = kPi * float(r) / kRings, phi = 2 * kPi * float(s) / kSegments;
      const D3DXVECTOR3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      sky.positions.push_back(n * kRadius - D3DXVECTOR3(0, 0, kSink));
      sky.normals.push_back(-n);
      sky.uvs.emplace_back(float(s) / kSegments, float(r) / kRings);
    }
  for (int r = 0; r < kRings; ++r)
    for (int s = 0; s < kSegments; ++s) {
      const uint32_t a = uint32_t(r * (kSegments + 1) + s), b = a + 1, c = a + kSegments + 1, d = c + 1;
      for (uint32_t k : {a, d, b, a, c, d}) sky.indices.push_back(k);
    }
  return sky;
}

// The pillars' light map in the field's variant: the sun's warm light on their upper parts,
// fading into a cool shade at their feet, where the ground hides the sky.
Picture PillarLight() {
  Picture p(4, 32);
  for (int y = 0; y < 32; ++y) {
    const float t = float(y) / 31;  // 0 at the top
    const auto channel = [t](float top, float foot) { return uint32_t(std::lround(255 * (top + (foot - top) * t * t))); };
    const uint32_t colour = 0xFF000000u | channel(1.0f, 0.45f) << 16 | channel(0.95f, 0.5f) << 8 | channel(0.85f, 0.6f);
    for (int x = 0; x < 4; ++x) p.Set(x, y, colour);
  }
  return p;
}

// Grass: greens speckled by a hash of the pixel.
Picture Grass() {
  Picture p(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
      const uint32_t v = (h >> 7) % 40;
      p.Set(x, y, 0xFF000000u | (60 + v) << 16 | (120 + v * 2) << 8 | (40 + v / 2));
    }
  return p;
}

}  // namespace

bool WriteField3D() {
  Picture stone = Palette({0xFF9A968Cu, 0xFF7C786Eu}, {1.0f, 0.8f}, 2, 16);
  Picture white(8, 8);
  white.Fill(0, 0, 8, 8, 0xFFFFFFFFu);
  // The drawn meshes go to device buffers; what the physics reads is a copy of each that is
  // not drawn: collision, camera pick and ground rays.
  constexpr int32_t kCollision = 0x20 | 0x02 | 0x200;
  const MeshPiece ground = Terrain(), pillars = Pillars();
  MeshPiece fence, fenceBody;
  Fence(fence, fenceBody);
  // Things that lie or fly about (items, objects' sweeps) and the wheels of vehicles (rays of
  // the physics library's default filter) meet flag-0x02 ground without 0x200, so the ground
  // has a second copy for them.
  constexpr int32_t kPropGround = 0x20 | 0x02;
  // The ground once more, not drawn and met by nothing, as the navigation mesh the robot's
  // paths are found over.
  constexpr int32_t kNavigation = 0x10;
  return SaveMeshFile("data/world/field.msh", {ground, pillars, ground.CollisionCopy("ground_hit", kCollision),
                                               pillars.CollisionCopy("pillars_hit", kCollision),
                                               ground.CollisionCopy("ground_props", kPropGround), Boulder(),
                                               fence, fenceBody, ground.CollisionCopy("ground_navi", kNavigation)}) &&
         SaveMeshFile("data/world/sky.msh", {SkyDome()}) &&
         Write("data/world/grass.mat", testsupport::MaterialFile({"", "grass"})) &&
         Write("data/world/stone.mat", testsupport::MaterialFile({"", "stone", "LightingMap"})) &&
         WritePicture("data/world/lm_field/LightingMap.png", PillarLight()) &&
         Write("data/world/sky.mat", testsupport::MaterialFile({"", "sky"})) &&
         WritePicture("data/world/grass.png", Grass()) && WritePicture("data/world/stone.png", stone) &&
         WritePicture("data/world/sky.png", white);
}

}  // namespace demogen
