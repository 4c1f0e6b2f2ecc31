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
#include "render/manager/render_node.h"

class CBaseEffect;
struct RenderFrameData;
class RenderPass;

// A billboard queued into a pass: sorted by its depth after the view-projection.
struct BillboardRecord {
  float sortKey = 0;
  IRenderBillboard* sprite = nullptr;
  platform::D3DXMATRIX world{};
  uint32_t colour = 0;
};

// A setter copies one value into the effect: the parameter at `position` of the pass's list
// (stream setters get the stream's position in their own list).
using RenderSetter = void (*)(RenderPass& pass, int32_t position);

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

  // Finds the effect's parameters of the per-pass and per-object semantics.
  void BindEffectParameters();
  // The declaration from the vertex shader's inputs, one stream per kind of vertex data; an
  // input that cannot be mapped shows a "Shader-Error" box and the walk goes on.
  void BuildVertexDeclaration();
  // Material textures through the pixel shader's samplers, then the per-subset semantics
  // that the pass's annotations name.
  void BindSubsetParameters();

  // Queues a node (or billboard) for this frame; a record without a vertex declaration takes
  // nothing. Billboards behind the near plane are dropped.
  void Enqueue(RenderNode* node);
  void EnqueueBillboard(IRenderBillboard* sprite, const platform::D3DXMATRIX& world, uint32_t colour);
  // Sort keys written, nodes nearest first and billboards farthest first (equal keys keep
  // their order); or nodes farthest first for the blended passes.
  void SortFrontToBack();
  void SortBackToFront();

  // Draws the node queue of this pass, then of each chained pass with the same nodes.
  void Draw();
  void DrawNode(RenderNode& node);
  void DrawBillboards();
  // Runs the setters of one list.
  void RunPerPass();
  void RunPerSubset();
  // Unbinds the texture parameters after the pass.
  void UnbindTextures();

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
  std::vector<RenderNode*> nodes;
  int32_t nodeCount = 0;
  std::vector<BillboardRecord> billboards;
  int32_t billboardCount = 0;
  RenderNode* currentNode = nullptr;
  const RenderSubset* currentSubset = nullptr;
  RenderFrameData* frame = nullptr;
  platform::IDirect3DDevice9* device = nullptr;  // the effect's device (no reference held)
};
