#pragma once
// The files of a small character figure: a two-bone skinned ribbon ("bone0" > "bone1"), its
// take file ("stand" looping, "attack" once with a hit sphere on "bone1" in its second key)
// and the motion data file that lists them with one script file. Tests and benchmarks write
// them where they need them. With a head bone name the chain gets a third bone of that name
// and the motion data lists a head: a one-bone ribbon ("head0") with its own take file, which
// holds "attack" (the head turned 40 degrees) before "stand" (straight).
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
// first list's (a body volume the character carries); headBone, when given, adds the head.
inline FigureFiles MakeFigureFiles(const std::string& folder, const std::string& motionName,
                                   const std::string& script, std::unique_ptr<CBounding> shape = nullptr,
                                   float boneLength = 50, float halfWidth = 10,
                                   std::unique_ptr<CBounding> bodyVolume = nullptr, const std::string& headBone = "") {
  FigureFiles out;
  const int bones = headBone.empty() ? 2 : 3;
  const std::vector<std::string> names =
      headBone.empty() ? std::vector<std::string>{} : std::vector<std::string>{"bone0", "bone1", headBone};
  MeshFileShape mesh;
  mesh.meshes[0].bones = bones;
  mesh.meshes[0].boneNames = names;
  mesh.meshes[0].length = boneLength;
  mesh.meshes[0].halfWidth = halfWidth;
  out.files.emplace_back(folder + "body.msh", MeshFile(mesh));
  std::unique_ptr<CTake> take(MakeChainTake(bones, boneLength,
                                            {{"stand", 160, {}}, {"attack", 96, {{{0, 0.0f}}, {{0, 0.0f}, {48, -90.0f}, {96, 0.0f}}}}},
                                            D3DXVECTOR3(0, 0, 1), 0, names));
  out.files.emplace_back(folder + "body.tak", TakeFile(*take));
  MotionData data;
  data.takeList.push_back({folder + "body.tak", 0, 0, 0});
  data.meshList.push_back({folder + "body.msh", 0, 0, 0});
  if (!headBone.empty()) {
    MeshFileShape head;
    head.meshes[0].name = "head";
    head.meshes[0].bones = 1;
    head.meshes[0].boneNames = {"head0"};
    head.meshes[0].length = 20;
    head.meshes[0].halfWidth = halfWidth;
    out.files.emplace_back(folder + "head.msh", MeshFile(head));
    std::unique_ptr<CTake> headTake(MakeChainTake(1, 20, {{"attack", 96, {{{0, 40.0f}}}}, {"stand", 160, {}}},
                                                D3DXVECTOR3(0, 0, 1), 0, {"head0"}));
    out.files.emplace_back(folder + "head.tak", TakeFile(*headTake));
    data.takeList.push_back({folder + "head.tak", 1, 0, 0});
    data.meshList.push_back({folder + "head.msh", 1, 0, 0});
  }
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
