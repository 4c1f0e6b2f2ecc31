/*
 * Checks ChooseRenderTechnique against a table of meshes, comparing the technique and the flags it
 * returns. Each case is turned into a mesh with layers, one subset per material, and materials
 * whose texture slots are filled with made-up handles, so no texture files are needed. The fixture
 * writes the material file before the test loads it and afterwards releases what the test created.
 * The made-up handles have to be taken out of the materials before that release.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/material.h"
#include "mesh/mesh_ex.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/render_technique.h"
#include "mesh/resource_managers.h"
#include "mesh_test_support.h"
#include "support/mesh_builder.h"

namespace {

using namespace meshtest;

// Each bit stands for an index into CMaterial::textures: D | S is 2 + 8 = 10, which fills slots 1
// and 3.
enum : int { A = 1 << 0, D = 1 << 1, E = 1 << 2, S = 1 << 3, B = 1 << 4 };
enum : int { kNormals = 1, kColours = 2, kCoords = 4 };

// One row of the table. The order of the members matters, because the rows are filled by position.
struct Case {
  const char* what;
  bool skinned;
  std::vector<int> layers;  // per layer: kNormals | kColours | kCoords
  // The length of this list also sets the number of subsets, so an empty list gives a mesh without
  // any.
  std::vector<int> slots;   // per material: its texture slots; -1 for a material that did not load
  std::string firstMaterial;
  std::string nodeName;
  float specular;  // as stored (the engine subtracts 1)
  // Goes into lodLevel unchanged. The rows named band 0 and band 1 store 1 and 2 here.
  char band;
  int expected;
  int flags;
  // Comes last with a default so that only the collision rows have to give it, as 0.
  uint8_t renderable = 1;
};

class RenderTechniqueTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    RegisterMeshClasses();
    // Has to be on disk before the test body loads it. A stored 1.5 becomes 0.5 and a stored 0
    // becomes -1, which is what separates the reflecting rows from the otherwise equal ones that
    // do not reflect.
    folder.Write("data/m.mat", testsupport::MaterialFile({}, GetParam().specular));
  }
  // The test created the subsets and layers with new and deletes them here. Emptying the lists
  // afterwards leaves no dangling pointers in the mesh when it is destroyed.
  void TearDown() override {
    for (Handle handle : materials)
      if (!handle.IsNull()) CMaterialManager::Release(handle);
    for (CAttribute* a : mesh.attributes) delete a;
    for (ILayer* l : mesh.layers) delete l;
    mesh.attributes.clear();
    mesh.layers.clear();
  }

  GameFolder folder;
  CMeshEx mesh;
  std::vector<Handle> materials;
};

TEST_P(RenderTechniqueTest, ChoosesThePassOfTheTable) {
  const Case& c = GetParam();
  mesh.name = c.nodeName;
  mesh.renderable = c.renderable;
  mesh.lodLevel = c.band;
  for (size_t i = 0; i < c.slots.size(); ++i) {
    mesh.materialNames.push_back(i == 0 ? c.firstMaterial : "other");
    // One subset per material; each material a copy of its own with the slots faked loaded.
    auto* subset = new CAttribute();
    subset->materialIndices = {int32_t(i)};
    mesh.attributes.push_back(subset);
    if (c.slots[i] < 0) {
      // The null handle keeps the later materials at the index their subset and name refer to.
      materials.push_back({});
      continue;
    }
    // All materials come from the same file, so with a shared object the slots set for one subset
    // would appear in the others too.
    materials.push_back(CMaterialManager::Load("data/m.mat", true));
    CMaterial* material = CMaterialManager::Get(materials.back());
    ASSERT_NE(material, nullptr);
    // Slot 1 gets the handle 901, and so on. No texture was loaded for these numbers; they only
    // make the slot look filled.
    for (int slot = 0; slot < CMaterial::kSlotCount; ++slot)
      if (c.slots[i] & (1 << slot)) material->textures[slot] = Handle{900 + slot, 1};
  }
  for (int layer : c.layers) {
    auto* l = new CLayer();
    // Only the counts are set. Four stands for an array that is present and zero for one that is
    // missing.
    l->normalCount = (layer & kNormals) ? 4 : 0;
    l->colourCount = (layer & kColours) ? 4 : 0;
    l->texCoordCount = (layer & kCoords) ? 4 : 0;
    mesh.layers.push_back(l);
  }
  // Starts at 99, a value no row expects, so a technique that was never assigned fails the
  // comparison.
  int32_t technique = 99, flags = 0;
  ChooseRenderTechnique(mesh, materials, c.skinned, technique, flags);
  EXPECT_EQ(technique, c.expected) << c.what;
  EXPECT_EQ(flags, c.flags) << c.what;
  // Clears the made-up handles before TearDown releases the materials, so that no release is
  // attempted on textures that were never loaded.
  for (int slot = 0; slot < CMaterial::kSlotCount; ++slot)
    for (Handle handle : materials)
      if (CMaterial* material = CMaterialManager::Get(handle)) material->textures[slot] = {};
}

const int N = kNormals, C = kColours, T = kCoords;
// Many rows differ from a neighbour in one input, which shows what that input decides. Moving the
// short-named skinned mesh from band 1 to 2, for instance, changes kTechniqueToonOutline to
// kTechniqueToon and the outline flag to kRenderLineB. In rows with several materials, one failed
// load is enough to fall back to a wire technique. A new row should change as little as possible
// from an existing one.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderTechniqueTest,
    testing::Values(
        Case{"textured static mesh", false, {N | T}, {D}, "stone", "rock", 0, 1, kTechniqueGeneral, 0},
        Case{"a subset whose material did not load", false, {N | T}, {D, -1}, "stone", "rock", 0, 1, kTechniqueWire, 0},
        Case{"no diffuse texture", false, {N | T}, {E}, "stone", "rock", 0, 1, kTechniqueWire, 0},
        Case{"collision only, all set", false, {N}, {D}, "add", "alpha", 0, 1, kTechniqueWire2, 0, 0},
        Case{"collision only, one missing", false, {N}, {D, -1}, "add", "x", 0, 1, kTechniqueWire, 0, 0},
        Case{"alpha with one layer keeps 3", false, {N | T}, {D | E}, "glass", "w_alpha", 0, 1, kTechniqueAlpha, 0},
        Case{"alpha with light maps", false, {N | T, T}, {D | E}, "glass", "w_alpha", 0, 1, kTechniqueAlphaLightMap, 0},
        Case{"additive material", false, {N | T}, {D | S}, "add_glow", "rock", 0, 1, kTechniqueAdd, 0},
        Case{"volume fog", false, {N | T}, {D}, "fog", "volumefog1", 0, 1, kTechniqueVolumeFog, 0},
        Case{"specular on every subset", false, {N | T}, {D | S, D | S}, "stone", "rock", 0, 1,
             kTechniqueToonWithShadow, kRenderOutline},
        Case{"luminous goes on", false, {N | T}, {D}, "luminous_lamp", "lamp", 0, 1, kTechniqueGeneral,
             kRenderLuminous},
        Case{"light map with reflection", false, {N | T, T}, {D | E}, "floor", "floor", 1.5f, 1,
             kTechniqueLightMapWithReflect, 0},
        Case{"light map without factor never reflects", false, {N | T, T}, {D | E}, "floor", "floor", 0, 1,
             kTechniqueLightMap, 0},
        Case{"multi light map", false, {C | T, T}, {D | E | B}, "wall", "wall", 0, 1, kTechniqueMultiLightMap, 0},
        Case{"multi texture", false, {C | T}, {D | B}, "wall", "wall", 0, 1, kTechniqueMulti, 0},
        Case{"skinned without layers", true, {}, {D}, "skin", "body", 0, 1, kTechniqueNone, 0},
        Case{"skinned without normals", true, {T}, {D}, "skin", "body", 0, 1, kTechniqueSkinWire, 0},
        Case{"skinned luminous", true, {N | T}, {D}, "luminous", "body", 0, 1, kTechniqueSkinGeneral,
             kRenderLuminous},
        Case{"skinned additive", true, {N | T}, {D}, "add_fx", "body", 0, 1, kTechniqueSkinAdd, 0},
        Case{"short name in band 0", true, {N | T}, {D | S}, "skin", "body", 0, 1, kTechniqueToonOutline,
             kRenderToonCandidate | kRenderOutline},
        Case{"short name in band 1", true, {N | T}, {D | S}, "skin", "body", 0, 2, kTechniqueToon,
             kRenderToonCandidate | kRenderLineB},
        Case{"lineB", true, {N | T}, {D | S}, "body_lineB", "body", 0, 1, kTechniqueToonOutline,
             kRenderToonCandidate | kRenderOutline | kRenderLineB},
        Case{"lineB without outline", true, {N | T}, {D | S}, "body_lineB_noline", "body", 0, 1,
             kTechniqueToonOutline, kRenderToonCandidate | kRenderLineB},
        Case{"skinned without specular texture", true, {N | T}, {D}, "body_main", "body", 0, 1, kTechniqueSkinWire,
             kRenderToonCandidate},
        Case{"toon with reflection", true, {N | T}, {D | S}, "skin", "body", 1.5f, 1,
             kTechniqueToonOutlineReflection, kRenderToonCandidate | kRenderOutline},
        Case{"no subsets", false, {N | T}, {}, "", "rock", 0, 1, kTechniqueNone, 0}));

}  // namespace
