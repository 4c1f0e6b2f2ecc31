/*
 * Maps the semantic names found in effects to small functions that upload the matching value.
 * BuildSemanticTables fills three global name tables and must run before a pass binds its
 * parameters, because a lookup in an empty table returns null and the parameter is then left out.
 * Material textures are matched by letter and digit instead of by table, and vertex streams by
 * kind. The setters hold no state: they find their parameter by position and read values from the
 * pass's frame, current node and current subset.
 */
#include "render/manager/render_semantics.h"

#include <map>

#include "render/manager/render_manager.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

std::map<std::string, RenderSetter> g_tables[3];

// The enum value is the array index, so SemanticFrequency must stay within 0 to 2.
std::map<std::string, RenderSetter>& Table(SemanticFrequency f) { return g_tables[int(f)]; }

// The position is that of the running setter in its own list, so the handle list must have the
// same order; there is no range check.
D3DXHANDLE PassParameter(RenderPass& p, int32_t i) { return p.perPassParameters[size_t(i)]; }
D3DXHANDLE ObjectParameter(RenderPass& p, int32_t i) { return p.perObjectParameters[size_t(i)]; }
D3DXHANDLE SubsetParameter(RenderPass& p, int32_t i) { return p.perSubsetParameters[size_t(i)]; }

// ---- per pass ----

template <float (RenderFrameData::*Field)[4]>
void SetFrameVector(RenderPass& p, int32_t i) {
  // The field is a template argument, so each instance is a plain function that fits RenderSetter
  // and no field choice is stored at run time.
  const float* v = p.frame->*Field;
  const D3DXVECTOR4 value(v[0], v[1], v[2], v[3]);
  p.effect->SetVector(PassParameter(p, i), &value);
}

template <D3DXMATRIX RenderFrameData::*Field>
void SetFrameMatrix(RenderPass& p, int32_t i) {
  p.effect->SetMatrix(PassParameter(p, i), &(p.frame->*Field));
}

// ---- per object ----

template <D3DXMATRIX RenderFrameData::*Field>
void SetWorldTimes(RenderPass& p, int32_t i) {
  D3DXMATRIX m;
  // World comes first because vectors are rows: a vertex goes to world space and then through the
  // frame matrix. The product is computed anew for each node and each such parameter.
  D3DXMatrixMultiply(&m, &p.currentNode->world, &(p.frame->*Field));
  p.effect->SetMatrix(ObjectParameter(p, i), &m);
}

void SetWorld(RenderPass& p, int32_t i) { p.effect->SetMatrix(ObjectParameter(p, i), &p.currentNode->world); }

void SetBones(RenderPass& p, int32_t i) {
  const RenderNode& n = *p.currentNode;
  // A node without bones uploads nothing, so the parameter keeps the matrices of the node before
  // it.
  if (n.bones && n.boneCount > 0) p.effect->SetMatrixArray(ObjectParameter(p, i), n.bones, UINT(n.boneCount));
}

void SetMeshCenter(RenderPass& p, int32_t i) { p.effect->SetVector(ObjectParameter(p, i), &p.currentNode->centre); }
void SetMeshRadius(RenderPass& p, int32_t i) { p.effect->SetFloat(ObjectParameter(p, i), p.currentNode->radius); }

// ---- per subset ----

const RenderMaterial* FirstMaterial(RenderPass& p) { return p.currentSubset ? p.currentSubset->materials[0] : nullptr; }

template <float (RenderMaterial::*Field)[4]>
void SetMaterialColour(RenderPass& p, int32_t i) {
  const RenderMaterial* m = FirstMaterial(p);
  // Without a material the parameter keeps its last value, unlike the texture setter below, which
  // writes null.
  if (!m) return;
  const float* c = m->*Field;
  const D3DXVECTOR4 value(c[0], c[1], c[2], c[3]);
  p.effect->SetVector(SubsetParameter(p, i), &value);
}

template <float RenderMaterial::*Field>
void SetMaterialFactor(RenderPass& p, int32_t i) {
  if (const RenderMaterial* m = FirstMaterial(p)) p.effect->SetFloat(SubsetParameter(p, i), m->*Field);
}

template <int Slot>
void SetTargetTexture(RenderPass& p, int32_t i) {
  p.effect->SetTexture(SubsetParameter(p, i), p.frame->textures[Slot]);
}

// Material n of the subset, texture slot s of that material.
template <int N, int S>
void SetMaterialTexture(RenderPass& p, int32_t i) {
  // Starts as null and is set in any case, so a subset lacking the material or the texture clears
  // what the previous subset bound.
  IDirect3DBaseTexture9* texture = nullptr;
  if (p.currentSubset) {
    if (const RenderMaterial* m = p.currentSubset->materials[N]) {
      const Handle h = m->textures[S];
      if (!h.IsNull() && p.frame->textureManager) texture = p.frame->textureManager->GetBaseTexture(h);
    }
  }
  p.effect->SetTexture(SubsetParameter(p, i), texture);
}

// ---- streams ----

// A mesh without the data leaves the stream unbound, so that no earlier node's buffer is read.
template <int Stream, int Stride>
void BindStream(RenderPass& p, IDirect3DVertexBuffer9* buffer) {
  if (p.device) p.device->SetStreamSource(Stream, buffer, 0, buffer ? Stride : 0);
}
// The template arguments are stream number and stride, and must agree with the elements
// BuildVertexDeclaration writes: 12 bytes for three floats, 16 for three weights plus four index
// bytes, 8 for two floats, 4 for a packed colour. Second texture coordinates use stream 5, since
// stream 4 holds the first colour.
void StreamPosition(RenderPass& p, int32_t) { BindStream<0, 12>(p, p.currentNode->streams.position); }
void StreamNormal(RenderPass& p, int32_t) { BindStream<1, 12>(p, p.currentNode->streams.normal); }
void StreamBlend(RenderPass& p, int32_t) { BindStream<2, 16>(p, p.currentNode->streams.blend); }
void StreamTexCoord0(RenderPass& p, int32_t) { BindStream<3, 8>(p, p.currentNode->streams.texCoord[0]); }
void StreamTexCoord1(RenderPass& p, int32_t) { BindStream<5, 8>(p, p.currentNode->streams.texCoord[1]); }
void StreamColour0(RenderPass& p, int32_t) { BindStream<4, 4>(p, p.currentNode->streams.colour[0]); }
void StreamColour1(RenderPass& p, int32_t) { BindStream<6, 4>(p, p.currentNode->streams.colour[1]); }

// Digit positions of the five material texture words; the texture slot each selects.
struct MaterialWord {
  char letter;
  // Zero-based index of the digit within the word; the digit selects the material of the subset,
  // not the texture slot.
  size_t digit;
  RenderSetter setters[4];
};
// "DiffuseTexture2" starts with D and has its digit at index 14, so it picks SetMaterialTexture<2,
// 1>: material 2, texture slot 1. The first letters must stay distinct, because the search settles
// on the first match.
const MaterialWord kMaterialWords[] = {
    {'A', 14, {SetMaterialTexture<0, 0>, SetMaterialTexture<1, 0>, SetMaterialTexture<2, 0>, SetMaterialTexture<3, 0>}},
    {'B', 11, {SetMaterialTexture<0, 4>, SetMaterialTexture<1, 4>, SetMaterialTexture<2, 4>, SetMaterialTexture<3, 4>}},
    {'D', 14, {SetMaterialTexture<0, 1>, SetMaterialTexture<1, 1>, SetMaterialTexture<2, 1>, SetMaterialTexture<3, 1>}},
    {'E', 15, {SetMaterialTexture<0, 2>, SetMaterialTexture<1, 2>, SetMaterialTexture<2, 2>, SetMaterialTexture<3, 2>}},
    {'S', 15, {SetMaterialTexture<0, 3>, SetMaterialTexture<1, 3>, SetMaterialTexture<2, 3>, SetMaterialTexture<3, 3>}},
};

}  // namespace

// Entries are assigned by key, so a second call writes the same values again. The keys are
// compared exactly, including case, with the semantics in the effects.
void BuildSemanticTables() {
  using F = RenderFrameData;
  auto& pass = Table(SemanticFrequency::PerPass);
  pass["CameraPosition"] = SetFrameVector<&F::cameraPosition>;
  pass["CameraDir"] = SetFrameVector<&F::cameraDirection>;
  pass["LightDir"] = SetFrameVector<&F::lightDirection>;
  pass["HalfDir"] = SetFrameVector<&F::halfDirection>;
  pass["ViewProjection"] = SetFrameMatrix<&F::viewProjection>;
  pass["ViewProjectionTexture"] = SetFrameMatrix<&F::viewProjectionTexture>;
  pass["ViewProjectionInverse"] = SetFrameMatrix<&F::viewProjectionInverse>;
  pass["ViewProjectionLight"] = SetFrameMatrix<&F::lightViewProjection>;
  pass["ViewProjectionTextureLight"] = SetFrameMatrix<&F::lightViewProjectionTexture>;
  pass["ViewProjectionLightSkin"] = SetFrameMatrix<&F::lightSkinViewProjection>;
  pass["ViewProjectionTextureLightSkin"] = SetFrameMatrix<&F::lightSkinViewProjectionTexture>;

  // These setters dereference currentNode, so they may run only while DrawNode has a node set.
  auto& object = Table(SemanticFrequency::PerObject);
  object["World"] = SetWorld;
  object["WorldViewProjection"] = SetWorldTimes<&F::viewProjection>;
  object["WorldViewProjectionTexture"] = SetWorldTimes<&F::viewProjectionTexture>;
  object["WorldViewProjectionLight"] = SetWorldTimes<&F::lightViewProjection>;
  object["WorldViewProjectionTextureLight"] = SetWorldTimes<&F::lightViewProjectionTexture>;
  object["WorldViewProjectionLightSkin"] = SetWorldTimes<&F::lightSkinViewProjection>;
  object["WorldViewProjectionTextureLightSkin"] = SetWorldTimes<&F::lightSkinViewProjectionTexture>;
  object["BoneCombine"] = SetBones;
  object["MeshCenter"] = SetMeshCenter;
  object["MeshRadius"] = SetMeshRadius;

  using M = RenderMaterial;
  // This table is consulted for the strings in a pass's annotations, so a semantic listed here has
  // no effect until a pass names it. The colours and factors read the subset's first material.
  auto& subset = Table(SemanticFrequency::PerSubset);
  subset["AmbientColor0"] = SetMaterialColour<&M::ambient>;
  subset["DiffuseColor0"] = SetMaterialColour<&M::diffuse>;
  subset["EmissiveColor0"] = SetMaterialColour<&M::emissive>;
  subset["SpecularColor0"] = SetMaterialColour<&M::specular>;
  subset["Shininess0"] = SetMaterialFactor<&M::shininess>;
  subset["SpecularFactor0"] = SetMaterialFactor<&M::specularFactor>;
  subset["ReflectionFactor0"] = SetMaterialFactor<&M::reflectionFactor>;
  subset["Opacity0"] = SetMaterialFactor<&M::opacity>;
  // BindSubsetParameters recognises textures by the leading "Text" of the name; a texture semantic
  // added here needs it too, or it stays bound after the pass.
  subset["TextureTargetColor"] = SetTargetTexture<kSlotColor>;
  subset["TextureTargetDepth"] = SetTargetTexture<kSlotDepth>;
  subset["TextureTargetDepthLight"] = SetTargetTexture<kSlotDepthLight>;
  subset["TextureTargetDepthLightSkin"] = SetTargetTexture<kSlotDepthLightSkin>;
  subset["TextureTargetSky"] = SetTargetTexture<kSlotSky>;
  subset["TextureTargetLight"] = SetTargetTexture<kSlotLight>;
  subset["TextureTargetBloom0"] = SetTargetTexture<kSlotBloom0>;
  subset["TextureTargetBloom1"] = SetTargetTexture<kSlotBloom1>;
  subset["TextureTargetBloom2"] = SetTargetTexture<kSlotBloom2>;
  subset["TextureTargetBloom3"] = SetTargetTexture<kSlotBloom3>;
  subset["TextureTargetToneCurve"] = SetTargetTexture<kSlotToneCurve>;
}

// The argument becomes a std::string, so callers must rule out a null pointer first. An unknown
// name gives null, which callers take as a parameter to skip.
RenderSetter FindSemanticSetter(SemanticFrequency table, const std::string& semantic) {
  const auto& t = Table(table);
  auto it = t.find(semantic);
  return it == t.end() ? nullptr : it->second;
}

// Checks only the first letter and the digit, not the letters between. A word too short to reach
// its digit, or with a digit outside 0 to 3, gives null.
RenderSetter FindMaterialTextureSetter(const char* semantic) {
  if (!semantic) return nullptr;
  const std::string s(semantic);
  for (const MaterialWord& w : kMaterialWords) {
    if (s.empty() || s[0] != w.letter) continue;
    if (s.size() <= w.digit) return nullptr;
    const char digit = s[w.digit];
    return digit >= '0' && digit <= '3' ? w.setters[digit - '0'] : nullptr;
  }
  return nullptr;
}

RenderSetter StreamSetter(RenderStreamKind kind) {
  // Indexed directly by the kind, so the order must match RenderStreamKind, and a new kind needs
  // its entry here.
  static const RenderSetter setters[] = {StreamPosition,  StreamNormal,  StreamBlend,  StreamTexCoord0,
                                         StreamTexCoord1, StreamColour0, StreamColour1};
  return setters[kind];
}
