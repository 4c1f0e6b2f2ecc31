#include "render/manager/render_pass.h"

#include "render/base_effect.h"

using namespace platform;

RenderPass::~RenderPass() { Release(); }

bool RenderPass::Init(CBaseEffect* wrapper, const char* name, RenderFrameData* frameData) {
  effectWrapper = wrapper;
  effect = wrapper ? wrapper->effect : nullptr;
  SafeRelease(declaration);
  if (!effect) {
    effectWrapper = nullptr;
    return false;
  }
  technique = effect->GetTechniqueByName("Tec0");
  pass = technique ? effect->GetPassByName(technique, name) : nullptr;
  passIndex = wrapper->FindPassIndex(technique, pass);
  frame = frameData;
  diffuseTextureParameter = effect->GetParameterBySemantic(nullptr, "DiffuseTexture0");
  nodeCount = 0;
  billboardCount = 0;
  return true;
}

bool RenderPass::AppendChained(CBaseEffect* wrapper, RenderFrameData* frameData) {
  RenderPass* last = this;
  while (last->next) last = last->next.get();
  auto chained = std::make_unique<RenderPass>();
  if (!chained->Init(wrapper, "ShadowMap", frameData)) return false;
  last->next = std::move(chained);
  return true;
}

void RenderPass::Release() {
  nodes.clear();
  nodeCount = 0;
  billboards.clear();
  billboardCount = 0;
  perPassSetters.clear();
  perObjectSetters.clear();
  streamSetters.clear();
  perSubsetSetters.clear();
  perPassParameters.clear();
  perObjectParameters.clear();
  perSubsetParameters.clear();
  perPassCount = perObjectCount = perSubsetCount = streamCount = 0;
  textureParameters.clear();
  textureParameterCount = 0;
  SafeRelease(declaration);
  effect = nullptr;
  effectWrapper = nullptr;
  technique = pass = diffuseTextureParameter = nullptr;
  passIndex = -1;
  if (next) {
    next->Release();
    next.reset();
  }
}

void RenderPass::QueueNode(const void* node) {
  if (!effect || !node) return;
  if (size_t(nodeCount) < nodes.size())
    nodes[size_t(nodeCount)] = node;
  else
    nodes.push_back(node);
  ++nodeCount;
}
