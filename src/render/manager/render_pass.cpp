/*
 * Draws queued meshes and billboards through one pass of a D3DX effect. Init looks the pass up,
 * then pairs effect parameters, vertex shader inputs and samplers with setter functions, each
 * parameter handle kept at the same position as its setter. In a frame, nodes are queued, sorted
 * and drawn; the draw code points currentNode and currentSubset at the item in hand, and the
 * setters upload values from there and from the shared frame data. The queues are vectors with a
 * separate live count, so entries past the count are stale.
 */
#include "render/manager/render_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/system.h"
#include "render/base_effect.h"
#include "render/manager/render_manager.h"
#include "render/manager/render_semantics.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

const char* const kShaderError = "Shader-Error";

// Appends to a queue that reuses its storage and grows to 2n + 1 entries when full.
template <class T>
void Append(std::vector<T>& queue, int32_t& count, const T& value) {
  // Sizes run 0, 1, 3, 7, 15, so queue.size() is capacity and only the first count entries are
  // live; loops and sorts must stop at the count.
  if (size_t(count) >= queue.size()) queue.resize(queue.size() * 2 + 1);
  queue[size_t(count)] = value;
  ++count;
}

// The key is the distance from the camera to the near side of the bounding sphere: a centre 10
// away with radius 3 gives 7, and a camera inside the sphere gives a negative key. It is stored in
// the node, which several passes may share, so each sort writes the keys afresh before comparing.
void WriteSortKeys(RenderNode* const* nodes, int32_t count, const RenderFrameData& frame) {
  for (int32_t i = 0; i < count; ++i) {
    RenderNode& n = *nodes[i];
    const float dx = n.centre.x - frame.cameraPosition[0];
    const float dy = n.centre.y - frame.cameraPosition[1];
    const float dz = n.centre.z - frame.cameraPosition[2];
    n.sortKey = std::sqrt(dx * dx + dy * dy + dz * dz) - n.radius;
  }
}

}  // namespace

RenderPass::~RenderPass() { Release(); }

// The pass handle must be found before the vertex declaration and subset parameters are built,
// since both start from it. A technique or pass that is not found still returns true, but no
// declaration is built, so Enqueue takes nothing.
bool RenderPass::Init(CBaseEffect* wrapper, const char* name, RenderFrameData* frameData) {
  effectWrapper = wrapper;
  effect = wrapper ? wrapper->effect : nullptr;
  SafeRelease(declaration);
  if (!effect) {
    effectWrapper = nullptr;
    return false;
  }
  device = nullptr;
  // GetDevice adds a reference, which is given back at once. The effect holds its own reference,
  // so the pointer is good only as long as the effect lives.
  if (SUCCEEDED(effect->GetDevice(&device)) && device) device->Release();
  technique = effect->GetTechniqueByName("Tec0");
  pass = technique ? effect->GetPassByName(technique, name) : nullptr;
  passIndex = wrapper->FindPassIndex(technique, pass);
  frame = frameData;
  BindEffectParameters();
  BuildVertexDeclaration();
  BindSubsetParameters();
  nodeCount = 0;
  billboardCount = 0;
  return true;
}

bool RenderPass::AppendChained(CBaseEffect* wrapper, RenderFrameData* frameData) {
  RenderPass* last = this;
  while (last->next) last = last->next.get();
  // Built outside the chain and linked only once Init succeeds; on failure the unique_ptr destroys
  // it and the last link stays null.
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
  device = nullptr;
  technique = pass = diffuseTextureParameter = nullptr;
  passIndex = -1;
  if (next) {
    next->Release();
    next.reset();
  }
}

// ---- binding ----

void RenderPass::BindEffectParameters() {
  D3DXEFFECT_DESC desc{};
  if (FAILED(effect->GetDesc(&desc))) return;
  for (UINT i = 0; i < desc.Parameters; ++i) {
    D3DXHANDLE parameter = effect->GetParameter(nullptr, i);
    D3DXPARAMETER_DESC pd{};
    // A parameter without a semantic is skipped and keeps the value the effect gives it.
    if (!parameter || FAILED(effect->GetParameterDesc(parameter, &pd)) || !pd.Semantic) continue;
    // The per-pass table is asked first, so a semantic found there is not looked up per object.
    // Handle and setter are pushed together because a setter receives only its position and
    // indexes the handle list with it.
    if (RenderSetter s = FindSemanticSetter(SemanticFrequency::PerPass, pd.Semantic)) {
      perPassParameters.push_back(parameter);
      perPassSetters.push_back(s);
    } else if (RenderSetter s = FindSemanticSetter(SemanticFrequency::PerObject, pd.Semantic)) {
      perObjectParameters.push_back(parameter);
      perObjectSetters.push_back(s);
    }
  }
  perPassCount = int32_t(perPassSetters.size());
  perObjectCount = int32_t(perObjectSetters.size());
}

void RenderPass::BuildVertexDeclaration() {
  D3DXPASS_DESC desc{};
  if (!pass || FAILED(effect->GetPassDesc(pass, &desc)) || !desc.pVertexShaderFunction) return;
  UINT count = 0;
  // The first call only asks for the number of inputs; the second fills the array sized from it.
  if (FAILED(D3DXGetShaderInputSemantics(desc.pVertexShaderFunction, nullptr, &count)) || count == 0) return;
  std::vector<D3DXSEMANTIC> inputs(count);
  D3DXGetShaderInputSemantics(desc.pVertexShaderFunction, inputs.data(), &count);

  // Element i belongs to shader input i; an input that no case maps keeps this filler.
  std::vector<D3DVERTEXELEMENT9> elements(count, D3DVERTEXELEMENT9{0, 0, D3DDECLTYPE_FLOAT1, 0, 0, 0});
  int seen[16] = {};
  auto box = [](const char* text) { MessageBox(text, kShaderError, kMbOk); };
  auto element = [](uint16_t stream, uint16_t offset, uint8_t type, uint8_t usage, uint8_t index) {
    return D3DVERTEXELEMENT9{stream, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
  };
  for (UINT i = 0; i < count; ++i) {
    const UINT usage = inputs[i].Usage;
    const int already = usage < 16 ? seen[usage] : 0;
    switch (usage) {
      case D3DDECLUSAGE_POSITION:
        if (already) {
          box("D3DDECLUSAGE_POSITIONが複数設定されています");
        } else {
          elements[i] = element(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
          streamSetters.push_back(StreamSetter(kStreamPosition));
        }
        break;
      // Weights and indices share stream 2 as one 16-byte vertex, 12 bytes of weights and then 4
      // of indices, so the two inputs must be adjacent and in that order. The indices case adds
      // the stream setter for both.
      case D3DDECLUSAGE_BLENDWEIGHT:
        if (already)
          box("D3DDECLUSAGE_BLENDWEIGHTが複数設定されています");
        else if (i + 1 < count && inputs[i + 1].Usage == D3DDECLUSAGE_BLENDINDICES)
          elements[i] = element(2, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT, 0);
        else
          box("D3DDECLUSAGE_BLENDINDICESがありません");
        break;
      case D3DDECLUSAGE_BLENDINDICES:
        if (already) {
          box("D3DDECLUSAGE_BLENDINDICESが複数設定されています");
        } else if (i > 0 && inputs[i - 1].Usage == D3DDECLUSAGE_BLENDWEIGHT) {
          elements[i] = element(2, 12, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
          streamSetters.push_back(StreamSetter(kStreamBlend));
        } else {
          box("D3DDECLUSAGE_BLENDWEIGHTがありません");
        }
        break;
      case D3DDECLUSAGE_NORMAL:
        if (already) {
          box("D3DDECLUSAGE_NORMALが複数設定されています");
        } else {
          elements[i] = element(1, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
          streamSetters.push_back(StreamSetter(kStreamNormal));
        }
        break;
      case D3DDECLUSAGE_TEXCOORD:
        // The number of earlier TEXCOORD inputs picks the slot: the first gets stream 3 and usage
        // index 0, the second stream 5 and index 1. The stream numbers must agree with those the
        // stream setters bind.
        if (already < 2) {
          elements[i] = element(already ? 5 : 3, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, uint8_t(already));
          streamSetters.push_back(StreamSetter(already ? kStreamTexCoord1 : kStreamTexCoord0));
        } else {
          elements[i] = element(0, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 2);
          box("D3DDECLUSAGE_TEXCOORDは2つまでです");
        }
        break;
      case D3DDECLUSAGE_COLOR:
        if (already < 2) {
          elements[i] = element(already ? 6 : 4, 0, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_COLOR, uint8_t(already));
          streamSetters.push_back(StreamSetter(already ? kStreamColour1 : kStreamColour0));
        } else {
          elements[i] = element(0, 0, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_COLOR, 2);
          box("D3DDECLUSAGE_COLORは2つまでです");
        }
        break;
      default:
        box("定義できないUSAGEです");
        break;
    }
    if (usage < 16) ++seen[usage];
  }
  elements.push_back(D3DDECL_END());
  // Without a device the declaration stays null, which is why Draw can use the device after
  // testing only the declaration.
  if (device) device->CreateVertexDeclaration(elements.data(), &declaration);
  streamCount = int32_t(streamSetters.size());
}

void RenderPass::BindSubsetParameters() {
  if (effectWrapper && pass) {
    const D3DXPARAMETER_DESC* samplers = nullptr;
    const uint32_t count = effectWrapper->QuerySamplers(pass, &samplers);
    for (uint32_t i = 0; i < count; ++i) {
      if (!samplers[i].Semantic) continue;
      // The sampler's semantic holds the name of a texture parameter; that parameter's own
      // semantic then selects the material and texture slot.
      D3DXHANDLE texture = effect->GetParameterByName(nullptr, samplers[i].Semantic);
      D3DXPARAMETER_DESC td{};
      if (!texture || FAILED(effect->GetParameterDesc(texture, &td)) || !td.Semantic) continue;
      RenderSetter setter = FindMaterialTextureSetter(td.Semantic);
      if (!setter) continue;
      // Taken before the push, the size is the position the handle is about to get, which
      // UnbindTextures later uses.
      textureParameters.push_back(int32_t(perSubsetParameters.size()));
      perSubsetParameters.push_back(texture);
      perSubsetSetters.push_back(setter);
      // DrawBillboards writes each sprite's texture straight through this handle instead of
      // running the subset setters.
      if (strcasecmp(td.Semantic, "DiffuseTexture0") == 0) diffuseTextureParameter = texture;
    }
  }
  D3DXPASS_DESC desc{};
  if (pass && SUCCEEDED(effect->GetPassDesc(pass, &desc))) {
    for (UINT i = 0; i < desc.Annotations; ++i) {
      D3DXHANDLE annotation = effect->GetAnnotation(pass, i);
      const char* value = nullptr;
      if (!annotation || FAILED(effect->GetString(annotation, &value)) || !value) continue;
      // The annotation's string serves twice, as the key of the setter and as the semantic of the
      // parameter; if either lookup fails the annotation is dropped.
      RenderSetter setter = FindSemanticSetter(SemanticFrequency::PerSubset, value);
      D3DXHANDLE parameter = setter ? effect->GetParameterBySemantic(nullptr, value) : nullptr;
      if (!parameter) continue;
      // Semantics beginning with "Text", such as TextureTargetColor, are textures and must be
      // listed for unbinding; colours and factors are not.
      if (std::strncmp(value, "Text", 4) == 0) textureParameters.push_back(int32_t(perSubsetParameters.size()));
      perSubsetParameters.push_back(parameter);
      perSubsetSetters.push_back(setter);
    }
  }
  perSubsetCount = int32_t(perSubsetSetters.size());
  textureParameterCount = int32_t(textureParameters.size());
}

// ---- queues ----

void RenderPass::Enqueue(RenderNode* node) {
  // Refusing null here lets the sorts and Draw dereference queued nodes unchecked.
  if (!declaration || !node) return;
  Append(nodes, nodeCount, node);
}

void RenderPass::EnqueueBillboard(IRenderBillboard* sprite, const D3DXMATRIX& world, uint32_t colour) {
  if (!declaration || !frame) return;
  const D3DXVECTOR3 position(world._41, world._42, world._43);
  D3DXVECTOR3 projected;
  // The transform divides by w, so z is projected depth, not distance. Only the sprite's origin is
  // tested, not its extent.
  D3DXVec3TransformCoord(&projected, &position, &frame->viewProjection);
  if (projected.z < 0) return;
  Append(billboards, billboardCount, BillboardRecord{projected.z, sprite, world, colour});
}

void RenderPass::SortFrontToBack() {
  if (frame) WriteSortKeys(nodes.data(), nodeCount, *frame);
  std::stable_sort(nodes.begin(), nodes.begin() + nodeCount,
                   [](const RenderNode* a, const RenderNode* b) { return a->sortKey < b->sortKey; });
  std::stable_sort(billboards.begin(), billboards.begin() + billboardCount,
                   [](const BillboardRecord& a, const BillboardRecord& b) { return a.sortKey > b.sortKey; });
}

void RenderPass::SortBackToFront() {
  if (frame) WriteSortKeys(nodes.data(), nodeCount, *frame);
  std::stable_sort(nodes.begin(), nodes.begin() + nodeCount,
                   [](const RenderNode* a, const RenderNode* b) { return a->sortKey > b->sortKey; });
}

// ---- drawing ----

void RenderPass::RunPerPass() {
  for (int32_t i = 0; i < perPassCount; ++i) perPassSetters[size_t(i)](*this, i);
}

void RenderPass::RunPerSubset() {
  for (int32_t i = 0; i < perSubsetCount; ++i) perSubsetSetters[size_t(i)](*this, i);
}

void RenderPass::UnbindTextures() {
  for (int32_t i = 0; i < textureParameterCount; ++i)
    effect->SetTexture(perSubsetParameters[size_t(textureParameters[size_t(i)])], nullptr);
}

void RenderPass::Draw() {
  // The walk ends at the first record with nothing to draw, so a count left in a chained pass from
  // an earlier frame is not reached when the head is empty.
  for (RenderPass* p = this; p && p->effect && p->declaration && p->nodeCount > 0; p = p->next.get()) {
    p->device->SetVertexDeclaration(p->declaration);
    p->effect->SetTechnique(p->technique);
    // Set before BeginPass, these values are applied by it and need no CommitChanges.
    p->RunPerPass();
    p->effect->Begin(nullptr, 0);
    if (p->passIndex >= 0 && SUCCEEDED(p->effect->BeginPass(UINT(p->passIndex)))) {
      for (int32_t i = 0; i < p->nodeCount; ++i) p->DrawNode(*p->nodes[size_t(i)]);
      p->effect->EndPass();
    }
    p->effect->End();
    p->UnbindTextures();
    if (RenderPass* chained = p->next.get()) {
      // The copy replaces what the chained pass held and must come before the loop advances,
      // because the loop condition tests the new count.
      chained->nodes.assign(p->nodes.begin(), p->nodes.begin() + p->nodeCount);
      chained->nodeCount = p->nodeCount;
    }
  }
}

void RenderPass::DrawNode(RenderNode& node) {
  // The per-object and stream setters dereference currentNode without a test, so it must be set
  // before they run.
  currentNode = &node;
  for (int32_t i = 0; i < perObjectCount; ++i) perObjectSetters[size_t(i)](*this, i);
  for (int32_t i = 0; i < streamCount; ++i) streamSetters[size_t(i)](*this, i);
  device->SetIndices(node.streams.indices);
  for (int32_t s = 0; node.subsets && node.streams.indices && s < node.subsetCount; ++s) {
    const RenderSubset& subset = node.subsets[s];
    currentSubset = &subset;
    RunPerSubset();
    // Values set inside an active pass reach the device only through CommitChanges; this one call
    // covers the per-object and the per-subset values.
    effect->CommitChanges();
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, subset.minIndex, subset.vertexCount, subset.startIndex,
                                 subset.primitiveCount);
  }
  currentSubset = nullptr;
  currentNode = nullptr;
}

void RenderPass::DrawBillboards() {
  if (!effect || billboardCount == 0) return;
  effect->SetTechnique(technique);
  RunPerPass();
  effect->Begin(nullptr, 0);
  if (passIndex >= 0 && SUCCEEDED(effect->BeginPass(UINT(passIndex)))) {
    for (int32_t i = 0; i < billboardCount; ++i) {
      BillboardRecord& b = billboards[size_t(i)];
      if (!b.sprite) continue;
      const Handle h = b.sprite->BillboardTexture();
      // A sprite without a texture sets null, so it does not inherit the texture of the sprite
      // before it.
      effect->SetTexture(diffuseTextureParameter,
                         h.IsNull() || !frame->textureManager ? nullptr : frame->textureManager->GetBaseTexture(h));
      effect->CommitChanges();
      b.sprite->DrawBillboard(b.world, b.colour);
    }
    effect->EndPass();
  }
  effect->End();
  effect->SetTexture(diffuseTextureParameter, nullptr);
}
