#pragma once
// One record of the render manager's pass table: one named pass of technique "Tec0" of one
// effect, with the queues of what it draws this frame. A record whose effect is missing is
// inert.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx9effect.h"
#include "platform/gfx/d3dx9math.h"

class CBaseEffect;
struct RenderFrameData;
class RenderPass;

// A billboard queued into a pass: sorted by its depth after the view-projection.
struct BillboardRecord {
  float sortKey = 0;
  const void* sprite = nullptr;
  platform::D3DXMATRIX world{};
  uint32_t colour = 0;
};

using RenderSetter = void (*)(RenderPass& pass, platform::D3DXHANDLE parameter);

class RenderPass {
 public:
  RenderPass() = default;
  ~RenderPass();
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;

  // False (and the record left inert) when the wrapper holds no effect.
  bool Init(CBaseEffect* wrapper, const char* name, RenderFrameData* frame);
  // Adds a pass "ShadowMap" of the wrapper's effect at the end of the chain; false leaves
  // the chain as it was.
  bool AppendChained(CBaseEffect* wrapper, RenderFrameData* frame);
  // Empties the record and releases the chain after it.
  void Release();

  // Queues a node for this frame; a record without an effect takes nothing.
  void QueueNode(const void* node);

  std::unique_ptr<RenderPass> next;
  CBaseEffect* effectWrapper = nullptr;
  platform::ID3DXEffect* effect = nullptr;
  platform::D3DXHANDLE technique = nullptr;
  platform::D3DXHANDLE pass = nullptr;
  int32_t passIndex = -1;
  platform::IDirect3DVertexDeclaration9* declaration = nullptr;
  std::vector<RenderSetter> perPassSetters, perObjectSetters, streamSetters, perSubsetSetters;
  std::vector<platform::D3DXHANDLE> perPassParameters, perObjectParameters, perSubsetParameters;
  platform::D3DXHANDLE diffuseTextureParameter = nullptr;
  int32_t perPassCount = 0, perObjectCount = 0, perSubsetCount = 0, streamCount = 0;
  std::vector<int32_t> textureParameters;
  int32_t textureParameterCount = 0;
  std::vector<const void*> nodes;
  int32_t nodeCount = 0;
  std::vector<BillboardRecord> billboards;
  int32_t billboardCount = 0;
  const void* currentNode = nullptr;
  const void* currentMesh = nullptr;
  const void* currentSubset = nullptr;
  RenderFrameData* frame = nullptr;
};
