#pragma once
// The files of a small character figure: a two-bone skinned ribbon ("bone0" > "bone1"), its
// take file ("stand" looping, "attack" once with a hit sphere on "bone1" in its second key)
// and the motion data file that lists them with one script file. Tests and benchmarks write
// them where they need them.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mesh/bounding.h"
#include "support/mesh_builder.h"
#include "support/motion_data_writer.h"

namespace testsupport {

struct FigureFiles {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // path, bytes
};

// The figure's files under folder (which ends with '/'); the motion data file is
// folder + motionName and names script as its script file; shape, when given, is its
// second volume list's entry (the character's collision shape); bodyVolume, when given, the
// first list's (a body volume the character carries).
inline FigureFiles MakeFigureFiles(const std::string& folder, const std::string& motionName,
                                   const std::string& script, std::unique_ptr<CBounding> shape = nullptr,
                                   float boneLength = 50, float halfWidth = 10,
                                   std::unique_ptr<CBounding> bodyVolume = nullptr) {
  FigureFiles out;
  MeshFileShape mesh;
  mesh.meshes[0].bones = 2;
  mesh.meshes[0].length = boneLength;
  mesh.meshes[0].halfWidth = halfWidth;
  out.files.emplace_back(folder + "body.msh", MeshFile(mesh));
  std::unique_ptr<CTake> take(MakeChainTake(2, boneLength, {{"stand", 160, {}}, {"attack", 96, {{{0, 0.0f}}, {{0, 0.0f}, {48, -90.0f}, {96, 0.0f}}}}}));
  out.files.emplace_back(folder + "body.tak", TakeFile(*take));
  MotionData data;
  data.takeList.push_back({folder + "body.tak", 0, 0, 0});
  data.meshList.push_back({folder + "body.msh", 0, 0, 0});
  data.scriptFiles.push_back(script);
  if (shape) data.secondaryVolumes.push_back(std::move(shape));
  if (bodyVolume) data.collisionVolumes.push_back(std::move(bodyVolume));
  data.motions.push_back(SimpleMotion(0, {"stand"}, true, {5, 10}));
  auto attack = SimpleMotion(1, {"attack"}, false, {2, 6});
  auto hit = std::make_unique<CBoundingSphere>();
  hit->name = "bone1";
  hit->radius = 40;
  MotionFrameEntry& swing = *attack->keys[0][1];
  swing.hitVolumes.push_back(std::move(hit));
  swing.functionNames[0] = "Swing";
  swing.flags[0] = true;
  swing.values[0] = 25;
  data.motions.push_back(std::move(attack));
  out.files.emplace_back(folder + motionName, MotionDataFile(data));
  return out;
}

}  // namespace testsupport
