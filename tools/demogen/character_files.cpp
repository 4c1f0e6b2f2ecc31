#include "character_files.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "output.h"
#include "support/mesh_builder.h"
#include "support/motion_data_writer.h"

namespace demogen {

namespace {

// A file the generator wrote already, again under another name.
bool Copy(const std::string& from, const std::string& to) {
  std::ifstream in(OutputFolder() / from, std::ios::binary);
  if (!in) return false;
  return Write(to, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// The robot's takes under a root "center" that stands upright and unturned, so that the
// character's heading turns the figure about the vertical: the robot's own first bone (turned
// from +x to +z) hangs below it at the same place. A "hand" node beside the top bone stands
// 50 units in front of the middle one, where the robot carries what it lifts: clear of its
// body sphere, so that what it puts down drops to the ground before it.
std::vector<uint8_t> FigureTake() {
  constexpr float kLength = 18;
  const D3DXVECTOR3 axis(0, 1, 0);
  std::unique_ptr<CTake> take(testsupport::MakeChainTake(
      4, kLength,
      {{"stand", 1920, {{{0, 0.0f}}, {{0, -90.0f}}, {{0, -4.0f}, {960, 4.0f}, {1920, -4.0f}}, {{0, 6.0f}, {960, -6.0f}, {1920, 6.0f}}}},
       {"walk", 960,
        {{{0, 0.0f}},
         {{0, -98.0f}, {480, -82.0f}, {960, -98.0f}},
         {{0, 10.0f}, {480, -10.0f}, {960, 10.0f}},
         {{0, -6.0f}, {480, 6.0f}, {960, -6.0f}}}}},
      axis, 0.0f));
  const char* names[] = {"center", "bone0", "bone1", "bone2"};
  CTakeNode* node = &take->root;
  for (int b = 0; node; ++b, node = node->firstChild) {
    node->name = names[b];
    if (b == 1)
      for (auto& keys : node->translationKeys) keys = testsupport::KeyBlock<D3DXVECTOR3>({0}, {D3DXVECTOR3(0, 0, 0)});
  }
  CTakeNode* middle = take->root.firstChild->firstChild;
  auto* hand = new CTakeNode();
  hand->name = "hand";
  hand->hasKeys = 1;
  for (uint32_t t = 0; t < take->takeCount; ++t) {
    hand->translationKeys.push_back(testsupport::KeyBlock<D3DXVECTOR3>({0}, {D3DXVECTOR3(0, 50, 0)}));
    hand->rotationKeys.push_back(testsupport::KeyBlock<D3DXQUATERNION>({0}, {D3DXQUATERNION(0, 0, 0, 1)}));
    hand->scaleKeys.push_back(testsupport::KeyBlock<D3DXVECTOR3>({0}, {D3DXVECTOR3(1, 1, 1)}));
  }
  middle->AppendChild(hand);
  return testsupport::TakeFile(*take);
}

std::unique_ptr<CBoundingSphere> Sphere(const char* node, float x, float y, float z, float radius) {
  auto sphere = std::make_unique<CBoundingSphere>();
  sphere->name = node;
  sphere->x = x, sphere->y = y, sphere->z = z;
  sphere->radius = radius;
  return sphere;
}

// The robot (three bones of 18 units standing up on "center", takes "stand" and "walk") as a
// character:
// its body sphere on the middle bone, a capsule of 58 units for the walker, and the motions
// 0 standing, 1 walking and 2 a swing whose second key reaches 45 units in front of the body.
std::vector<uint8_t> FigureMotionData(const std::string& script) {
  MotionData data;
  data.takeList.push_back({"data/chara/figure.tak", 0, 0, 0});
  data.meshList.push_back({"data/chara/zeentik_a.msh", 0, 0, 0});
  data.scriptFiles.push_back(script);
  data.collisionVolumes.push_back(Sphere("bone1", 9, 0, 0, 24));
  auto capsule = std::make_unique<CBoundingBox>();
  capsule->name = "bone0";
  capsule->matrix[0] = 30, capsule->matrix[5] = 30, capsule->matrix[10] = 58, capsule->matrix[15] = 1;
  data.secondaryVolumes.push_back(std::move(capsule));
  data.motions.push_back(testsupport::SimpleMotion(0, {"stand"}, true, {60, 120}));
  data.motions.push_back(testsupport::SimpleMotion(1, {"walk"}, true, {30, 60}));
  auto swing = testsupport::SimpleMotion(2, {"walk"}, false, {4, 14, 22});
  MotionFrameEntry& strike = *swing->keys[0][1];
  strike.hitVolumes.push_back(Sphere("bone1", 10, 45, 0, 45));
  strike.functionNames[0] = "Swing";
  strike.values[0] = 25;  // atk
  data.motions.push_back(std::move(swing));
  return testsupport::MotionDataFile(data);
}

}  // namespace

bool WriteFieldCharacters() {
  // The robot's mesh and picture beside a material of its own: a skinned figure is drawn
  // toon-shaded, which takes a shading ramp in the specular slot, and outlined in the
  // material's emissive colour, kept dark.
  Picture ramp(16, 4);
  for (int x = 0; x < 16; ++x) {
    const uint32_t v = x < 6 ? 0x80u : x < 12 ? 0xC8u : 0xFFu;
    ramp.Fill(x, 0, 1, 4, 0xFF000000u | v << 16 | v << 8 | v);
  }
  return Write("data/chara/figure.tak", FigureTake()) && Copy("data/zeentik_a.msh", "data/chara/zeentik_a.msh") && Copy("data/zeentik.png", "data/chara/zeentik.png") &&
         Copy("data/zeentik.cv2", "data/chara/zeentik.cv2") && WritePicture("data/chara/toon.png", ramp) &&
         Write("data/chara/zeentik_body.mat", testsupport::MaterialFile({"", "zeentik", "", "toon"}, 0, 1, 1, 1, 0, 0.1f)) &&
         Write("data/chara/hero.mot", FigureMotionData("data/script/field3d/hero.nut")) &&
         Write("data/chara/dummy.mot", FigureMotionData("data/script/field3d/dummy.nut"));
}

}  // namespace demogen
