#include "render/manager/render_effects.h"

#include <string>
#include <vector>

using namespace platform;

namespace render_effects {
namespace {

struct PassOutline {
  const char* name;
  std::vector<const char*> semantics;  // named by the pass's string annotations, in order
};

struct EffectOutline {
  const char* creator;
  std::vector<PassOutline> passes;
  std::vector<const char*> semantics;  // parameters declared with these semantics
  std::vector<const char*> named;      // parameters the program sets by name
};

bool IsTextureSemantic(const std::string& s) { return s.find("Texture") != std::string::npos; }
bool IsMatrixSemantic(const std::string& s) {
  return s == "World" || s.find("ViewProjection") != std::string::npos || s == "BoneCombine";
}

std::string ParameterName(const std::string& semantic) { return "p" + semantic; }

EffectParameter MakeParameter(const std::string& name, const std::string& semantic) {
  EffectParameter p;
  p.name = name;
  p.semantic = semantic;
  if (IsTextureSemantic(semantic)) {
    p.cls = D3DXPC_OBJECT;
    p.type = semantic == "EnvironmentTexture" ? D3DXPT_TEXTURECUBE : D3DXPT_TEXTURE;
  } else if (IsMatrixSemantic(semantic)) {
    p.cls = D3DXPC_MATRIX_ROWS;
    p.rows = p.columns = 4;
    if (semantic == "BoneCombine") p.elements = 32;
  } else if (semantic.empty() || semantic == "MeshRadius" || semantic == "SpecularFactor0") {
    p.cls = D3DXPC_SCALAR;
  } else {
    p.cls = D3DXPC_VECTOR;
    p.columns = 4;
  }
  return p;
}

// Parameters set by name: scalars except the few that are vectors, textures or counts.
EffectParameter MakeNamed(const std::string& name) {
  EffectParameter p;
  p.name = name;
  if (name == "texCube") {
    p.cls = D3DXPC_OBJECT;
    p.type = D3DXPT_TEXTURECUBE;
  } else if (name == "nSamples") {
    p.type = D3DXPT_INT;
    p.initial = {2};
  } else if (name.rfind("gauss", 0) == 0) {
    p.elements = 8;  // eight taps each side of the blur
  } else if (name[0] == 'v' || name == "colorScreen") {
    p.cls = D3DXPC_VECTOR;
    p.columns = 4;
  }
  return p;
}

// One plain shader pair per effect: position through the world-view-projection when the
// effect has one, the colour white. The passes' shading comes later; the interface is here.
EffectDesc Build(const EffectOutline& outline) {
  EffectDesc d;
  d.creator = outline.creator;
  bool hasWvp = false;
  for (const char* semantic : outline.semantics) {
    d.parameters.push_back(MakeParameter(ParameterName(semantic), semantic));
    if (std::string(semantic) == "WorldViewProjection") hasWvp = true;
  }
  for (const char* name : outline.named) d.parameters.push_back(MakeNamed(name));

  EffectShader vs;
  vs.code.stage = ShaderCode::Vertex;
  vs.code.inputs.push_back({D3DDECLUSAGE_POSITION, 0});
  if (hasWvp) {
    vs.uses = {"pWorldViewProjection"};
    vs.code.source = "void main() {\n  oPos = vec4(in_POSITION0.xyz, 1.0) * pWorldViewProjection;\n  oD0 = vec4(1.0);\n}\n";
  } else {
    vs.code.source = "void main() {\n  oPos = vec4(in_POSITION0.xyz, 1.0);\n  oD0 = vec4(1.0);\n}\n";
  }
  d.shaders.push_back(vs);
  EffectShader ps;
  ps.code.stage = ShaderCode::Pixel;
  ps.code.source = "void main() {\n  oC0 = v0;\n}\n";
  d.shaders.push_back(ps);

  EffectTechnique t;
  t.name = "Tec0";
  for (const PassOutline& pass : outline.passes) {
    EffectPass p;
    p.name = pass.name;
    p.vertexShader = 0;
    p.pixelShader = 1;
    for (size_t i = 0; i < pass.semantics.size(); ++i) {
      EffectAnnotation a;
      a.name = "Semantic" + std::to_string(i);
      a.stringValue = pass.semantics[i];
      p.annotations.push_back(a);
    }
    t.passes.push_back(p);
  }
  d.techniques.push_back(t);
  return d;
}

const std::vector<const char*> kDepthLightColour = {"TextureTargetDepthLight", "DiffuseColor0"};

EffectOutline Outline(int effect) {
  switch (effect) {
    case 0:
      return {"kestrowyn static mesh effect",
              {{"General", {}},
               {"GeneralWithShadow", {"TextureTargetDepthLightSkin"}},
               {"ToonWithShadow", {"TextureTargetDepthLightSkin", "DiffuseColor0"}},
               {"Add", {}},
               {"Alpha", {}},
               {"Multi", {"DiffuseColor0"}},
               {"LightMap", kDepthLightColour},
               {"LightMapWithShadow", kDepthLightColour},
               {"LightMapNoCulling", kDepthLightColour},
               {"LightMapNoCullingWithShadow", kDepthLightColour},
               {"LightMapWithReflect", {"TextureTargetDepthLight", "DiffuseColor0", "SpecularFactor0"}},
               {"MultiLightMap", kDepthLightColour},
               {"MultiLightMapWithShadow", kDepthLightColour},
               {"AlphaLightMap", {}},
               {"ShadowMap", {}},
               {"ShadowMap2", {}},
               {"VolumeCCW", {}},
               {"VolumeFog", {"TextureTargetColor", "TextureTargetDepth", "DiffuseColor0"}},
               {"VolumeLight", {"TextureTargetColor", "TextureTargetDepth", "MeshCenter", "MeshRadius"}},
               {"Wire", {}},
               {"Wire2", {"DiffuseColor0"}},
               {"OutlineNormal", {}},
               {"BillboardGeneral", {}},
               {"BillboardAlpha", {}},
               {"BillboardAdd", {}},
               {"BillboardSub", {}},
               {"BillboardModulate", {}}},
              {"LightDir", "CameraPosition", "World", "ViewProjection", "ViewProjectionTexture",
               "ViewProjectionInverse", "WorldViewProjection", "WorldViewProjectionTexture",
               "WorldViewProjectionLight", "WorldViewProjectionTextureLight", "WorldViewProjectionLightSkin",
               "WorldViewProjectionTextureLightSkin", "DiffuseTexture0", "BumpTexture0", "EmissiveTexture0",
               "SpecularTexture0", "TextureTargetColor", "TextureTargetDepth", "TextureTargetDepthLight",
               "TextureTargetDepthLightSkin", "DiffuseColor0", "MeshCenter", "MeshRadius", "SpecularFactor0"},
              {"texCube", "lightmapAjust", "shadowAlpha0", "shadowAlpha1"}};
    case 1:
      return {"kestrowyn skinned mesh effect",
              {{"General", {"TextureTargetDepthLightSkin", "DiffuseColor0"}},
               {"Add", {"DiffuseColor0"}},
               {"Toon", {"TextureTargetDepthLightSkin", "DiffuseColor0"}},
               {"ToonWithReflection", {"TextureTargetDepthLightSkin", "DiffuseColor0", "SpecularFactor0"}},
               {"OutlineNormal", {"EmissiveColor0"}},
               {"ShadowMap", {}},
               {"OutlineShadowMap", {}},
               {"Normal", {}},
               {"Wire", {}}},
              {"LightDir", "HalfDir", "CameraPosition", "EmissiveColor0", "SpecularFactor0", "ViewProjection",
               "ViewProjectionLight", "ViewProjectionTextureLightSkin", "BoneCombine", "DiffuseTexture0",
               "SpecularTexture0", "TextureTargetDepthLightSkin", "DiffuseColor0"},
              {"texCube", "shadowAlpha0"}};
    case 2:
      return {"kestrowyn sky effect",
              {{"Sky", {}},
               {"SkyDome", {}},
               {"LightScattering", {"TextureTargetColor", "TextureTargetSky", "TextureTargetDepth"}}},
              {"LightDir", "World", "WorldViewProjection", "ViewProjection", "TextureTargetColor", "TextureTargetSky",
               "TextureTargetDepth", "DiffuseTexture0", "TextureTargetBloom0", "CameraPosition"},
              {"nSamples", "fSamples", "fScaleDepth", "fInvScaleDepth", "fCameraHeight", "fCameraHeight2",
               "fOuterRadius", "fOuterRadius2", "fInnerRadius", "fInnerRadius2", "fKrESun", "fKmESun", "fKr4PI",
               "fKm4PI", "fScale", "fScaleOverScaleDepth", "g", "g2", "fKrKm", "fLengthScale", "fExposure",
               "vAmbient", "textureAlpha", "vFogColor", "fFogLength", "fFogRadius"}};
    default: {
      const std::vector<const char*> colourDepth = {"TextureTargetColor", "TextureTargetDepth"};
      const std::vector<const char*> colour = {"TextureTargetColor"};
      return {"kestrowyn post-processing effect",
              {{"Outline", colourDepth},
               {"Add", colour},
               {"Fill", {}},
               {"Luminance", colour},
               {"HighBrightness",
                {"TextureTargetColor", "TextureTargetDepth", "TextureTargetBloom0", "TextureTargetBloom1",
                 "TextureTargetBloom2", "TextureTargetBloom3"}},
               {"GaussX", colour},
               {"GaussY", colour},
               {"Tone", colourDepth},
               {"PointLight", colourDepth},
               {"SpotLight", colourDepth},
               {"Finalize",
                {"TextureTargetColor", "TextureTargetBloom0", "TextureTargetBloom1", "TextureTargetBloom2",
                 "TextureTargetBloom3", "TextureTargetToneCurve", "TextureTargetDepth"}},
               {"Anaglyph", colourDepth}},
              {"ViewProjectionInverse", "TextureTargetColor", "TextureTargetDepth", "TextureTargetBloom0",
               "TextureTargetBloom1", "TextureTargetBloom2", "TextureTargetBloom3", "TextureTargetToneCurve",
               "TextureTargetLuminance"},
              {"width", "height", "gaussOffsetX", "gaussOffsetY", "gaussWeight", "luminanceAjust", "interpolate",
               "colorScreen", "vLightCenter", "vLightDir", "vLightColor", "fLightRadius", "fLightAngleCos"}};
    }
  }
}

}  // namespace

const EffectDesc& Desc(int effect) {
  static const EffectDesc descs[kEffectCount] = {Build(Outline(0)), Build(Outline(1)), Build(Outline(2)), Build(Outline(3))};
  return descs[effect < 0 || effect >= kEffectCount ? 0 : effect];
}

}  // namespace render_effects
