#pragma once
// The GLSL of the render manager's four effects. Conventions of the effect shaders (see
// platform/gfx/d3dx9effect.h): row vectors (`v * M`), Direct3D clip space, vertex outputs
// oPos/oD0/oD1/oT[8], pixel outputs oC0 (colour) and oC1 (the second target: depth as colour
// during the opaque passes). Depth is z/w packed into the RGB bytes of an A8R8G8B8 target; a
// target cleared to white reads as "far".
#include <string>

namespace render_effects::glsl {

// Pixel-shader helpers: depth packing, the shadow-map lookup, distance fog.
std::string PixelCommon();

// ---- effect 0: static meshes ----
enum MeshInputs { kMeshPlain, kMeshLightMap, kMeshColour, kMeshLightMapColour };
std::string StaticVertex(MeshInputs inputs, const char* shadowMatrix);
std::string DepthVertex(const char* matrix);
std::string OutlineVertex();
std::string VolumeVertex();
std::string BillboardVertex();

struct MeshShading {
  const char* shadowMap = nullptr;  // sampler of the shadow received, or none
  bool colour = true;               // multiplies by DiffuseColor0
  bool toon = false;
  bool lightMap = false;
  bool multi = false;    // blends the bump texture in by the vertex colours
  bool reflect = false;  // cube-map reflection scaled by SpecularFactor0
  bool fog = true;
  bool depth = true;  // writes depth as colour to the second target
};
std::string StaticPixel(const MeshShading& shading);
std::string DepthPixel();
std::string SolidPixel(const char* colour);
std::string VolumeBackPixel();
std::string VolumeFogPixel();
std::string BillboardPixel();

// ---- effect 1: skinned meshes ----
std::string SkinnedVertex(const char* extra);
std::string SkinnedDepthVertex();
std::string SkinnedOutlineVertex();
struct SkinShading {
  bool toon = false;
  bool reflect = false;
  bool additive = false;
};
std::string SkinnedPixel(const SkinShading& shading);
std::string NormalPixel();

// ---- effect 2: sky ----
std::string SkyVertex();
std::string SkyPixel();
std::string SkyDomeVertex();
std::string SkyDomePixel();
std::string ScatteringPixel();

// ---- effect 3: post-processing ----
std::string ScreenVertex();  // the blur passes' sprites in pixels, through "width" and "height"
std::string OutlinePixel();
std::string CopyPixel();
std::string FillPixel();
std::string LuminancePixel();
std::string BrightPixel();
std::string TonePixel();
std::string GaussPixel(const char* offset);
std::string LightPixel(bool spot);
std::string FinalizePixel();
std::string AnaglyphPixel();

}  // namespace render_effects::glsl
