// The render pass each drawable instance node is drawn with, chosen from what its mesh
// offers (skins, vertex streams), what its materials offer (texture slots, specular factor)
// and keywords in the first material name and the mesh node's name.
#include <algorithm>
#include <string>

#include "mesh/material.h"
#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_ex.h"
#include "mesh/render_technique.h"
#include "mesh/resource_managers.h"

namespace {

bool Contains(const std::string& text, const char* keyword) { return text.find(keyword) != std::string::npos; }

// Gives null both for a missing layer and for one that is not a CLayer, so callers need a single
// null test before reading its counts.
const CLayer* LayerAt(const CMesh& mesh, size_t i) {
  return i < mesh.layers.size() ? dynamic_cast<const CLayer*>(mesh.layers[i]) : nullptr;
}

// Holds references only, so it must not outlive the mesh and material list it was built from.
struct Subsets {
  const CMesh& mesh;
  const std::vector<Handle>& materials;

  // The handle at the subset's first material index ({0,0} for none or out of range).
  Handle HandleOf(const CAttribute& subset) const {
    if (subset.materialIndices.empty()) return {};
    const int32_t i = subset.materialIndices.front();
    return i >= 0 && size_t(i) < materials.size() ? materials[size_t(i)] : Handle{};
  }
  // Null covers two cases: the subset has no handle, or the handle no longer leads to a material.
  CMaterial* MaterialOf(const CAttribute& subset) const {
    const Handle handle = HandleOf(subset);
    return handle.IsNull() ? nullptr : CMaterialManager::Get(handle);
  }
  // Whether every subset's material resolves and has every slot of the list, in subset order.
  bool EverySlot(std::initializer_list<int> slots) const {
    // With no subsets the loop would answer true; ChooseRenderTechnique returns early for a mesh
    // without subsets, so that answer never picks a technique.
    for (const CAttribute* subset : mesh.attributes) {
      const CMaterial* material = MaterialOf(*subset);
      if (!material) return false;
      for (int slot : slots)
        if (material->textures[slot].IsNull()) return false;
    }
    return true;
  }
  // Looks at handles alone, so a handle that is set but no longer resolves does not count here,
  // unlike in EverySlot.
  bool SomeWithoutHandle() const {
    return std::any_of(mesh.attributes.begin(), mesh.attributes.end(),
                       [this](const CAttribute* subset) { return HandleOf(*subset).IsNull(); });
  }
};

}  // namespace

void ChooseRenderTechnique(const CMesh& mesh, const std::vector<Handle>& materials, bool skinned, int32_t& technique,
                           int32_t& renderFlags) {
  // The technique is reset on each call, but renderFlags is only ever added to, so bits set before
  // the call stay set.
  technique = kTechniqueNone;
  if (mesh.attributes.empty() || materials.empty()) return;
  const Subsets subsets{mesh, materials};
  // An empty name matches no keyword, and in the skinned branch it counts as a short name.
  const std::string firstName = mesh.materialNames.empty() ? std::string() : mesh.materialNames.front();
  const CLayer* l0 = LayerAt(mesh, 0);
  const CLayer* l1 = LayerAt(mesh, 1);

  if (!mesh.renderable) {
    technique = subsets.SomeWithoutHandle() ? kTechniqueWire : kTechniqueWire2;
    return;
  }

  if (skinned) {
    // This is the fallback that stays in place when a later test returns early or no subset has a
    // specular texture.
    technique = kTechniqueSkinWire;
    if (mesh.layers.empty()) {
      technique = kTechniqueNone;
      return;
    }
    if (!l0 || l0->normalCount == 0 || subsets.SomeWithoutHandle()) return;
    if (Contains(firstName, "luminous")) {
      technique = kTechniqueSkinGeneral;
      renderFlags |= kRenderLuminous;
      return;
    }
    // Keywords match anywhere in the name and respect case: "ladder" contains "add" and would be
    // drawn additively, "Add" would not. Since "luminous" is tested first, it wins when a name
    // holds both.
    if (Contains(firstName, "add")) {
      technique = kTechniqueSkinAdd;
      return;
    }
    // Set before the subsets are looked at, so a node that ends up with the wire technique carries
    // this bit too.
    renderFlags |= kRenderToonCandidate;
    float s = -1.0f;
    const auto* meshEx = dynamic_cast<const CMeshEx*>(&mesh);
    // Only the low byte of lodLevel counts, so 257 is treated as 1. A mesh that is not a CMeshEx
    // is treated as 1 as well.
    const int bandMask = meshEx ? static_cast<uint8_t>(meshEx->lodLevel) : 1;
    for (const CAttribute* subset : mesh.attributes) {
      const CMaterial* material = subsets.MaterialOf(*subset);
      if (!material) continue;
      // The maximum is taken before the texture test, and the loop stops at the first subset with
      // a specular texture. With factors 0, 0.5 and 0.9 and the texture on the second subset, s
      // ends as 0.5 and the third is never read.
      s = std::max(s, material->specularFactor);
      if (material->textures[CMaterial::kSpecular].IsNull()) continue;
      // Neither "lineB" nor "noline" fits in fewer than five characters, so short names are
      // decided by the band mask instead of by keywords.
      if (firstName.size() < 5) {
        if (bandMask == 1) {
          renderFlags |= kRenderOutline;
          technique = kTechniqueToonOutline;
        } else {
          renderFlags |= kRenderLineB;
          technique = kTechniqueToon;
        }
      } else {
        // The two keywords are independent: "nolineB" contains both, so it gets the line B bit and
        // no outline bit.
        if (Contains(firstName, "lineB")) renderFlags |= kRenderLineB;
        if (!Contains(firstName, "noline")) renderFlags |= kRenderOutline;
        technique = kTechniqueToonOutline;
      }
      break;
    }
    // s stays at -1 when no material resolves, so that case and a factor of 0 both keep the
    // technique without reflection.
    if (s > 0) {
      if (technique == kTechniqueToon) technique = kTechniqueToonReflection;
      if (technique == kTechniqueToonOutline) technique = kTechniqueToonOutlineReflection;
    }
    return;
  }

  // One subset without a material or diffuse texture turns the whole node to wire. Past this loop
  // every subset's material is known to resolve, which the light map loop below relies on when it
  // uses the pointer untested.
  for (const CAttribute* subset : mesh.attributes) {
    const CMaterial* material = subset->materialIndices.empty() ? nullptr : subsets.MaterialOf(*subset);
    if (!material || material->textures[CMaterial::kDiffuse].IsNull()) {
      technique = kTechniqueWire;
      return;
    }
  }
  const bool secondCoordinates = l1 && l1->texCoordCount > 0;
  // This test reads the mesh's name, while "add" and "luminous" are looked for in the first
  // material name. The order matters: a mesh named "alpha" never reaches the additive or fog
  // tests.
  if (Contains(mesh.name, "alpha")) {
    technique = kTechniqueAlpha;
    if (mesh.layers.size() >= 2 && subsets.EverySlot({CMaterial::kEmissive}) && secondCoordinates)
      technique = kTechniqueAlphaLightMap;
    return;
  }
  if (Contains(firstName, "add")) {
    technique = kTechniqueAdd;
    return;
  }
  if (Contains(mesh.name, "volumefog")) {
    technique = kTechniqueVolumeFog;
    return;
  }
  if (Contains(firstName, "luminous")) renderFlags |= kRenderLuminous;
  const bool normals = l0 && l0->normalCount > 0;
  const bool colours = l0 && l0->colourCount > 0;
  // Comes before the light map tests, so a mesh with normals and specular textures throughout is
  // drawn as toon even if it also has light maps.
  if (l0 && normals && subsets.EverySlot({CMaterial::kSpecular})) {
    renderFlags |= kRenderOutline;
    technique = kTechniqueToonWithShadow;
    return;
  }
  if (mesh.layers.size() >= 2) {
    if (normals) {
      // The largest specular factor over the subsets tested for a light map.
      float s = -1.0f;
      bool lightMaps = true;
      for (const CAttribute* subset : mesh.attributes) {
        const CMaterial* material = subsets.MaterialOf(*subset);
        s = std::max(s, material->specularFactor);
        if (material->textures[CMaterial::kEmissive].IsNull()) {
          lightMaps = false;
          break;
        }
      }
      // One subset with a positive factor is enough for the reflecting pass, but every subset
      // needs a light map.
      if (lightMaps && secondCoordinates && s > 0) {
        technique = kTechniqueLightMapWithReflect;
        return;
      }
    }
    // Tested before the plain light map because its needs include those of that case; the other
    // way round this technique could never be chosen.
    if (subsets.EverySlot({CMaterial::kEmissive, CMaterial::kBump}) && secondCoordinates && colours) {
      technique = kTechniqueMultiLightMap;
      return;
    }
    if (subsets.EverySlot({CMaterial::kEmissive}) && secondCoordinates) {
      technique = kTechniqueLightMap;
      return;
    }
  }
  // Also reached by meshes with a single layer, so bump textures and vertex colours give the multi
  // technique without any second coordinates.
  technique = subsets.EverySlot({CMaterial::kBump}) && colours ? kTechniqueMulti : kTechniqueGeneral;
}

// A node counts as skinned as soon as it has one skin controller. Without a source mesh the render
// flags are left as they were.
void CMeshControllerNodeEx::ChooseTechnique() {
  const CMesh* mesh = SourceMesh();
  if (!mesh) {
    technique = kTechniqueNone;
    return;
  }
  ChooseRenderTechnique(*mesh, materials, !skinControllers.empty(), technique, renderFlags);
}
