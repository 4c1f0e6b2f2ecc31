/*
 * Describes four effects as data: parameters with their starting values, samplers, shaders, and
 * one technique whose passes pair a vertex and a pixel shader with render states. Each effect is
 * assembled by an EffectBuilder in a strict order: parameters first, then samplers, then shaders,
 * then the passes. The order matters because a shader's uses are found by searching its source for
 * the names registered so far, and passes refer to shaders by the index the builder returned. Desc
 * builds all four on its first call and afterwards hands out references to the same objects. The
 * state lists are constants derived from one another, so their order of definition matters too.
 */
#include "render/manager/render_effects.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "render/manager/render_effect_sources.h"

using namespace platform;
namespace glsl = render_effects::glsl;

namespace render_effects {
namespace {

// ---------------------------------------------------------------------------------------------
// Parameters

// TextureTarget... and the material textures (DiffuseTexture0 and the like); the matrices
// named ...TextureLight... are not textures.
bool IsTextureSemantic(const std::string& s) {
  // "Texture" has seven letters, so the second test accepts exactly one character after it: in
  // "DiffuseTexture0" it starts at 7, and 7 + 8 is the length of 15.
  // "WorldViewProjectionTextureLight" has more behind it and "ViewProjectionTexture" nothing, so
  // both fail and remain matrices.
  const size_t at = s.find("Texture");
  return s.rfind("TextureTarget", 0) == 0 || (at != std::string::npos && at + 8 == s.size());
}
bool IsMatrixSemantic(const std::string& s) {
  // "World" has to match whole, while "ViewProjection" may stand anywhere, which takes in the
  // light, texture and inverse variants.
  return s == "World" || s.find("ViewProjection") != std::string::npos || s == "BoneCombine";
}

// The shaders use this name: the semantic "World" is read as pWorld.
std::string ParameterName(const std::string& semantic) { return "p" + semantic; }

// The class follows from the semantic alone. One that fits none of the tests becomes a vector of
// four, as LightDir and MeshCenter do, so a new scalar or matrix semantic needs a test of its own.
EffectParameter MakeParameter(const std::string& name, const std::string& semantic) {
  EffectParameter p;
  p.name = name;
  p.semantic = semantic;
  if (IsTextureSemantic(semantic)) {
    p.cls = D3DXPC_OBJECT;
    p.type = D3DXPT_TEXTURE;
  } else if (IsMatrixSemantic(semantic)) {
    p.cls = D3DXPC_MATRIX_ROWS;
    p.rows = p.columns = 4;
    if (semantic == "BoneCombine") p.elements = 40;  // a skin binds up to 39 bones
  } else if (semantic == "MeshRadius" || semantic == "SpecularFactor0") {
    p.cls = D3DXPC_SCALAR;
  } else {
    p.cls = D3DXPC_VECTOR;
    p.columns = 4;
    // The shaders multiply the texture by this colour, so white leaves the texture unchanged until
    // a material sets it.
    if (semantic == "DiffuseColor0") p.initial = {1, 1, 1, 1};
  }
  return p;
}

// Class and type stay at the defaults of EffectParameter, as they do for the scalars of MakeNamed.
EffectParameter Scalar(const std::string& name, float value) {
  EffectParameter p;
  p.name = name;
  p.initial = {value};
  return p;
}

EffectParameter Vector(const std::string& name, std::vector<float> value, UINT columns = 4) {
  EffectParameter p;
  p.name = name;
  p.cls = D3DXPC_VECTOR;
  p.columns = columns;
  p.initial = std::move(value);
  return p;
}

// Parameters the program sets by name: scalars except the vectors, textures and counts.
EffectParameter MakeNamed(const std::string& name) {
  // Exact names are tested before the first letter. Any other name that begins with a small v
  // becomes a vector of four, so a scalar must not be given such a name.
  EffectParameter p;
  p.name = name;
  if (name == "texCube") {
    p.cls = D3DXPC_OBJECT;
    p.type = D3DXPT_TEXTURECUBE;
  } else if (name == "nSamples") {
    p.type = D3DXPT_INT;
    p.initial = {2};
  } else if (name == "gaussWeight") {
    p.elements = 8;  // eight taps each side of the blur
  } else if (name == "gaussOffsetX" || name == "gaussOffsetY") {
    p.cls = D3DXPC_VECTOR;
    p.columns = 2;
  } else if (name[0] == 'v' || name == "colorScreen") {
    p.cls = D3DXPC_VECTOR;
    p.columns = 4;
    // FinalizePixel multiplies by the alpha and adds the rgb, so this start leaves the picture as
    // it is.
    if (name == "colorScreen") p.initial = {0, 0, 0, 1};
  } else if (name == "width" || name == "height") {
    // ScreenVertex divides by both, so they must not start at 0.
    p.initial = {256};
  }
  return p;
}

// A sampler of a texture parameter; its semantic names the texture parameter, which is how
// the pass records find the material texture a sampler reads.
EffectParameter Sampler(const std::string& name, const std::string& texture, bool cube, bool wrap, bool linear) {
  EffectParameter p;
  p.name = name;
  p.semantic = texture;
  p.cls = D3DXPC_OBJECT;
  p.type = cube ? D3DXPT_SAMPLERCUBE : D3DXPT_SAMPLER2D;
  p.texture = texture;
  const DWORD filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  const DWORD address = wrap ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
  // Mipmapping follows wrap, not linear: the wrapped material textures are filtered between
  // levels, while the clamped render targets and the cube map read their top level alone.
  p.samplerStates = {{D3DSAMP_MAGFILTER, filter}, {D3DSAMP_MINFILTER, filter},
                     {D3DSAMP_MIPFILTER, wrap ? DWORD(D3DTEXF_LINEAR) : DWORD(D3DTEXF_NONE)},
                     {D3DSAMP_ADDRESSU, address},  {D3DSAMP_ADDRESSV, address}};
  return p;
}

// ---------------------------------------------------------------------------------------------
// Shaders and passes

// The identifiers of a shader's source.
std::set<std::string> Identifiers(const std::string& source) {
  // Whole words are collected, so pWorld is not found inside pWorldViewProjection. The scan knows
  // no GLSL: words in comments and swizzles count as well, and a swizzle of .g would pass for the
  // parameter g.
  std::set<std::string> out;
  for (size_t i = 0; i < source.size();) {
    // The cast is needed because std::isalpha is undefined for a negative char.
    if (std::isalpha(static_cast<unsigned char>(source[i])) || source[i] == '_') {
      size_t j = i;
      while (j < source.size() && (std::isalnum(static_cast<unsigned char>(source[j])) || source[j] == '_')) ++j;
      out.insert(source.substr(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

struct Inputs {
  std::vector<ShaderInput> list;
};
// Each list has to cover every in_ attribute that the vertex source given with it reads.
// kMeshLightMap, kMeshColour and kMeshLightMapColour share their names with values of
// glsl::MeshInputs; the list and the enum value must be passed as a pair, or the source reads
// attributes the list lacks.
const Inputs kPosition{{{D3DDECLUSAGE_POSITION, 0}}};
const Inputs kMesh{{{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0}, {D3DDECLUSAGE_TEXCOORD, 0}}};
const Inputs kMeshLightMap{{{D3DDECLUSAGE_POSITION, 0},
                            {D3DDECLUSAGE_NORMAL, 0},
                            {D3DDECLUSAGE_TEXCOORD, 0},
                            {D3DDECLUSAGE_TEXCOORD, 1}}};
const Inputs kMeshColour{
    {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0}, {D3DDECLUSAGE_TEXCOORD, 0}, {D3DDECLUSAGE_COLOR, 0}}};
const Inputs kMeshLightMapColour{{{D3DDECLUSAGE_POSITION, 0},
                                  {D3DDECLUSAGE_NORMAL, 0},
                                  {D3DDECLUSAGE_TEXCOORD, 0},
                                  {D3DDECLUSAGE_TEXCOORD, 1},
                                  {D3DDECLUSAGE_COLOR, 0}}};
const Inputs kPositionNormal{{{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0}}};
const Inputs kSprite{{{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 0}, {D3DDECLUSAGE_TEXCOORD, 0}}};
const Inputs kSkinned{{{D3DDECLUSAGE_POSITION, 0},
                       {D3DDECLUSAGE_BLENDWEIGHT, 0},
                       {D3DDECLUSAGE_BLENDINDICES, 0},
                       {D3DDECLUSAGE_NORMAL, 0},
                       {D3DDECLUSAGE_TEXCOORD, 0}}};
// The depth pass needs no normal or texture coordinate, but skinning still takes the weights and
// indices.
const Inputs kSkinnedPosition{
    {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_BLENDWEIGHT, 0}, {D3DDECLUSAGE_BLENDINDICES, 0}}};
const Inputs kPositionTexture{{{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_TEXCOORD, 0}}};

using States = std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>>;

// Opaque geometry: depth tested and written, back faces culled, no blending.
const States kOpaque = {{D3DRS_ZENABLE, D3DZB_TRUE},      {D3DRS_ZWRITEENABLE, 1},    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                        {D3DRS_CULLMODE, D3DCULL_CCW},    {D3DRS_ALPHABLENDENABLE, 0}, {D3DRS_ALPHATESTENABLE, 0},
                        {D3DRS_COLORWRITEENABLE, 0xF},    {D3DRS_COLORWRITEENABLE1, 0xF}, {D3DRS_FILLMODE, D3DFILL_SOLID}};

// The base is a copy, so the list passed in does not change. A state already present is
// overwritten and a new one appended, which keeps each state in the list once: kBlended replaces
// the depth write of kOpaque with 0 and adds the blend factors at the end.
States With(States base, const States& more) {
  for (const auto& m : more) {
    bool replaced = false;
    for (auto& b : base)
      if (b.first == m.first) b.second = m.second, replaced = true;
    if (!replaced) base.push_back(m);
  }
  return base;
}

// The second target is masked so that blended surfaces leave the packed depth of the opaque scene
// behind them intact. Depth is still tested but not written.
const States kBlended = With(kOpaque, {{D3DRS_ZWRITEENABLE, 0},
                                       {D3DRS_ALPHABLENDENABLE, 1},
                                       {D3DRS_BLENDOP, D3DBLENDOP_ADD},
                                       {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                       {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                                       {D3DRS_COLORWRITEENABLE1, 0}});
// With both factors at one, alpha has no part in the blend; the shaders drawn with this list
// multiply it into the colour, or are plain white.
const States kAdditive = With(kBlended, {{D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ONE}});
// Culls the opposite faces to kOpaque, so of a widened hull only the far side is drawn, and it
// shows as a rim around the mesh.
const States kHull = With(kOpaque, {{D3DRS_CULLMODE, D3DCULL_CW}});
const States kWire = With(kOpaque, {{D3DRS_FILLMODE, D3DFILL_WIREFRAME}, {D3DRS_CULLMODE, D3DCULL_NONE}});
// The depth shaders write oC0 alone, so the second target is closed.
const States kDepthMap = With(kOpaque, {{D3DRS_COLORWRITEENABLE1, 0}});
// Full-screen and sky draws: no depth, no culling.
const States kScreen = {{D3DRS_ZENABLE, D3DZB_FALSE},   {D3DRS_ZWRITEENABLE, 0},       {D3DRS_CULLMODE, D3DCULL_NONE},
                        {D3DRS_ALPHABLENDENABLE, 0},    {D3DRS_ALPHATESTENABLE, 0},    {D3DRS_COLORWRITEENABLE, 0xF},
                        {D3DRS_COLORWRITEENABLE1, 0},   {D3DRS_FILLMODE, D3DFILL_SOLID}};
const States kScreenAdd = With(kScreen, {{D3DRS_ALPHABLENDENABLE, 1},
                                         {D3DRS_BLENDOP, D3DBLENDOP_ADD},
                                         {D3DRS_SRCBLEND, D3DBLEND_ONE},
                                         {D3DRS_DESTBLEND, D3DBLEND_ONE}});
// Blending and its operation are already switched on in kScreenAdd; the factors alone differ.
const States kScreenBlend = With(kScreenAdd, {{D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}});

// vs and ps are the indices returned by EffectBuilder's Vertex and Pixel, so a PassDef is valid
// only with the builder that made them.
struct PassDef {
  const char* name;
  std::vector<const char*> annotations;  // per-subset semantics, in order
  int vs, ps;
  States states;
};

// Collects the shaders of an effect, sharing equal sources.
class EffectBuilder {
 public:
  // Everything a shader may name has to be registered here or through AddSampler before that
  // shader is added. A name missing at that point is left out of the shader's lists without any
  // error.
  EffectBuilder(const char* creator, std::vector<const char*> semantics, std::vector<const char*> named,
                std::vector<EffectParameter> own) {
    desc_.creator = creator;
    for (const char* s : semantics) desc_.parameters.push_back(MakeParameter(ParameterName(s), s));
    for (const char* n : named) desc_.parameters.push_back(MakeNamed(n));
    for (EffectParameter& p : own) desc_.parameters.push_back(std::move(p));
  }
  // Samplers sit in the same list as the other parameters, and the texture is given by its
  // parameter name, with the p in front.
  void AddSampler(const std::string& name, const std::string& texture, bool cube, bool wrap, bool linear) {
    desc_.parameters.push_back(Sampler(name, texture, cube, wrap, linear));
  }

  // Vertex and pixel shaders share one list, so an index is unique across both stages.
  int Vertex(const Inputs& inputs, const std::string& source) { return Shader(ShaderCode::Vertex, inputs, source); }
  int Pixel(const std::string& source) { return Shader(ShaderCode::Pixel, Inputs{}, source); }

  // Meant to be called once, after the last shader: it appends the technique to desc_ and returns
  // a copy, so a second call would return two techniques named Tec0.
  EffectDesc Finish(const std::vector<PassDef>& passes) {
    EffectTechnique t;
    t.name = "Tec0";
    for (const PassDef& def : passes) {
      EffectPass p;
      p.name = def.name;
      p.vertexShader = def.vs;
      p.pixelShader = def.ps;
      p.renderStates = def.states;
      for (size_t i = 0; i < def.annotations.size(); ++i) {
        EffectAnnotation a;
        // The position in the list becomes part of the name: {"TextureTargetDepthLight",
        // "DiffuseColor0"} gives Semantic0 and Semantic1, so reordering a list renames its
        // entries.
        a.name = "Semantic" + std::to_string(i);
        a.stringValue = def.annotations[i];
        p.annotations.push_back(a);
      }
      t.passes.push_back(p);
    }
    desc_.techniques.push_back(t);
    return desc_;
  }

 private:
  // The parameters a source names become its uses (numeric) and samplers.
  int Shader(ShaderCode::Stage stage, const Inputs& inputs, const std::string& source) {
    // Stage and source decide whether a shader is shared; the inputs are not compared. The same
    // vertex source must therefore come with the same inputs each time, since a later list would
    // be ignored.
    for (size_t i = 0; i < desc_.shaders.size(); ++i)
      if (desc_.shaders[i].code.stage == stage && desc_.shaders[i].code.source == source) return int(i);
    EffectShader s;
    s.code.stage = stage;
    s.code.source = source;
    s.code.inputs = inputs.list;
    const std::set<std::string> ids = Identifiers(source);
    for (const EffectParameter& p : desc_.parameters) {
      // Arrays are read through an accessor, as in pBoneCombine_at(i.x), so the name with _at
      // counts as well. Names inside helper functions are found even if the shader never calls
      // them.
      if (!ids.count(p.name) && !ids.count(p.name + "_at")) continue;
      // The sampler types have consecutive values, so the range covers them all. A texture
      // parameter is an object but no sampler and goes into neither list; the shader reaches it
      // through its sampler.
      if (p.type >= D3DXPT_SAMPLER && p.type <= D3DXPT_SAMPLERCUBE)
        s.samplers.push_back(p.name);
      else if (p.cls != D3DXPC_OBJECT)
        s.uses.push_back(p.name);
    }
    desc_.shaders.push_back(std::move(s));
    return int(desc_.shaders.size() - 1);
  }

  EffectDesc desc_;
};

// Lighting and fog constants of the mesh effects that the program never sets.
std::vector<EffectParameter> MeshConstants() {
  // At this density half of a surface's colour is lost to fog after about 1980 units (0.693 /
  // 0.00035). The outline width is in world units.
  return {Vector("vAmbientLight", {0.36f, 0.38f, 0.44f, 1}), Vector("vSunColour", {0.86f, 0.82f, 0.74f, 1}),
          Vector("vFogColour", {0.62f, 0.68f, 0.78f, 1}), Scalar("fFogDensity", 0.00035f),
          Scalar("fOutlineWidth", 1.5f)};
}

// Shared by the light-map passes, including those whose shader samples no shadow, so the shadow
// target is Semantic0 and the colour Semantic1 in each of them.
const std::vector<const char*> kDepthLightColour = {"TextureTargetDepthLight", "DiffuseColor0"};

EffectDesc StaticMeshEffect() {
  std::vector<EffectParameter> own = MeshConstants();
  own.push_back(Scalar("shadowAlpha1", 0.5f));
  own.push_back(Scalar("fVolumeDensity", 0.01f));
  EffectBuilder b("kestrowyn static mesh effect",
                  {"LightDir", "CameraPosition", "World", "ViewProjection", "ViewProjectionTexture",
                   "ViewProjectionInverse", "WorldViewProjection", "WorldViewProjectionTexture",
                   "WorldViewProjectionLight", "WorldViewProjectionTextureLight", "WorldViewProjectionLightSkin",
                   "WorldViewProjectionTextureLightSkin", "DiffuseTexture0", "BumpTexture0", "EmissiveTexture0",
                   "SpecularTexture0", "TextureTargetColor", "TextureTargetDepth", "TextureTargetDepthLight",
                   "TextureTargetDepthLightSkin", "DiffuseColor0", "MeshCenter", "MeshRadius", "SpecularFactor0"},
                  {"texCube", "lightmapAjust", "shadowAlpha0"}, own);
  // Material textures repeat and are filtered; the wrap flag also turns on their mipmaps.
  b.AddSampler("sDiffuse0", "pDiffuseTexture0", false, true, true);
  b.AddSampler("sBump0", "pBumpTexture0", false, true, true);
  b.AddSampler("sEmissive0", "pEmissiveTexture0", false, true, true);
  b.AddSampler("sSpecular0", "pSpecularTexture0", false, true, true);
  // Render targets are read by point and clamped. Filtering packed depth would return a value
  // between two surfaces that belongs to neither, and shadow comparisons at edges would go wrong.
  b.AddSampler("sColour", "pTextureTargetColor", false, false, false);
  b.AddSampler("sDepth", "pTextureTargetDepth", false, false, false);
  b.AddSampler("sDepthLight", "pTextureTargetDepthLight", false, false, false);
  b.AddSampler("sDepthLightSkin", "pTextureTargetDepthLightSkin", false, false, false);
  b.AddSampler("sCube", "texCube", true, false, true);

  using glsl::MeshShading;
  const int vsMesh = b.Vertex(kMesh, glsl::StaticVertex(glsl::kMeshPlain, nullptr));
  // The matrix fixes which shadow map oT[3] addresses. Shaders built with ...LightSkin go with
  // sDepthLightSkin and those with ...Light with sDepthLight; mixing them would look up the wrong
  // place in the map.
  const int vsMeshShadow = b.Vertex(kMesh, glsl::StaticVertex(glsl::kMeshPlain, "pWorldViewProjectionTextureLightSkin"));
  const int vsColour = b.Vertex(kMeshColour, glsl::StaticVertex(glsl::kMeshColour, nullptr));
  const int vsLightMap = b.Vertex(kMeshLightMap, glsl::StaticVertex(glsl::kMeshLightMap, "pWorldViewProjectionTextureLight"));
  const int vsMultiLightMap =
      b.Vertex(kMeshLightMapColour, glsl::StaticVertex(glsl::kMeshLightMapColour, "pWorldViewProjectionTextureLight"));
  const int vsDepthSkin = b.Vertex(kPosition, glsl::DepthVertex("pWorldViewProjectionLightSkin"));
  const int vsDepthLight = b.Vertex(kPosition, glsl::DepthVertex("pWorldViewProjectionLight"));
  const int vsVolume = b.Vertex(kPosition, glsl::VolumeVertex());
  const int vsOutline = b.Vertex(kPositionNormal, glsl::OutlineVertex());
  const int vsBillboard = b.Vertex(kSprite, glsl::BillboardVertex());

  // The two fields are the shadow sampler and the colour. With colour off, pDiffuseColor0 does not
  // appear in the source, which matches the passes that list no DiffuseColor0.
  const int psGeneral = b.Pixel(glsl::StaticPixel(MeshShading{nullptr, false}));
  const int psGeneralShadow = b.Pixel(glsl::StaticPixel(MeshShading{"sDepthLightSkin", false}));
  MeshShading toon{"sDepthLightSkin"};
  toon.toon = true;
  const int psToon = b.Pixel(glsl::StaticPixel(toon));
  MeshShading alpha{nullptr, false};
  // The blended passes close the second target, so nothing is written to it.
  alpha.depth = false;
  const int psAlpha = b.Pixel(glsl::StaticPixel(alpha));
  MeshShading multi{nullptr};
  multi.multi = true;
  const int psMulti = b.Pixel(glsl::StaticPixel(multi));
  MeshShading lightMap{nullptr};
  lightMap.lightMap = true;
  const int psLightMap = b.Pixel(glsl::StaticPixel(lightMap));
  // The same object is changed and used again, so the order counts: psLightMap was built before
  // the shadow was set, and the copy for the reflection below takes the shadow with it.
  lightMap.shadowMap = "sDepthLight";
  const int psLightMapShadow = b.Pixel(glsl::StaticPixel(lightMap));
  MeshShading reflect = lightMap;
  reflect.reflect = true;
  const int psReflect = b.Pixel(glsl::StaticPixel(reflect));
  MeshShading multiLightMap{nullptr};
  multiLightMap.lightMap = multiLightMap.multi = true;
  const int psMultiLightMap = b.Pixel(glsl::StaticPixel(multiLightMap));
  multiLightMap.shadowMap = "sDepthLight";
  const int psMultiLightMapShadow = b.Pixel(glsl::StaticPixel(multiLightMap));
  MeshShading alphaLightMap{nullptr, false};
  alphaLightMap.lightMap = true;
  alphaLightMap.depth = false;
  const int psAlphaLightMap = b.Pixel(glsl::StaticPixel(alphaLightMap));
  // Unlit and without fog. Multiplying by alpha lets transparent texels add nothing under the
  // one-to-one blend.
  const int psAdd = b.Pixel("void main() {\n  vec4 c = texture(sDiffuse0, t[0].xy);\n  oC0 = vec4(c.rgb * c.a, 1.0);\n}\n");
  const int psDepth = b.Pixel(glsl::DepthPixel());
  const int psVolumeFog = b.Pixel(glsl::VolumeFogPixel());
  const int psWhite = b.Pixel(glsl::SolidPixel("vec4(1.0)"));
  const int psColour = b.Pixel(glsl::SolidPixel("pDiffuseColor0"));
  const int psBlack = b.Pixel(glsl::SolidPixel("vec4(0.0, 0.0, 0.0, 1.0)"));
  const int psBillboard = b.Pixel(glsl::BillboardPixel());

  const States billboard = With(kBlended, {{D3DRS_CULLMODE, D3DCULL_NONE}});
  // Front faces are culled, so the depth of the far side is what gets drawn. The depth test is off
  // because VolumeFogPixel compares that depth with the scene's itself.
  const States volumeBack = With(kScreen, {{D3DRS_CULLMODE, D3DCULL_CW}});
  const States volumeFog = With(kBlended, {{D3DRS_CULLMODE, D3DCULL_CCW}});
  // VolumeFog finds in TextureTargetColor the back-face depth that VolumeCCW draws, so that pass
  // has to come first. For the billboards, with source s, its alpha a and target d, General and
  // Alpha give s·a + d·(1 - a), Add gives s·a + d, Sub gives d - s·a and Modulate gives d·s. The
  // NoCulling passes reuse the light-map shaders and differ only in showing both sides.
  return b.Finish({
      {"General", {}, vsMesh, psGeneral, kOpaque},
      {"GeneralWithShadow", {"TextureTargetDepthLightSkin"}, vsMeshShadow, psGeneralShadow, kOpaque},
      {"ToonWithShadow", {"TextureTargetDepthLightSkin", "DiffuseColor0"}, vsMeshShadow, psToon, kOpaque},
      {"Add", {}, vsMesh, psAdd, kAdditive},
      {"Alpha", {}, vsMesh, psAlpha, kBlended},
      {"Multi", {"DiffuseColor0"}, vsColour, psMulti, kOpaque},
      {"LightMap", kDepthLightColour, vsLightMap, psLightMap, kOpaque},
      {"LightMapWithShadow", kDepthLightColour, vsLightMap, psLightMapShadow, kOpaque},
      {"LightMapNoCulling", kDepthLightColour, vsLightMap, psLightMap, With(kOpaque, {{D3DRS_CULLMODE, D3DCULL_NONE}})},
      {"LightMapNoCullingWithShadow", kDepthLightColour, vsLightMap, psLightMapShadow,
       With(kOpaque, {{D3DRS_CULLMODE, D3DCULL_NONE}})},
      {"LightMapWithReflect", {"TextureTargetDepthLight", "DiffuseColor0", "SpecularFactor0"}, vsLightMap, psReflect,
       kOpaque},
      {"MultiLightMap", kDepthLightColour, vsMultiLightMap, psMultiLightMap, kOpaque},
      {"MultiLightMapWithShadow", kDepthLightColour, vsMultiLightMap, psMultiLightMapShadow, kOpaque},
      {"AlphaLightMap", {}, vsLightMap, psAlphaLightMap, kBlended},
      {"ShadowMap", {}, vsDepthSkin, psDepth, kDepthMap},
      {"ShadowMap2", {}, vsDepthLight, psDepth, kDepthMap},
      {"VolumeCCW", {}, vsVolume, psDepth, volumeBack},
      {"VolumeFog", {"TextureTargetColor", "TextureTargetDepth", "DiffuseColor0"}, vsVolume, psVolumeFog, volumeFog},
      {"VolumeLight", {"TextureTargetColor", "TextureTargetDepth", "MeshCenter", "MeshRadius"}, vsVolume, psWhite,
       kAdditive},
      {"Wire", {}, vsMesh, psWhite, kWire},
      {"Wire2", {"DiffuseColor0"}, vsMesh, psColour, kWire},
      {"OutlineNormal", {}, vsOutline, psBlack, kHull},
      {"BillboardGeneral", {}, vsBillboard, psBillboard, billboard},
      {"BillboardAlpha", {}, vsBillboard, psBillboard, billboard},
      {"BillboardAdd", {}, vsBillboard, psBillboard, With(billboard, {{D3DRS_DESTBLEND, D3DBLEND_ONE}})},
      {"BillboardSub", {}, vsBillboard, psBillboard,
       With(billboard, {{D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT}, {D3DRS_DESTBLEND, D3DBLEND_ONE}})},
      {"BillboardModulate", {}, vsBillboard, psBillboard,
       With(billboard, {{D3DRS_SRCBLEND, D3DBLEND_ZERO}, {D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR}})},
  });
}

EffectDesc SkinnedMeshEffect() {
  // There is no World semantic here, because the bone matrices take a vertex straight to world
  // space. BoneCombine becomes an array of 40 matrices, and a vertex's bone indices must stay
  // below that.
  EffectBuilder b("kestrowyn skinned mesh effect",
                  {"LightDir", "HalfDir", "CameraPosition", "EmissiveColor0", "SpecularFactor0", "ViewProjection",
                   "ViewProjectionLight", "ViewProjectionTextureLightSkin", "BoneCombine", "DiffuseTexture0",
                   "SpecularTexture0", "TextureTargetDepthLightSkin", "DiffuseColor0"},
                  {"texCube", "shadowAlpha0"}, MeshConstants());
  b.AddSampler("sDiffuse0", "pDiffuseTexture0", false, true, true);
  b.AddSampler("sSpecular0", "pSpecularTexture0", false, true, true);
  b.AddSampler("sDepthLightSkin", "pTextureTargetDepthLightSkin", false, false, false);
  b.AddSampler("sCube", "texCube", true, false, true);

  const int vs = b.Vertex(kSkinned, glsl::SkinnedVertex(nullptr));
  const int vsDepth = b.Vertex(kSkinnedPosition, glsl::SkinnedDepthVertex());
  const int vsOutline = b.Vertex(kSkinned, glsl::SkinnedOutlineVertex());
  const int psGeneral = b.Pixel(glsl::SkinnedPixel({}));
  glsl::SkinShading add;
  add.additive = true;
  const int psAdd = b.Pixel(glsl::SkinnedPixel(add));
  glsl::SkinShading toon;
  toon.toon = true;
  const int psToon = b.Pixel(glsl::SkinnedPixel(toon));
  // psToon is already built, so setting the flag now affects only the reflecting version.
  toon.reflect = true;
  const int psToonReflect = b.Pixel(glsl::SkinnedPixel(toon));
  const int psOutline = b.Pixel(glsl::PixelCommon() +
                                "void main() {\n  oC0 = vec4(pEmissiveColor0.rgb, 1.0);\n  oC1 = kn_PackDepth(t[4].z / t[4].w);\n}\n");
  const int psDepth = b.Pixel(glsl::DepthPixel());
  const int psNormal = b.Pixel(glsl::NormalPixel());
  const int psWhite = b.Pixel(glsl::SolidPixel("vec4(1.0)"));
  // The normals go to a target of their own, over the scene's depth without writing it.
  // A small depth bias keeps the skinned positions in front of the same surfaces drawn before.
  const auto bits = [](float f) {
    // A render state holds a DWORD, and Direct3D reads these two as the bits of a float. A plain
    // conversion would cut -0.00005 down to 0.
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  // A negative bias moves the depth towards the viewer, which lets a surface pass the
  // less-or-equal test against its own earlier depth despite small rounding differences. The slope
  // part grows with the tilt of the polygon.
  const States normals = With(kOpaque, {{D3DRS_ZWRITEENABLE, 0},
                                        {D3DRS_COLORWRITEENABLE1, 0},
                                        {D3DRS_DEPTHBIAS, bits(-0.00005f)},
                                        {D3DRS_SLOPESCALEDEPTHBIAS, bits(-2.0f)}});
  // OutlineShadowMap uses the shaders of ShadowMap with the culling reversed, so it records the
  // faces turned away from the light.
  return b.Finish({
      {"General", {"TextureTargetDepthLightSkin", "DiffuseColor0"}, vs, psGeneral, kOpaque},
      {"Add", {"DiffuseColor0"}, vs, psAdd, kAdditive},
      {"Toon", {"TextureTargetDepthLightSkin", "DiffuseColor0"}, vs, psToon, kOpaque},
      {"ToonWithReflection", {"TextureTargetDepthLightSkin", "DiffuseColor0", "SpecularFactor0"}, vs, psToonReflect,
       kOpaque},
      {"OutlineNormal", {"EmissiveColor0"}, vsOutline, psOutline, kHull},
      {"ShadowMap", {}, vsDepth, psDepth, kDepthMap},
      {"OutlineShadowMap", {}, vsDepth, psDepth, With(kDepthMap, {{D3DRS_CULLMODE, D3DCULL_CW}})},
      {"Normal", {}, vs, psNormal, normals},
      {"Wire", {}, vs, psWhite, kWire},
  });
}

EffectDesc SkyEffect() {
  // Inverse fourth powers of the wavelengths of red, green and blue light (0.65, 0.57, 0.475 µm).
  const auto inv4 = [](float w) { return 1.0f / (w * w * w * w); };
  // Several values come in pairs that the shaders combine without checking: fCameraHeight and
  // fOuterRadius with their squares, g with g2, and nSamples with fSamples. Setting one of a pair
  // without the other gives a wrong sky.
  EffectBuilder b("kestrowyn sky effect",
                  {"LightDir", "World", "WorldViewProjection", "ViewProjection", "TextureTargetColor",
                   "TextureTargetSky", "TextureTargetDepth", "DiffuseTexture0", "TextureTargetBloom0",
                   "CameraPosition"},
                  {"nSamples", "fSamples", "fScaleDepth", "fInvScaleDepth", "fCameraHeight", "fCameraHeight2",
                   "fOuterRadius", "fOuterRadius2", "fInnerRadius", "fInnerRadius2", "fKrESun", "fKmESun", "fKr4PI",
                   "fKm4PI", "fScale", "fScaleOverScaleDepth", "g", "g2", "fKrKm", "fLengthScale", "fExposure",
                   "vAmbient", "textureAlpha"},
                  {Vector("vFogColor", {0.62f, 0.68f, 0.78f, 1}), Scalar("fFogLength", 8000), Scalar("fFogRadius", 20000),
                   Vector("vInvWavelength", {inv4(0.65f), inv4(0.57f), inv4(0.475f), 1})});
  // The scattering reads the work target pixel for pixel: texel centres, no filtering.
  b.AddSampler("sColour", "pTextureTargetColor", false, false, false);
  // Plain colour, not packed depth, so filtering does no harm here.
  b.AddSampler("sSky", "pTextureTargetSky", false, false, true);
  b.AddSampler("sDepth", "pTextureTargetDepth", false, false, false);
  b.AddSampler("sDiffuse0", "pDiffuseTexture0", false, true, true);
  const int vsSky = b.Vertex(kPosition, glsl::SkyVertex());
  const int vsDome = b.Vertex(kPositionTexture, glsl::SkyDomeVertex());
  const int vsScreen = b.Vertex(kSprite, glsl::BillboardVertex());  // never runs: the sprite is pre-transformed
  // The b.Pixel calls inside the list run before Finish is entered, so their shaders are in desc_
  // by the time it is copied.
  return b.Finish({
      {"Sky", {}, vsSky, b.Pixel(glsl::SkyPixel()), kScreen},
      // Drawn at the far plane behind the opaque scene: tested, never written.
      {"SkyDome", {}, vsDome, b.Pixel(glsl::SkyDomePixel()),
       With(kScreenBlend, {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}})},
      {"LightScattering", {"TextureTargetColor", "TextureTargetSky", "TextureTargetDepth"}, vsScreen,
       b.Pixel(glsl::ScatteringPixel()), kScreen},
  });
}

EffectDesc PostEffect() {
  EffectBuilder b("kestrowyn post-processing effect",
                  {"ViewProjectionInverse", "TextureTargetColor", "TextureTargetDepth", "TextureTargetBloom0",
                   "TextureTargetBloom1", "TextureTargetBloom2", "TextureTargetBloom3", "TextureTargetToneCurve",
                   "TextureTargetLuminance"},
                  {"width", "height", "gaussOffsetX", "gaussOffsetY", "gaussWeight", "luminanceAjust", "interpolate",
                   "colorScreen", "vLightCenter", "vLightDir", "vLightColor", "fLightRadius", "fLightAngleCos"},
                  {Scalar("fBrightThreshold", 0.8f), Scalar("fBloomScale", 0.8f)});
  b.AddSampler("sColour", "pTextureTargetColor", false, false, true);
  // Point samplers of the same textures for the passes that read them pixel for pixel (the
  // outline composite; the bright pass of the first bloom level).
  b.AddSampler("sColourTexel", "pTextureTargetColor", false, false, false);
  // What this sampler reads changes with the pass: packed depth for Outline, the glow buffer for
  // HighBrightness, a second picture for Tone and the right eye's picture for Anaglyph. Point
  // sampling is needed for the packed depth.
  b.AddSampler("sDepth", "pTextureTargetDepth", false, false, false);
  // Pairs sBloom0 to sBloom3 with pTextureTargetBloom0 to pTextureTargetBloom3.
  for (int i = 0; i < 4; ++i)
    b.AddSampler("sBloom" + std::to_string(i), "pTextureTargetBloom" + std::to_string(i), false, false, true);
  b.AddSampler("sBloom0Texel", "pTextureTargetBloom0", false, false, false);
  // Filtered so that a colour between two of the curve's entries gets a value between them.
  b.AddSampler("sTone", "pTextureTargetToneCurve", false, false, true);
  // The sprites of these passes are pre-transformed except for the blur's.
  const int vs = b.Vertex(kSprite, glsl::ScreenVertex());
  const std::vector<const char*> colourDepth = {"TextureTargetColor", "TextureTargetDepth"};
  const std::vector<const char*> colour = {"TextureTargetColor"};
  // The two light passes add to the target, so lights drawn one after another build up; the other
  // passes replace what they cover. PointLight and SpotLight expect the output of the skinned
  // effect's Normal pass in TextureTargetColor. GaussX and GaussY differ only in the offset
  // parameter, and each blurs along that one offset.
  return b.Finish({
      {"Outline", colourDepth, vs, b.Pixel(glsl::OutlinePixel()), kScreen},
      {"Add", colour, vs, b.Pixel(glsl::CopyPixel()), kScreen},
      {"Fill", {}, vs, b.Pixel(glsl::FillPixel()), kScreen},
      {"Luminance", colour, vs, b.Pixel(glsl::LuminancePixel()), kScreen},
      {"HighBrightness",
       {"TextureTargetColor", "TextureTargetDepth", "TextureTargetBloom0", "TextureTargetBloom1",
        "TextureTargetBloom2", "TextureTargetBloom3"},
       vs, b.Pixel(glsl::BrightPixel()), kScreen},
      {"GaussX", colour, vs, b.Pixel(glsl::GaussPixel("gaussOffsetX")), kScreen},
      {"GaussY", colour, vs, b.Pixel(glsl::GaussPixel("gaussOffsetY")), kScreen},
      {"Tone", colourDepth, vs, b.Pixel(glsl::TonePixel()), kScreen},
      {"PointLight", colourDepth, vs, b.Pixel(glsl::LightPixel(false)), kScreenAdd},
      {"SpotLight", colourDepth, vs, b.Pixel(glsl::LightPixel(true)), kScreenAdd},
      {"Finalize",
       {"TextureTargetColor", "TextureTargetBloom0", "TextureTargetBloom1", "TextureTargetBloom2",
        "TextureTargetBloom3", "TextureTargetToneCurve", "TextureTargetDepth"},
       vs, b.Pixel(glsl::FinalizePixel()), kScreen},
      {"Anaglyph", colourDepth, vs, b.Pixel(glsl::AnaglyphPixel()), kScreen},
  });
}

}  // namespace

const EffectDesc& Desc(int effect) {
  // The array order is the effect number. It is built once, on the first call, and lasts until the
  // program ends, so callers may keep the reference. The build reads the state lists above, which
  // are themselves set up at start-up, so Desc must not be called from the initialiser of a global
  // in another source file.
  static const EffectDesc descs[kEffectCount] = {StaticMeshEffect(), SkinnedMeshEffect(), SkyEffect(), PostEffect()};
  // A number outside the range, such as -1, gives the static mesh effect instead of failing, so a
  // caller's mistake shows up as the wrong effect.
  return descs[effect < 0 || effect >= kEffectCount ? 0 : effect];
}

}  // namespace render_effects
