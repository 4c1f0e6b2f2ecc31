#pragma once
// Render pass indices that mesh nodes are drawn with (indices of the render manager's pass
// table) and the extra render bits that queue a node into further passes.
#include <cstdint>
#include <vector>

#include "core/handle.h"

class CMesh;

enum MeshTechnique : int32_t {
  kTechniqueNone = -1,
  kTechniqueGeneral = 0,
  kTechniqueToonWithShadow = 2,
  kTechniqueAlpha = 3,
  kTechniqueAlphaLightMap = 4,
  kTechniqueAdd = 5,
  kTechniqueMulti = 6,
  kTechniqueLightMap = 7,
  kTechniqueLightMapWithReflect = 9,
  kTechniqueMultiLightMap = 11,
  kTechniqueVolumeFog = 13,
  kTechniqueWire = 16,
  kTechniqueWire2 = 17,
  kTechniqueSkinGeneral = 21,
  kTechniqueSkinAdd = 22,
  kTechniqueToon = 23,
  kTechniqueToonOutline = 24,
  kTechniqueToonReflection = 25,
  kTechniqueToonOutlineReflection = 26,
  kTechniqueSkinWire = 30,
};

enum MeshRenderFlag : int32_t {
  kRenderToonCandidate = 1,
  kRenderOutline = 2,  // also drawn in the outline pass
  kRenderLineB = 4,
  kRenderLuminous = 8,  // also drawn in the additive pass
};

// The technique of a node showing mesh with materials (one handle per material name), and
// the render bits it adds to renderFlags.
void ChooseRenderTechnique(const CMesh& mesh, const std::vector<Handle>& materials, bool skinned, int32_t& technique,
                           int32_t& renderFlags);
