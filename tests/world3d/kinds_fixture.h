#pragma once
// Kind files of the world's objects and items (support/kind_file.h), written into a loose game
// folder with the models they use.
#include <memory>
#include <string>
#include <vector>

#include "support/game_folder.h"
#include "support/kind_file.h"
#include "support/mesh_builder.h"

namespace world3dtest {

using testsupport::KindFile;
using testsupport::KindKey;
using testsupport::KindRecipe;

// A small mesh model: one ribbon quad of the given length and half width.
inline std::vector<uint8_t> SmallModel(float length = 10, float halfWidth = 5) {
  testsupport::MeshFileShape shape;
  shape.meshes[0].length = length;
  shape.meshes[0].halfWidth = halfWidth;
  return testsupport::MeshFile(shape);
}

}  // namespace world3dtest
