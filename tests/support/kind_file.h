#pragma once
// Kind files of the 3D world's objects and items: motion data whose records name a model of
// the mesh list and carry a first key with hit volumes, flags, values and function names.
// The world tests and the bundled game's generator write them alike.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mesh/bounding.h"
#include "mesh/motion_data.h"
#include "property/byte_stream.h"

namespace testsupport {

struct KindRecipe {
  KindRecipe(int32_t id = 0, int32_t model = 0, float sphereRadius = 0, bool withKey = true)
      : id(id), model(model), sphereRadius(sphereRadius), withKey(withKey) {}
  int32_t id = 0;
  int32_t model = 0;         // mesh list entry
  float sphereRadius = 0;    // a sphere hit volume at the origin when > 0
  bool withKey = true;
  std::vector<int32_t> values;
  std::vector<bool> flags;
  std::string functionName;
  std::string takeName = "take0";  // the record's one take
  int32_t endFrame = 0;            // the first key's
};

inline std::unique_ptr<MotionFrameEntry> KindKey(const KindRecipe& recipe) {
  auto key = std::make_unique<MotionFrameEntry>();
  key->endFrame = recipe.endFrame;
  if (recipe.sphereRadius > 0) {
    auto sphere = std::make_unique<CBoundingSphere>();
    sphere->radius = recipe.sphereRadius;
    key->hitVolumes.push_back(std::move(sphere));
  }
  if (!recipe.values.empty()) key->values = recipe.values;
  for (size_t i = 0; i < recipe.flags.size() && i < key->flags.size(); ++i) key->flags[i] = recipe.flags[i];
  key->functionNames = {recipe.functionName};
  return key;
}

// models: file name and model kind (0 mesh, 1 act) of each mesh list entry.
inline std::vector<uint8_t> KindFile(const std::vector<std::pair<std::string, int32_t>>& models,
                                     const std::vector<KindRecipe>& kinds) {
  MotionData data;
  for (const auto& [file, flag] : models) {
    MotionFileEntry entry;
    entry.fileName = file;
    entry.flag = flag;
    data.meshList.push_back(entry);
  }
  for (const KindRecipe& recipe : kinds) {
    auto record = std::make_unique<MotionRecord>();
    record->id = recipe.id;
    record->name = "kind" + std::to_string(recipe.id);
    record->motionValue0 = recipe.model;
    record->takeNames = {recipe.takeName};
    record->takes.resize(1);
    record->keys.resize(1);
    if (recipe.withKey) record->keys[0].push_back(KindKey(recipe));
    data.motions.push_back(std::move(record));
  }
  NamespaceProperty::CMemoryWriter writer;
  data.Save(writer);
  return writer.Bytes();
}

}  // namespace testsupport
