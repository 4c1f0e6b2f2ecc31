// The render manager's queues: the camera and frustum of the frame, the walk of the mesh
// node trees with culling and the level-of-detail bands, billboards and lights.
#include <cmath>

#include "core/random.h"
#include "render/manager/render_manager.h"
#include "render/render_system.h"

using namespace platform;

namespace {

// Pass indices the queue rules name.
enum : int32_t {
  // These values index the pass table through GetPass, as a node's technique does, so they must
  // follow the order of that table.
  kPassAdd = 5,
  kPassLightMap = 7,
  kPassLightMapWithShadow = 8,
  kPassMultiLightMap = 11,
  kPassMultiLightMapWithShadow = 12,
  kPassVolumeFog = 13,
  kPassVolumeCCW = 15,
  kPassOutlineNormal = 18,
  kPassShadowMap = 19,
  kPassSkinnedAdd = 22,
  kPassSkinnedOutline = 27,
  kPassSkinnedShadow = 28,
  kPassSkinnedNormal = 29,
  kPassBillboardGeneral = 33,
};

constexpr uint32_t kBandBits = 7;
constexpr float kShadowRange = 3000;

bool ShadowsEnabled() { return GetRenderSwitches().shadowsEnabled != 0; }
bool OutlinesEnabled() { return GetRenderSwitches().outlinesEnabled != 0; }

float Distance(const float* a, const D3DXVECTOR4& b) {
  const float dx = b.x - a[0], dy = b.y - a[1], dz = b.z - a[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The first band i with near(i) <= d < far(i), as a mask; 0 when none.
uint32_t BandAt(const RenderNode& root, float d) {
  // The half-open test gives a shared border to one band only: with bands 0 to 100 and 100 to 200,
  // a distance of 100 yields mask 2. A band whose near equals its far matches nothing.
  for (int i = 0; i < 3; ++i)
    if (root.lodNear[i] <= d && d < root.lodFar[i]) return 1u << i;
  return 0;
}

bool Shares(uint32_t mask, uint8_t lodMask) { return (mask & lodMask) != 0; }

}  // namespace

void RenderManager::SetCamera(const D3DXMATRIX& viewProjection, const D3DXVECTOR3& position,
                              const D3DXVECTOR3& direction, float nearRange, float farRange) {
  frameRequested_ = true;
  RenderFrameData& f = frame;
  f.cameraPosition[0] = position.x;
  f.cameraPosition[1] = position.y;
  f.cameraPosition[2] = position.z;
  f.cameraPosition[3] = 0;
  f.cameraDirection[0] = direction.x;
  f.cameraDirection[1] = direction.y;
  f.cameraDirection[2] = direction.z;
  f.cameraDirection[3] = 0;
  f.nearRange = nearRange;
  f.farRange = farRange;
  f.viewProjection = viewProjection;
  D3DXMATRIX scale, translate, texture;
  // Maps clip space to texture space with y flipped: x from -1..1 becomes 0..1, while y = 1
  // becomes 0 and y = -1 becomes 1. Vectors are rows, so the view-projection stands on the left of
  // the product.
  D3DXMatrixScaling(&scale, 0.5f, -0.5f, 1);
  D3DXMatrixTranslation(&translate, 0.5f, 0.5f, 0);
  D3DXMatrixMultiply(&texture, &scale, &translate);
  D3DXMatrixMultiply(&f.viewProjectionTexture, &viewProjection, &texture);
  D3DXMatrixInverse(&f.viewProjectionInverse, nullptr, &viewProjection);

  const D3DXVECTOR3 clip[4] = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
  D3DXVECTOR3 corners[4];
  // Takes the four corners of the far plane, z = 1 in clip space, back to world space.
  for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&corners[i], &clip[i], &f.viewProjectionInverse);
  for (int i = 0; i < 4; ++i) {
    // Each side plane runs through the camera and two neighbouring corners; near and far get no
    // plane. The order of the points decides which way the normal faces, and the culling tests
    // reject the positive side, so swapping two points would invert them.
    D3DXPlaneFromPoints(&frustum[i], &position, &corners[(i + 1) % 4], &corners[i]);
    // With unit normals the plane equation yields a distance, which the culling tests compare with
    // a radius.
    D3DXPlaneNormalize(&frustum[i], &frustum[i]);
  }
}

// Only the counts are reset, so the vectors keep their storage for the next frame. Chained passes
// are not visited; Draw overwrites their queues from the pass before them.
void RenderManager::ClearQueues() {
  for (auto& pass : passes) {
    if (!pass) continue;
    pass->nodeCount = 0;
    pass->billboardCount = 0;
  }
}

bool RenderManager::IsSphereVisible(const RenderNode& node) const {
  const D3DXVECTOR3 centre(node.centre.x, node.centre.y, node.centre.z);
  for (const D3DXPLANE& plane : frustum)
    if (D3DXPlaneDotCoord(&plane, &centre) > node.radius) return false;
  return true;
}

// Chooses the visible band and the bands whose textures to load or release, from the camera's
// distance to the root's centre. Between the load and release limits neither bit is set, so
// textures stay as they are and do not flip at a border. With a band from 0 to 10000, no lodMargin
// and the smallest margins, loading applies below 11000 and release above 15000.
RenderManager::LodMasks RenderManager::ComputeLodMasks(const RenderNode& root) {
  LodMasks masks;
  const float d = Distance(frame.cameraPosition, root.centre);
  masks.show = BandAt(root, d);
  // Measured to the near side of the sphere: a root 3400 away with radius 500 counts as 2900 and
  // takes part in shadows.
  if (ShadowsEnabled() && d - root.radius < kShadowRange) masks.show |= kShowShadowCasters | kShowShadowReceivers;
  // The random part moves the limits from call to call, so roots at equal distance need not cross
  // them in the same frame.
  const float loadMargin = float(1000u + GenerateRandom() / 2147483u);
  const float releaseMargin = float(5000u + GenerateRandom() / 536870u);
  const float m = root.lodMargin;
  for (int i = 0; i < 3; ++i) {
    const float n = root.lodNear[i], f = root.lodFar[i];
    if (n == f) continue;
    if (n - m - loadMargin < d && d < f + m + loadMargin)
      masks.load |= 1u << i;
    else if (d < n - m - releaseMargin || d > f + m + releaseMargin)
      masks.release |= 1u << i;
  }
  return masks;
}

// Siblings are walked by the loop and children by recursion, which ends on a null child. A root
// computes new masks for its subtree and ignores the inherited ones. Children are visited even
// when their parent mesh is hidden or culled.
void RenderManager::AddMeshNode(RenderNode* node, uint32_t show, uint32_t load, uint32_t release) {
  for (; node; node = node->nextSibling) {
    if (node->nodeClass == kRenderNodeRoot) {
      const LodMasks masks = ComputeLodMasks(*node);
      AddMeshNode(node->firstChild, masks.show, masks.load, masks.release);
      continue;
    }
    if (node->nodeClass == kRenderNodeMesh) {
      RenderNode& n = *node;
      if (Shares(load, n.lodMask) && !n.texturesReady) {
        if (n.textureSource) n.textureSource->PrepareTextures(n);
      } else if (Shares(release, n.lodMask) && n.texturesRequested) {
        if (n.textureSource) n.textureSource->ReleaseTextures(n);
      }
      // The readiness flag is read after the texture request, and a negative technique means the
      // node belongs to no pass.
      const bool drawable = n.visible && Shares(show, n.lodMask) && n.texturesReady && n.technique >= 0;
      if (drawable && IsSphereVisible(n)) {
        int32_t pass = n.technique;
        const bool receivers = (show & kShowShadowReceivers) != 0;
        // A node within shadow range moves to the shadowed twin of its light map pass, 7 to 8 or
        // 11 to 12, and is not queued in both.
        if (pass == kPassLightMap) pass = receivers ? kPassLightMapWithShadow : kPassLightMap;
        if (pass == kPassMultiLightMap) pass = receivers ? kPassMultiLightMapWithShadow : kPassMultiLightMap;
        if (RenderPass* p = GetPass(pass)) p->Enqueue(&n);
        if (pass == kPassVolumeFog)
          if (RenderPass* p = GetPass(kPassVolumeCCW)) p->Enqueue(&n);
        if (n.renderFlags & kRenderFlagOutline)
          if (RenderPass* p = GetPass(kPassOutlineNormal)) p->Enqueue(&n);
        if (n.renderFlags & kRenderFlagAdditive)
          if (RenderPass* p = GetPass(kPassAdd)) p->Enqueue(&n);
      }
      // Shadow casters skip the frustum test, because a mesh outside the view can still throw a
      // shadow into it.
      if (drawable && (show & kShowShadowCasters) && !(n.meshFlags & kRenderMeshNoShadow))
        if (RenderPass* p = GetPass(kPassShadowMap)) p->Enqueue(&n);
    }
    AddMeshNode(node->firstChild, show, load, release);
  }
}

// Same walk and texture handling as AddMeshNode, but the caller's pass replaces the node's
// technique, and no outline, additive or shadow pass is added.
void RenderManager::AddMeshNodeToPass(RenderNode* node, int32_t pass, uint32_t show, uint32_t load, uint32_t release) {
  for (; node; node = node->nextSibling) {
    if (node->nodeClass == kRenderNodeRoot) {
      const LodMasks masks = ComputeLodMasks(*node);
      AddMeshNodeToPass(node->firstChild, pass, masks.show, masks.load, masks.release);
      continue;
    }
    if (node->nodeClass == kRenderNodeMesh) {
      RenderNode& n = *node;
      if (Shares(load, n.lodMask) && !n.texturesReady) {
        if (n.textureSource) n.textureSource->PrepareTextures(n);
      } else if (Shares(release, n.lodMask) && n.texturesRequested) {
        if (n.textureSource) n.textureSource->ReleaseTextures(n);
      }
      if (n.visible && Shares(show, n.lodMask) && IsSphereVisible(n) && n.texturesReady)
        if (RenderPass* p = GetPass(pass)) p->Enqueue(&n);
    }
    AddMeshNodeToPass(node->firstChild, pass, show, load, release);
  }
}

// Uses the caller's mask for the whole tree and tests neither the frustum nor texture readiness;
// culling is left to the caller.
void RenderManager::AddMeshNodeLod(RenderNode* node, int32_t lodMask) {
  for (; node; node = node->nextSibling) {
    RenderNode& n = *node;
    if (n.nodeClass == kRenderNodeMesh && n.visible && Shares(uint32_t(lodMask), n.lodMask) && n.technique >= 0) {
      if (RenderPass* p = GetPass(n.technique)) p->Enqueue(&n);
      if ((n.renderFlags & kRenderFlagOutline) && OutlinesEnabled())
        if (RenderPass* p = GetPass(kPassSkinnedOutline)) p->Enqueue(&n);
      if (n.renderFlags & kRenderFlagAdditive)
        if (RenderPass* p = GetPass(kPassSkinnedAdd)) p->Enqueue(&n);
    }
    AddMeshNodeLod(n.firstChild, lodMask);
  }
}

void RenderManager::AddShadowCaster(RenderNode* node, int32_t pass) {
  for (; node; node = node->nextSibling) {
    if (node->nodeClass == kRenderNodeMesh && node->visible && node->technique >= 0)
      if (RenderPass* p = GetPass(pass)) p->Enqueue(node);
    AddShadowCaster(node->firstChild, pass);
  }
}

void RenderManager::AddMeshController(RenderNode* root, int32_t lodMask, bool shadow) {
  if (!root) return;
  if (lodMask > 0) AddMeshNodeLod(root, lodMask);
  if (ShadowsEnabled() && shadow) {
    AddShadowCaster(root, kPassSkinnedShadow);
    AddShadowCaster(root, kPassSkinnedNormal);
  }
}

void RenderManager::AddMeshControllerByDistance(RenderNode* root, const D3DXVECTOR3& position) {
  if (!root) return;
  const RenderFrameData& f = frame;
  // Depth along the view direction, a true distance only if that direction has unit length; it is
  // negative behind the camera.
  float a = f.cameraDirection[0] * (position.x - f.cameraPosition[0]) +
            f.cameraDirection[1] * (position.y - f.cameraPosition[1]) +
            f.cameraDirection[2] * (position.z - f.cameraPosition[2]);
  // Comes before the culling returns, so a model out of view still casts its shadow, even from
  // behind the camera.
  if (ShadowsEnabled() && std::fabs(a) < kShadowRange) {
    AddShadowCaster(root, kPassSkinnedShadow);
    AddShadowCaster(root, kPassSkinnedNormal);
  }
  // The model counts as a sphere of radius 80 with 30 units of slack: with a near range of 10 it
  // is dropped once its depth falls below -100.
  if (f.nearRange - 30 > a + 80) return;
  // At a depth of 80 or less the sphere reaches the camera's own plane, so the side planes are not
  // tested and the model is kept.
  if (a > 80)
    for (const D3DXPLANE& plane : frustum)
      if (D3DXPlaneDotCoord(&plane, &position) > 80) return;
  // A model slightly behind the camera is treated as at distance 0, so a band that starts at 0
  // still matches.
  a = std::max(a, 0.0f);
  AddMeshNodeLod(root, int32_t(BandAt(*root, a)));
}

void RenderManager::AddBillboard(int32_t type, IRenderBillboard* sprite, const D3DXMATRIX& world, uint32_t colour) {
  // Types 1 to 4 select passes 34 to 37; other values fall back to 33.
  const int32_t pass = type >= 1 && type <= 4 ? kPassBillboardGeneral + type : kPassBillboardGeneral;
  if (RenderPass* p = GetPass(pass)) p->EnqueueBillboard(sprite, world, colour);
}

void RenderManager::AddLight(const LightRecord& light) {
  // Overwrites an old entry while the count is below the vector's size, so lightCount, not
  // lights.size(), tells how many are valid.
  if (size_t(lightCount) < lights.size())
    lights[size_t(lightCount)] = light;
  else
    lights.push_back(light);
  ++lightCount;
}

void RenderManager::ClearLights() {
  lights.clear();
  lightCount = 0;
}
