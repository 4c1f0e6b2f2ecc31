/*
 * Walks an instance tree once for a given eye point and decides by distance which nodes are drawn
 * and which ask for or give back their textures. A node that stands for a mesh root computes fresh
 * masks, and the mesh nodes below it test their own band against them. The masks travel by value,
 * so one root's result reaches its subtree but not its siblings.
 */
#include "mesh/mesh_lod.h"

#include "core/random.h"
#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_ex.h"
#include "mesh/mesh_root_ex.h"

using namespace platform;

namespace {

struct Band {
  float nearDistance, farDistance;
};

void Bands(const CMeshRootEx& root, Band (&bands)[3]) {
  bands[0] = {root.lodNear0, root.lodFar0};
  bands[1] = {root.lodNear1, root.lodFar1};
  bands[2] = {root.lodNear2, root.lodFar2};
}

struct Walk {
  const D3DXVECTOR3& eye;
  const MeshNodeSink& sink;
  const LodRandom& random;
  int32_t extraShow;

  void Visit(CMeshControllerNodeEx* node, MeshLodMasks masks) const {
    if (node->SourceClassId() == kClsidMeshRoot) {
      if (auto* root = dynamic_cast<CMeshRootEx*>(node->source)) {
        const D3DXVECTOR3 offset = node->boundCentre - eye;
        const float d = D3DXVec3Length(&offset);
        masks = random ? LodMasks(*root, d, random(), random()) : LodMasks(*root, d);
        masks.show |= extraShow;
      }
    } else if (auto* mesh = dynamic_cast<CMeshEx*>(node->SourceMesh())) {
      // Goes through uint8_t because a signed char holding 0x80 would spread its sign into the
      // higher bits.
      const int32_t band = static_cast<uint8_t>(mesh->lodLevel);
      // A band in neither mask leaves its textures as they are; one still waiting is asked again
      // on each walk.
      if ((band & masks.request) && !node->texturesReady)
        node->PrepareTextures();
      else if ((band & masks.release) && node->texturesRequested)
        node->ReleaseTextures();
      if (node->visible && (band & masks.show) && node->texturesReady && node->technique >= 0 && sink)
        sink(node->technique, *node);
    }
    for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
      if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) Visit(ex, masks);
  }
};

}  // namespace

int32_t LodDrawBand(const CMeshRootEx& root, float distance) {
  Band bands[3];
  Bands(root, bands);
  // The far end is exclusive: with bands 0 to 100 and 100 to 200, distance 100 gives bit 2. A band
  // of equal ends never matches.
  for (int i = 0; i < 3; ++i)
    if (bands[i].nearDistance <= distance && distance < bands[i].farDistance) return 1 << i;
  return 0;
}

MeshLodMasks LodMasks(const CMeshRootEx& root, float distance, uint32_t r1, uint32_t r2) {
  MeshLodMasks masks;
  masks.show = LodDrawBand(root, distance);
  const float r = root.boundRadius;
  // f lies in 1000 to 3000 and g in 5000 to 13000, so the release margin is always the wider one.
  const float f = float(1000 + r1 / 2147483u);
  const float g = float(5000 + r2 / 536870u);
  Band bands[3];
  Bands(root, bands);
  for (int i = 0; i < 3; ++i) {
    const Band& b = bands[i];
    if (b.nearDistance == b.farDistance) continue;
    // With near 0, far 10000, radius 100 and both draws 0, textures are requested below 11100 and
    // released above 15100. The gap between keeps an object near the edge from loading and
    // dropping by turns.
    if (b.nearDistance - r - f < distance && distance < b.farDistance + r + f)
      masks.request |= 1 << i;
    else if (distance < b.nearDistance - r - g || distance > b.farDistance + r + g)
      masks.release |= 1 << i;
  }
  return masks;
}

MeshLodMasks LodMasks(const CMeshRootEx& root, float distance) {
  // Separate statements fix the order of the draws, which is unspecified between function
  // arguments.
  const uint32_t r1 = GenerateRandom();
  const uint32_t r2 = GenerateRandom();
  return LodMasks(root, distance, r1, r2);
}

void SubmitMeshNodes(CMeshControllerEx& controller, const D3DXVECTOR3& eye, const MeshNodeSink& sink,
                     const LodRandom& random, int32_t extraShow) {
  CMeshControllerNodeEx* root = controller.RootEx();
  if (!root) return;
  // Until a mesh root is met, only the extraShow bands are drawn and nothing is streamed.
  Walk{eye, sink, random, extraShow}.Visit(root, MeshLodMasks{extraShow, 0, 0});
}
